#include "app/main_window.h"
#include "app/hotkey_control.h"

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
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/login_page.h"
#include "app/theme.h"
#include "app/utils.h"
#include "core/constants.h"
#include "core/logger.h"
#include "core/paths.h"
#include "update/update.h"

namespace lumora {
namespace {

// The brand mark, or nothing when the icon does not render.
QLabel* brand_mark()
{
    QSvgRenderer renderer(paths::icon_path(QStringLiteral("lumora.svg")));
    if (!renderer.isValid())
        return nullptr;
    const qreal ratio = qApp->devicePixelRatio();
    QPixmap pixmap(QSize(22, 22) * ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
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
    return {QStringLiteral("Bereich"), QStringLiteral("Vollbild"), QStringLiteral("Fenster")};
}

LumoraWindow::LumoraWindow(QWidget* parent) : QWidget(parent)
{
    qRegisterMetaType<prefsync::Answer>("lumora::prefsync::Answer");
    account_ = account::current();

    setup_capture();
    setWindowTitle(QString::fromUtf8(APP_NAME));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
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

    update_banner_ = new QFrame;
    update_banner_->setObjectName(QStringLiteral("updateBanner"));
    update_banner_->hide();
    build_update_banner();
    column->addWidget(update_banner_);

    pages_ = new QStackedWidget;
    pages_->setFixedWidth(PAGE_WIDTH);
    login_page_ = new LoginPage(this);
    pages_->addWidget(login_page_);
    pages_->addWidget(build_main_page());
    column->addWidget(pages_);
    outer->addWidget(body);

    connect(login_page_, &LoginPage::content_changed, this, &LumoraWindow::fit);
    connect(login_page_, &LoginPage::succeeded, this, &LumoraWindow::signed_in);

    setup_tray();
    hotkey_control_->set_tray_icon(tray_icon_);
    load_settings();
    show_page();

    connect(this, &LumoraWindow::prefs_synced, this, &LumoraWindow::on_prefs_synced, Qt::QueuedConnection);

    // Through the switch, so that it shows listening as on.
    hotkey_control_->schedule_auto_start();
    QTimer::singleShot(2000, this, [this] { sync_prefs(); });

    update_timer_ = new QTimer(this);
    if (!update::managed_externally()) {
        QTimer::singleShot(5000, this, [this] { check_for_updates(); });
        update_timer_->setInterval(static_cast<int>(update::CHECK_INTERVAL_MS));
        connect(update_timer_, &QTimer::timeout, this, [this] { check_for_updates(); });
        update_timer_->start();
    }
}

LumoraWindow::~LumoraWindow()
{
    stop_update_worker();
}

QWidget* LumoraWindow::build_brand_row()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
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
    button->setPopupMode(QToolButton::InstantPopup);
    menu_ = new QMenu(button);
    menu_->addAction(QStringLiteral("Bild öffnen …"), this, [this] { capture_->open_picture(this); });
    menu_->addAction(QStringLiteral("Einstellungen …"), this, &LumoraWindow::show_advanced_settings);
    gallery_action_ = menu_->addAction(QStringLiteral("Galerie öffnen"), this, &LumoraWindow::open_gallery);
    if (!update::managed_externally())
        menu_->addAction(QStringLiteral("Nach Updates suchen"), this, [this] { check_for_updates(true); });
    menu_->addAction(QStringLiteral("Info"), this, &LumoraWindow::show_info);
    menu_->addSeparator();
    logout_action_ = menu_->addAction(QStringLiteral("Abmelden"), this, &LumoraWindow::logout);
    menu_->addAction(QStringLiteral("Beenden"), this, &LumoraWindow::quit_application);
    button->setMenu(menu_);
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
    modes_->setExclusive(true);
    const QStringList labels = MODE_LABELS();
    for (int i = 0; i < labels.size(); ++i) {
        auto* button = new QPushButton(labels[i]);
        button->setObjectName(QStringLiteral("segment"));
        button->setCheckable(true);
        button->setProperty("position", i == 0                   ? QStringLiteral("first")
                                        : i == labels.size() - 1 ? QStringLiteral("last")
                                                                 : QStringLiteral("middle"));
        modes_->addButton(button, i);
        segments->addWidget(button);
    }
    connect(modes_, &QButtonGroup::idClicked, this, [this] { save_settings(); });
    layout->addLayout(segments);

    auto* capture = new QPushButton(QStringLiteral("Screenshot aufnehmen"));
    capture->setObjectName(QStringLiteral("primaryButton"));
    capture->setMinimumHeight(40);
    connect(capture, &QPushButton::clicked, this, &LumoraWindow::take_screenshot);
    layout->addWidget(capture);

    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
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
    hotkey_display_->setReadOnly(true);
    hotkey_display_->setPlaceholderText(QStringLiteral("Keins festgelegt"));
    hotkey_row->addWidget(hotkey_display_, 1);
    auto* change = new QPushButton(QStringLiteral("Ändern"));
    change->setToolTip(QStringLiteral("Taste drücken, die den Screenshot auslöst"));
    hotkey_row->addWidget(change);
    auto* clear = new QPushButton(QStringLiteral("×"));
    clear->setObjectName(QStringLiteral("clearButton"));
    clear->setFixedSize(30, 30);
    clear->setToolTip(QStringLiteral("Tastenkürzel entfernen"));
    hotkey_row->addWidget(clear);
    layout->addLayout(hotkey_row);

    hotkey_switch_ = new QCheckBox(QStringLiteral("Tastenkürzel aktiv"));
    hotkey_switch_->setObjectName(QStringLiteral("switch"));
    layout->addWidget(hotkey_switch_);
    // The control connects "Ändern", "×" and the switch itself.
    hotkey_control_ =
        new HotkeyControl(prefs_.hotkeys, {hotkey_display_, change, clear, hotkey_switch_}, this, this);
    connect(hotkey_control_, &HotkeyControl::capture_requested, this, &LumoraWindow::take_screenshot);
    connect(hotkey_control_, &HotkeyControl::save_requested, this, &LumoraWindow::save_settings);

    auto* last_heading = new QLabel(QStringLiteral("Zuletzt hochgeladen"));
    last_heading->setObjectName(QStringLiteral("section"));
    layout->addWidget(last_heading);
    last_url_label_ = new QLabel;
    last_url_label_->setObjectName(QStringLiteral("lastUrl"));
    last_url_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(last_url_label_);

    auto* link_row = new QHBoxLayout;
    link_row->setSpacing(6);
    copy_button_ = new QPushButton(QStringLiteral("Link kopieren"));
    connect(copy_button_, &QPushButton::clicked, this, &LumoraWindow::copy_last_url);
    open_button_ = new QPushButton(QStringLiteral("Im Browser öffnen"));
    connect(open_button_, &QPushButton::clicked, this, [this] { open_url(prefs_.last_link); });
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
    if (page->layout())
        page->layout()->activate();
    const int width = pages_->width() > 0 ? pages_->width() : PAGE_WIDTH;
    const int height = page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
    pages_->setFixedHeight(height);
    page->setGeometry(0, 0, width, height);
}

void LumoraWindow::show_page()
{
    const bool signed_in = account_.has_value();
    pages_->setCurrentIndex(signed_in ? PAGE_MAIN : PAGE_LOGIN);
    logout_action_->setVisible(signed_in);
    gallery_action_->setVisible(signed_in);
    if (signed_in) {
        account_label_->setText(QStringLiteral("<span style=\"color:%1\">%2</span> auf %3")
                                    .arg(QLatin1String(palette::PAPER), account_->account.toHtmlEscaped(),
                                         account::host(*account_).toHtmlEscaped()));
    } else {
        login_page_->reset_login_ui();
    }
    update_last_url();
    login_page_->refresh_server_hint();
    fit();
}

void LumoraWindow::show_window()
{
    show();
    raise();
    activateWindow();
}

void LumoraWindow::open_gallery()
{
    if (account_)
        open_url(account_->server.url(QStringLiteral("/gallery")));
}

void LumoraWindow::closeEvent(QCloseEvent* event)
{
    const bool tray_shown = tray_icon_ && tray_icon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
    if (prefs_.tray && tray_shown) {
        hide();
        event->ignore();
        if (QSystemTrayIcon::supportsMessages() && !config_.flag(QStringLiteral("tray_hint_shown"), false)) {
            tray_icon_->showMessage(QString::fromUtf8(APP_NAME),
                                    QStringLiteral("Läuft im Tray weiter. Beenden über das Menü."),
                                    QSystemTrayIcon::Information, NOTIFICATION_TIMEOUT_MS);
            config_.set(QStringLiteral("tray_hint_shown"), true);
        }
        return;
    }
    event->accept();
    capture_->cancel();
    stop_hotkey_listeners();
    save_settings();
    QApplication::quit();
}

void LumoraWindow::quit_application()
{
    capture_->cancel();
    stop_hotkey_listeners();
    save_settings();
    QApplication::quit();
}

} // namespace lumora
