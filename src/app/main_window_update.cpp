// The update banner: the background check, the offer, the download with its progress and the hand-over.
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/main_window.h"
#include "app/utils.h"
#include "core/constants.h"
#include "core/logger.h"
#include "core/palette.h"
#include "update/manifest.h"

namespace lumora {
namespace {

Logger log()
{
    return get_logger("update");
}

QPushButton* banner_button(const QString& text, const char* object_name)
{
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(object_name));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

void LumoraWindow::build_update_banner()
{
    auto* layout = new QVBoxLayout(update_banner_);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);
    update_text_ = new QLabel;
    update_text_->setObjectName(QStringLiteral("updateText"));
    update_text_->setWordWrap(true);
    // Rich text because the offer colours part of its line with a span; the failure path escapes
    // its message for the same reason.
    update_text_->setTextFormat(Qt::RichText);
    layout->addWidget(update_text_);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    update_notes_ = banner_button(QStringLiteral("Was ist neu?"), "linkButton");
    update_later_ = banner_button(QStringLiteral("Später"), "linkButton");
    update_button_ = banner_button(QStringLiteral("Aktualisieren"), "primaryButton");
    row->addWidget(update_notes_);
    row->addStretch(1);
    row->addWidget(update_later_);
    row->addWidget(update_button_);
    layout->addLayout(row);

