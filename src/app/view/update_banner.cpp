/*
 * Builds the update banner as a hidden frame with a wrapping rich-text label above a row of three
 * buttons, and switches the label and buttons between the offer, download, progress, install and
 * failure states. Every state that can appear on its own goes through reveal, which shows the
 * frame and emits visibility_changed. withdraw is also wired to "Später" and hides the frame with
 * the same signal. The notes and main buttons only forward their clicks as signals.
 */
#include "app/view/update_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/constants.h"
#include "core/palette.h"

namespace lumora {
namespace {

QPushButton* banner_button(const QString& text, const char* object_name)
{
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(object_name));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

UpdateBanner::UpdateBanner(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("updateBanner"));
    // Stays hidden until show_offer, show_download or show_failure reveals it.
    hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);
    text_ = new QLabel;
    text_->setObjectName(QStringLiteral("updateText"));
    text_->setWordWrap(true);
    // Rich text lets show_offer colour part of its sentence. For the same reason every text that
    // comes from outside is HTML-escaped before it reaches this label.
    text_->setTextFormat(Qt::RichText);
    layout->addWidget(text_);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    notes_ = banner_button(QStringLiteral("Was ist neu?"), "linkButton");
    later_ = banner_button(QStringLiteral("Später"), "linkButton");
    button_ = banner_button(QStringLiteral("Aktualisieren"), "primaryButton");
    row->addWidget(notes_);
    row->addStretch(1);
    row->addWidget(later_);
    row->addWidget(button_);
    layout->addLayout(row);

    connect(notes_, &QPushButton::clicked, this, &UpdateBanner::notes_requested);
    connect(later_, &QPushButton::clicked, this, &UpdateBanner::withdraw);
    connect(button_, &QPushButton::clicked, this, &UpdateBanner::update_requested);
}

void UpdateBanner::reveal()
{
    show();
    Q_EMIT visibility_changed();
}

void UpdateBanner::withdraw()
{
    hide();
    Q_EMIT visibility_changed();
}

void UpdateBanner::show_offer(const QString& version, bool ptb, bool installable)
{
    // The version comes from outside and is escaped so it shows literally. APP_VERSION is the
    // running build's own version.
    text_->setText(QStringLiteral("<span style=\"color:%1\">%2 %3 ist da.</span> Du nutzt %4.")
                       .arg(QString::fromLatin1(palette::PAPER),
                            ptb ? QStringLiteral("PTB-Version") : QStringLiteral("Version"),
                            version.toHtmlEscaped(), QString::fromUtf8(APP_VERSION)));
    button_->setText(installable ? QStringLiteral("Aktualisieren") : QStringLiteral("Herunterladen"));
    button_->setEnabled(true);
    later_->show();
    // Release notes exist only off the test channel, so the notes button is hidden for a PTB
    // offer.
    notes_->setVisible(!ptb);
    reveal();
}

void UpdateBanner::show_download()
{
    // A disabled button emits no clicked, so update_requested cannot fire again while the download
    // runs. "Später" is hidden for the same span.
    button_->setEnabled(false);
    later_->hide();
    text_->setText(QStringLiteral("Lade Update …"));
    reveal();
}

void UpdateBanner::show_progress(qint64 done, qint64 total)
{
    // Integer division truncates. For example, done 5242880 of total 20971520 gives 25 % and "5
    // von 20 MB". A total of 0 or below shows 0 % instead of dividing by zero. This method does
    // not reveal the banner; it relies on show_download having shown it.
    const qint64 percent = total > 0 ? done * 100 / total : 0;
    text_->setText(QStringLiteral("Lade Update … %1 % (%2 von %3 MB)")
                       .arg(percent)
                       .arg(done / 1048576)
                       .arg(total / 1048576));
}

void UpdateBanner::show_installing()
{
    text_->setText(QStringLiteral("Installiere Update, das Programm startet gleich neu …"));
}

void UpdateBanner::show_failure(const QString& message)
{
    // The message is escaped to show literally. The notes button keeps the visibility the last
    // offer gave it.
    text_->setText(message.toHtmlEscaped());
    button_->setText(QStringLiteral("Erneut versuchen"));
    button_->setEnabled(true);
    later_->show();
    reveal();
}

} // namespace lumora
