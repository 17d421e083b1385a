/*
 * Builds the main window: a fixed-size column with the brand row and its menu, the update banner,
 * and a stacked widget holding the login page and the main page. Buttons and menu actions only
 * emit the window's signals. Other code acts on them and feeds state back through the setters for
 * account, status, last link, hotkey row and mode. Because the outer layout has a fixed size
 * constraint, fit() must run after any change of content height so the window follows. Closing the
 * window is turned into close_requested instead of closing it.
 */
#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "app/login_page.h"
#include "app/theme.h"
#include "app/view/elided_label.h"
#include "app/view/update_banner.h"
#include "core/constants.h"
#include "core/palette.h"
#include "core/paths.h"

namespace lumora {
namespace {

// The brand mark, or nothing when the icon does not render.
QLabel* brand_mark()
{
    // Rendered at 22 logical pixels times the device pixel ratio: a ratio of 2 gives a 44×44
    // pixmap, shown at 22×22 after setDevicePixelRatio.
    QSvgRenderer renderer(paths::icon_path(QStringLiteral("lumora.svg")));
    if (!renderer.isValid())
        return nullptr;
    const qreal ratio = qApp->devicePixelRatio();
    QPixmap pixmap(QSize(22, 22) * ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    // The painter is ended before the pixmap is handed to the label.
    painter.end();
    pixmap.setDevicePixelRatio(ratio);
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("brandMark"));
    label->setPixmap(pixmap);
    label->setFixedSize(22, 22);
    return label;
}

} // namespace

QStringList LumoraWindow::MODE_LABELS()
{
    // The order gives the button ids 0 to 2, which current_mode and set_mode match against
    // positions in SCREENSHOT_MODES_UI.
    return {QStringLiteral("Bereich"), QStringLiteral("Vollbild"), QStringLiteral("Fenster")};
}

LumoraWindow::LumoraWindow(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QString::fromUtf8(APP_NAME));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The window takes its layout's size hint and cannot be resized by hand; fit() resizes it
    // through the page height.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    auto* prism = new QFrame;
    prism->setObjectName(QStringLiteral("prism"));
    prism->setFixedHeight(2);
    outer->addWidget(prism);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(18, 14, 18, 16);
    column->setSpacing(14);
    column->addWidget(build_brand_row());

    update_banner_ = new UpdateBanner;
    column->addWidget(update_banner_);
    // The banner appearing or vanishing changes the height, so the window is fitted again.
    connect(update_banner_, &UpdateBanner::visibility_changed, this, &LumoraWindow::fit);

    pages_ = new QStackedWidget;
    // A fixed width gives fit() a known width for heightForWidth.
    pages_->setFixedWidth(PAGE_WIDTH);
    login_page_ = new LoginPage(this);
    connect(login_page_, &LoginPage::content_changed, this, &LumoraWindow::fit);
    pages_->addWidget(login_page_);
    // Insertion order fixes the indices: login first, main second. PAGE_LOGIN and PAGE_MAIN must
    // name them.
    pages_->addWidget(build_main_page());
    column->addWidget(pages_);
    outer->addWidget(body);
    // Starts in the empty-link state, with the copy and open buttons disabled.
    set_last_link(QString());
}

LumoraWindow::~LumoraWindow() = default;

QWidget* LumoraWindow::build_brand_row()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Without a renderable icon, the row starts with the wordmark.
    if (QLabel* mark = brand_mark()) {
        layout->addWidget(mark);
        layout->addSpacing(2);
    }
    auto* wordmark = new QLabel(QStringLiteral("Lumora"));
    wordmark->setObjectName(QStringLiteral("wordmark"));
    layout->addWidget(wordmark);
    auto* subtitle = new QLabel(QStringLiteral("Desktop ") + QString::fromUtf8(APP_VERSION));
    subtitle->setObjectName(QStringLiteral("subtitle"));
    layout->addWidget(subtitle, 0, Qt::AlignBottom);
    layout->addStretch();
    layout->addWidget(build_menu_button());
    return row;
}

QToolButton* LumoraWindow::build_menu_button()
{
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("menuButton"));
    button->setText(QStringLiteral("⋯"));
    button->setToolTip(QStringLiteral("Menü"));
    menu_ = new QMenu(button);
    // popup() rather than the button's own menu, which would wait in a loop of its own.
    connect(button, &QToolButton::clicked, menu_,
            [this, button] { menu_->popup(button->mapToGlobal(button->rect().bottomLeft())); });
    menu_->addAction(QStringLiteral("Einstellungen …"), this, &LumoraWindow::settings_requested);
    open_action_ =
        menu_->addAction(QStringLiteral("Bild öffnen …"), this, &LumoraWindow::open_picture_requested);
    gallery_action_ =
        menu_->addAction(QStringLiteral("Galerie öffnen"), this, &LumoraWindow::gallery_requested);
    menu_->addAction(QStringLiteral("Verlauf"), this, &LumoraWindow::history_requested);
    update_action_ =
        menu_->addAction(QStringLiteral("Nach Updates suchen"), this, &LumoraWindow::update_check_requested);
    menu_->addAction(QStringLiteral("Info"), this, &LumoraWindow::info_requested);
    menu_->addSeparator();
    logout_action_ = menu_->addAction(QStringLiteral("Abmelden"), this, &LumoraWindow::sign_out_requested);
    menu_->addAction(QStringLiteral("Beenden"), this, &LumoraWindow::quit_requested);
    return button;
}