    // Release notes come from the signed-in account's server, or from the default server when no
    // one is signed in.
    connect(update_notes_, &QPushButton::clicked, this, [this] {
        const ServiceAddress server = account_ ? account_->server : account::default_server();
        open_url(server.url(QStringLiteral("/changelog?app=lumora")));
    });
    // "Später" only hides the banner and keeps the pending release, unlike hide_update_banner,
    // which drops it.
    connect(update_later_, &QPushButton::clicked, this, [this] {
        update_banner_->hide();
        fit();
    });
    connect(update_button_, &QPushButton::clicked, this, &LumoraWindow::start_update);
}

void LumoraWindow::show_update_banner()
{
    update_banner_->show();
    fit();
}

void LumoraWindow::hide_update_banner()
{
    // With the release dropped, a later start_update returns at once until a new release is found.
    pending_release_.reset();
    update_banner_->hide();
    fit();
}

void LumoraWindow::check_for_updates(bool manual)
{
    // One worker at a time: while a check or download runs, or when updates are managed outside
    // the program, this returns silently, even for a manual check.
    if (update_worker_ || update::managed_externally())
        return;
    QString channel = prefs_.update_channel;
    if (channel.isEmpty())
        channel = update::default_channel();
    // No release means a plain check; start_update passes the release to download it. This worker
    // reports through found or failed.
    auto* worker = new UpdateWorker(std::nullopt, channel, this);
    worker->keys = update_keys;
    update_worker_ = worker;
    connect(worker, &UpdateWorker::found, this,
            [this, manual](const update::OptionalRelease& release) { on_update_found(release, manual); });
    connect(worker, &UpdateWorker::failed, this,
            [this, manual](const QString& message) { on_update_check_failed(message, manual); });
    // On finish, on_update_worker_finished clears update_worker_ and schedules the worker's
    // deletion, which lets the next check start.
    connect(worker, &QThread::finished, this, [this, worker] { on_update_worker_finished(worker); });
    worker->start();
}

void LumoraWindow::on_update_found(const update::OptionalRelease& release, bool manual)
{
    // With no newer release, only a manual check tells the user. The channel name follows the same
    // rule as the check: empty means the default channel.
    if (!release) {
        if (manual) {
            QString channel = prefs_.update_channel;
            if (channel.isEmpty())
                channel = update::default_channel();
            QMessageBox::information(
                this, QStringLiteral("Updates"),
                QStringLiteral("Keine neuere Version im Kanal %1. Du nutzt %2.")
                    .arg(update::channel_label(channel), QString::fromUtf8(APP_VERSION)));
        }
        return;
    }
    pending_release_ = release;
    log().info(QStringLiteral("Update verfügbar: %1").arg(release->version));
    const bool installable = update::can_install();
    // Auto-update installs straight away only after a background check on a system that can
    // install; a manual check always shows the offer instead.
    if (prefs_.auto_update && installable && !manual) {
        start_update();
        return;
    }
    // PTB releases get their own wording, and the "Was ist neu?" button is hidden for them.
    const bool ptb = release->channel == QLatin1String("ptb");
    update_text_->setText(QStringLiteral("<span style=\"color:%1\">%2 %3 ist da.</span> Du nutzt %4.")
                              .arg(QString::fromLatin1(palette::PAPER),
                                   ptb ? QStringLiteral("PTB-Version") : QStringLiteral("Version"),
                                   release->version.toHtmlEscaped(), QString::fromUtf8(APP_VERSION)));
    // Where the program cannot install itself, the button reads "Herunterladen", and start_update
    // then opens the file's URL instead of downloading.
    update_button_->setText(installable ? QStringLiteral("Aktualisieren") : QStringLiteral("Herunterladen"));
    update_button_->setEnabled(true);
    update_later_->show();
    update_notes_->setVisible(!ptb);
    show_update_banner();
    if (manual)
        show_window();
}

void LumoraWindow::on_update_check_failed(const QString& message, bool manual)
{
    log().warning(QStringLiteral("Update-Prüfung: %1").arg(message));
    if (manual)
        QMessageBox::warning(this, QStringLiteral("Updates"), message);
}

void LumoraWindow::start_update()
{
    // Without a found release there is nothing to update.
    if (!pending_release_)
        return;
    if (!update::can_install()) {
        try {
            open_url(update::file_entry(*pending_release_).url);
        } catch (const std::exception& e) {
            on_update_failed(QString::fromUtf8(e.what()));
        }
        return;
    }
    // For the length of the download, the button is disabled and "Später" is hidden;
    // on_update_failed brings both back.
    update_button_->setEnabled(false);
    update_later_->hide();
    update_text_->setText(QStringLiteral("Lade Update …"));
    show_update_banner();
    auto* worker = new UpdateWorker(pending_release_, pending_release_->channel, this);
    worker->keys = update_keys;
    update_worker_ = worker;
    connect(worker, &UpdateWorker::progress, this, &LumoraWindow::on_update_progress);
    connect(worker, &UpdateWorker::downloaded, this, &LumoraWindow::on_update_downloaded);
    connect(worker, &UpdateWorker::failed, this, &LumoraWindow::on_update_failed);
    connect(worker, &QThread::finished, this, [this, worker] { on_update_worker_finished(worker); });
    worker->start();
}

void LumoraWindow::on_update_progress(qint64 done, qint64 total)
{
    // A total of 0 or less shows 0 %. For example, 31457280 of 62914560 bytes gives 50 % (30 von
    // 60 MB); the megabytes are rounded down by integer division.
    const qint64 percent = total > 0 ? done * 100 / total : 0;
    update_text_->setText(QStringLiteral("Lade Update … %1 % (%2 von %3 MB)")
                              .arg(percent)
                              .arg(done / 1048576)
                              .arg(total / 1048576));
}

void LumoraWindow::on_update_downloaded(const QString& path)
{
    log().info(QStringLiteral("Update geladen: %1").arg(path));
    update_text_->setText(QStringLiteral("Installiere Update, das Programm startet gleich neu …"));
    try {
        update::install(path);
    } catch (const std::exception& e) {
        on_update_failed(
            QStringLiteral("Update konnte nicht gestartet werden: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    // The 300 ms pause runs through the event loop, so the installing text can be painted before
    // the program quits.
    QTimer::singleShot(300, this, &LumoraWindow::quit_application);
}

void LumoraWindow::on_update_failed(const QString& message)
{
    // The message is escaped because the label renders rich text.
    update_text_->setText(message.toHtmlEscaped());
    update_button_->setText(QStringLiteral("Erneut versuchen"));
    update_button_->setEnabled(true);
    update_later_->show();
    show_update_banner();
}

void LumoraWindow::stop_update_worker()
{
    UpdateWorker* worker = update_worker_;
    if (!worker || worker->isFinished())
        return;
    // A download stops before its next block; a check waits for its server at most until its time-out.
    // A thread object must not go while its thread runs, so one that does not end soon is left to the
    // process's exit.
    worker->cancelled = true;
    // If the wait times out, the worker is cut off from the window's slots and from its parent.
    // Deleting the window then neither destroys the running thread nor receives its late signals.
    if (!worker->wait(UPDATE_STOP_WAIT_MS)) {
        log().warning(QStringLiteral("Update-Vorgang läuft beim Beenden noch"));
        worker->disconnect(this);
        worker->setParent(nullptr);
    }
}

void LumoraWindow::on_update_worker_finished(UpdateWorker* worker)
{
    // Only the current worker clears the member; an older worker is just deleted.
    if (update_worker_ == worker)
        update_worker_ = nullptr;
    worker->deleteLater();
}

} // namespace lumora