QWidget* LumoraWindow::build_main_page()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* account_row = new QHBoxLayout;
    account_row->setSpacing(8);
    auto* dot = new QLabel;
    dot->setObjectName(QStringLiteral("statusDot"));
    dot->setFixedSize(8, 8);
    dot->setProperty("active", true);
    account_row->addWidget(dot);
    account_label_ = new QLabel;
    account_label_->setTextFormat(Qt::RichText);
    account_row->addWidget(account_label_, 1);
    layout->addLayout(account_row);

    layout->addSpacing(4);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    modes_ = new QButtonGroup(this);
    // Exclusive, so at most one mode is checked; none is checked until set_mode runs.
    modes_->setExclusive(true);
    const QStringList labels = MODE_LABELS();
    for (int i = 0; i < labels.size(); ++i) {
        auto* button = new QPushButton(labels[i]);
        button->setObjectName(QStringLiteral("segment"));
        button->setCheckable(true);
        // With three labels, button 0 is "first", button 2 is "last" and button 1 is "middle".
        button->setProperty("position", i == 0                   ? QStringLiteral("first")
                                        : i == labels.size() - 1 ? QStringLiteral("last")
                                                                 : QStringLiteral("middle"));
        modes_->addButton(button, i);
        segments->addWidget(button);
    }
    // idClicked passes the button id, which is the mode's index.
    connect(modes_, &QButtonGroup::idClicked, this, &LumoraWindow::mode_changed);
    layout->addLayout(segments);

    auto* capture = new QPushButton(QStringLiteral("Screenshot aufnehmen"));
    capture->setObjectName(QStringLiteral("primaryButton"));
    capture->setMinimumHeight(40);
    connect(capture, &QPushButton::clicked, this, &LumoraWindow::capture_clicked);
    layout->addWidget(capture);

    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    // The service's texts, file names and paths land here: never drawn as markup.
    status_->setTextFormat(Qt::PlainText);
    status_->setProperty("state", QString());
    status_->hide();
    layout->addWidget(status_);

    auto* hotkey_heading = new QLabel(QStringLiteral("Tastenkürzel"));
    hotkey_heading->setObjectName(QStringLiteral("section"));
    layout->addWidget(hotkey_heading);

    auto* hotkey_row = new QHBoxLayout;
    hotkey_row->setSpacing(6);
    hotkey_display_ = new QLineEdit;
    hotkey_display_->setObjectName(QStringLiteral("hotkeyDisplay"));
    // Read-only: keys are entered only through the recorder dialog.
    hotkey_display_->setReadOnly(true);
    hotkey_display_->setPlaceholderText(QStringLiteral("Keins festgelegt"));
    hotkey_row->addWidget(hotkey_display_, 1);
    auto* change = new QPushButton(QStringLiteral("Ändern"));
    change->setToolTip(QStringLiteral("Taste drücken, die den Screenshot auslöst"));
    hotkey_row->addWidget(change);
    hotkey_clear_ = new QPushButton(QStringLiteral("×"));
    hotkey_clear_->setObjectName(QStringLiteral("clearButton"));
    hotkey_clear_->setFixedSize(30, 30);
    hotkey_clear_->setToolTip(QStringLiteral("Tastenkürzel entfernen"));
    hotkey_row->addWidget(hotkey_clear_);
    layout->addLayout(hotkey_row);

    hotkey_switch_ = new QCheckBox(QStringLiteral("Tastenkürzel aktiv"));
    hotkey_switch_->setObjectName(QStringLiteral("switch"));
    layout->addWidget(hotkey_switch_);
    connect(change, &QPushButton::clicked, this, &LumoraWindow::hotkey_change_requested);
    connect(hotkey_clear_, &QPushButton::clicked, this, &LumoraWindow::hotkey_clear_requested);
    // clicked fires only on user action, so setChecked in set_hotkey_row does not loop back as
    // hotkey_switched.
    connect(hotkey_switch_, &QCheckBox::clicked, this, &LumoraWindow::hotkey_switched);

    auto* last_heading = new QLabel(QStringLiteral("Zuletzt hochgeladen"));
    last_heading->setObjectName(QStringLiteral("section"));
    layout->addWidget(last_heading);
    last_url_label_ = new ElidedLabel;
    last_url_label_->setObjectName(QStringLiteral("lastUrl"));
    // The link can be selected and copied by mouse but is not clickable.
    last_url_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(last_url_label_);

    auto* link_row = new QHBoxLayout;
    link_row->setSpacing(6);
    copy_button_ = new QPushButton(QStringLiteral("Link kopieren"));
    connect(copy_button_, &QPushButton::clicked, this, &LumoraWindow::copy_link_requested);
    open_button_ = new QPushButton(QStringLiteral("Im Browser öffnen"));
    connect(open_button_, &QPushButton::clicked, this, &LumoraWindow::open_link_requested);
    link_row->addWidget(copy_button_, 1);
    link_row->addWidget(open_button_, 1);
    layout->addLayout(link_row);
    return page;
}

void LumoraWindow::fit()
{
    QWidget* page = pages_->currentWidget();
    if (!page)
        return;
    // Activates the layout so widgets shown or hidden just before are counted in the measurement.
    if (page->layout())
        page->layout()->activate();
    // Before the first layout pass the width can be 0, so PAGE_WIDTH is used instead.
    const int width = pages_->width() > 0 ? pages_->width() : PAGE_WIDTH;
    // Wrapped labels make the height depend on the width, so heightForWidth is preferred when the
    // page supports it.
    const int height = page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
    pages_->setFixedHeight(height);
    // The page is resized now rather than on the next layout pass.
    page->setGeometry(0, 0, width, height);
}

void LumoraWindow::show_account(const QString& name, const QString& host)
{
    pages_->setCurrentIndex(PAGE_MAIN);
    logout_action_->setVisible(true);
    gallery_action_->setVisible(true);
    open_action_->setVisible(true);
    account_label_->setText(
        QStringLiteral("<span style=\"color:%1\">%2</span> auf %3")
            .arg(QLatin1String(palette::PAPER), name.toHtmlEscaped(), host.toHtmlEscaped()));
    login_page_->refresh_server_hint();
    fit();
}

void LumoraWindow::show_sign_in()
{
    pages_->setCurrentIndex(PAGE_LOGIN);
    logout_action_->setVisible(false);
    gallery_action_->setVisible(false);
    open_action_->setVisible(false);
    // Clears progress, code and messages from an earlier sign-in.
    login_page_->reset_login_ui();
    login_page_->refresh_server_hint();
    fit();
}

void LumoraWindow::show_window()
{
    show();
    raise();
    activateWindow();
}

void LumoraWindow::step_aside()
{
    // Remembered before hiding so come_back can restore the spot.
    place_before_capture_ = geometry().topLeft();
    hide();
}

void LumoraWindow::come_back()
{
    // Placed again where it was: a window manager places a window that names no place of its own anew at
    // every map, and QWidget::move passes on no position it believes unchanged.
    if (windowHandle())
        windowHandle()->setPosition(place_before_capture_);
    show_window();
}

void LumoraWindow::set_status(const QString& text, const QString& state)
{
    status_->setText(text);
    status_->setProperty("state", state);
    status_->setVisible(!text.isEmpty());
    // Repolished so the stylesheet picks up the changed state property.
    theme::repolish(status_);
    // Only the main page shows the status, so only its height is refitted.
    if (pages_->currentIndex() == PAGE_MAIN)
        fit();
}

void LumoraWindow::set_last_link(const QString& url)
{
    const bool empty = url.isEmpty();
    last_url_label_->setProperty("empty", empty);
    theme::repolish(last_url_label_);
    // A long link is shortened in its middle with "…"; the buttons still copy and open the whole link.
    last_url_label_->set_full_text(empty ? QStringLiteral("Noch nichts hochgeladen.") : url);
    copy_button_->setEnabled(!empty);
    open_button_->setEnabled(!empty);
}

void LumoraWindow::set_hotkey_row(const QString& key, const QStringList& further, bool listening)
{
    // Keys set only in "Einstellungen" are named here too, or the switch would seem to watch nothing.
    const QString others = QStringLiteral(" (weitere: %1)").arg(further.join(QStringLiteral(", ")));
    // Key "Print" with further {"Ctrl+1", "Ctrl+2"} shows "Print (weitere: Ctrl+1, Ctrl+2)". With
    // no key, the field stays empty and the placeholder carries the others.
    hotkey_display_->setText(key.isEmpty() || further.isEmpty() ? key : key + others);
    hotkey_display_->setPlaceholderText(QStringLiteral("Keins festgelegt") +
                                        (further.isEmpty() ? QString() : others));
    hotkey_clear_->setEnabled(!key.isEmpty());
    // The switch can be used whenever any key is set, not only the first.
    hotkey_switch_->setEnabled(!key.isEmpty() || !further.isEmpty());
    hotkey_switch_->setChecked(listening);
}

void LumoraWindow::set_update_check_offered(bool offered)
{
    update_action_->setVisible(offered);
}

QString LumoraWindow::current_mode() const
{
    const QStringList modes = SCREENSHOT_MODES_UI();
    const int checked = modes_->checkedId();
    // With no button checked, or an id beyond the list, the first mode is returned.
    return checked < 0 ? modes.first() : modes.value(checked, modes.first());
}

void LumoraWindow::set_mode(const QString& mode)
{
    const int index = SCREENSHOT_MODES_UI().indexOf(mode);
    // An unknown mode checks button 0.
    modes_->button(index < 0 ? 0 : index)->setChecked(true);
}

void LumoraWindow::closeEvent(QCloseEvent* event)
{
    // The window stays open; what closing means is left to the receiver of close_requested.
    event->ignore();
    Q_EMIT close_requested();
}

} // namespace lumora
