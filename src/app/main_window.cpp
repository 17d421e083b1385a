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
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/login_page.h"
#include "app/shell/account_controller.h"
#include "app/shell/hotkey_controller.h"
#include "app/shell/tray_controller.h"
#include "app/shell/update_controller.h"
#include "app/theme.h"
#include "app/utils.h"
#include "app/view/update_banner.h"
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
    account_ = new AccountController(&config_, this);
    tray_ = new TrayController(this);
    updates_ = new UpdateController(this);
    hotkeys_ = new HotkeyController(this, this);

    setup_capture();
    setWindowTitle(QString::fromUtf8(APP_NAME));
    setWindowIcon(tray_->icon());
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

    update_banner_ = new UpdateBanner;
    column->addWidget(update_banner_);

    pages_ = new QStackedWidget;
    pages_->setFixedWidth(PAGE_WIDTH);
    login_page_ = new LoginPage(this);
    pages_->addWidget(login_page_);
    pages_->addWidget(build_main_page());
    column->addWidget(pages_);
    outer->addWidget(body);

    connect_controllers();
    load_settings();
    show_page();

    hotkeys_->schedule_auto_start();
    account_->schedule_first_sync();
    updates_->start_schedule();
}

LumoraWindow::~LumoraWindow()
{
    updates_->stop();
}

void LumoraWindow::connect_controllers()
{
    connect(login_page_, &LoginPage::content_changed, this, &LumoraWindow::fit);
    connect(login_page_, &LoginPage::succeeded, account_, &AccountController::complete_sign_in);
    connect(account_, &AccountController::sign_in_failed, this, [this](const QString& message) {
        login_page_->reset_login_ui();
        login_page_->login_message(message.toHtmlEscaped());
    });
    connect(account_, &AccountController::signed_in_changed, this, [this](bool signed_in) {
        show_page();
        if (signed_in)
            show_window();
    });
    connect(account_, &AccountController::revoked, this, [this](const QString& message) {
        login_page_->login_message(message.toHtmlEscaped());
        show_window();
    });

    connect(tray_, &TrayController::capture_requested, this, &LumoraWindow::take_screenshot);
    connect(tray_, &TrayController::window_requested, this, &LumoraWindow::show_window);
    connect(tray_, &TrayController::quit_requested, this, &LumoraWindow::quit_application);

    connect(hotkeys_, &HotkeyController::capture_requested, this, &LumoraWindow::take_screenshot);
    connect(hotkeys_, &HotkeyController::keys_changed, this, [this](const QStringList& keys) {
        prefs_.hotkeys = keys;
        save_settings();
    });
    connect(hotkeys_, &HotkeyController::state_changed, this, [this] {
        show_hotkey_row();
        tray_->set_tool_tip(hotkeys_->tool_tip());
    });

    connect(update_banner_, &UpdateBanner::visibility_changed, this, &LumoraWindow::fit);
    connect(update_banner_, &UpdateBanner::update_requested, updates_, &UpdateController::install);
    connect(update_banner_, &UpdateBanner::notes_requested, this, [this] {
        const ServiceAddress server = account() ? account()->server : account::default_server();
        open_url(server.url(QStringLiteral("/changelog?app=lumora")));
    });
    connect(updates_, &UpdateController::offered, this,
            [this](const QString& version, bool ptb, bool installable, bool manual) {
                update_banner_->show_offer(version, ptb, installable);
                if (manual)
                    show_window();
            });
    connect(updates_, &UpdateController::up_to_date, this,
            [this](const QString& text) { QMessageBox::information(this, QStringLiteral("Updates"), text); });
    connect(updates_, &UpdateController::check_failed, this, [this](const QString& message, bool manual) {
        if (manual)
            QMessageBox::warning(this, QStringLiteral("Updates"), message);
    });
    connect(updates_, &UpdateController::withdrawn, update_banner_, &UpdateBanner::withdraw);
    connect(updates_, &UpdateController::download_started, update_banner_, &UpdateBanner::show_download);
    connect(updates_, &UpdateController::progress, update_banner_, &UpdateBanner::show_progress);
    connect(updates_, &UpdateController::installing, update_banner_, &UpdateBanner::show_installing);
    connect(updates_, &UpdateController::failed, update_banner_, &UpdateBanner::show_failure);
    connect(updates_, &UpdateController::quit_requested, this, &LumoraWindow::quit_application);
}

const std::optional<account::Record>& LumoraWindow::account() const
{
    return account_->record();
}

QSystemTrayIcon* LumoraWindow::tray_icon() const
{
    return tray_->tray_icon();
}

QMenu* LumoraWindow::tray_menu() const
{
    return tray_->menu();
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
    menu_->addAction(QStringLiteral("Einstellungen …"), this, &LumoraWindow::show_advanced_settings);
    gallery_action_ = menu_->addAction(QStringLiteral("Galerie öffnen"), this, &LumoraWindow::open_gallery);
    if (!update::managed_externally())
        menu_->addAction(QStringLiteral("Nach Updates suchen"), this, [this] { updates_->check(true); });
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
    hotkey_clear_ = new QPushButton(QStringLiteral("×"));
    hotkey_clear_->setObjectName(QStringLiteral("clearButton"));
    hotkey_clear_->setFixedSize(30, 30);
    hotkey_clear_->setToolTip(QStringLiteral("Tastenkürzel entfernen"));
    hotkey_row->addWidget(hotkey_clear_);
    layout->addLayout(hotkey_row);

    hotkey_switch_ = new QCheckBox(QStringLiteral("Tastenkürzel aktiv"));
    hotkey_switch_->setObjectName(QStringLiteral("switch"));
    layout->addWidget(hotkey_switch_);
    connect(change, &QPushButton::clicked, hotkeys_, &HotkeyController::record_hotkey);
    connect(hotkey_clear_, &QPushButton::clicked, hotkeys_, &HotkeyController::clear_hotkey);
    connect(hotkey_switch_, &QCheckBox::clicked, hotkeys_, &HotkeyController::set_active);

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
    const std::optional<account::Record>& record = account();
    const bool signed_in = record.has_value();
    pages_->setCurrentIndex(signed_in ? PAGE_MAIN : PAGE_LOGIN);
    logout_action_->setVisible(signed_in);
    gallery_action_->setVisible(signed_in);
    if (signed_in) {
        account_label_->setText(QStringLiteral("<span style=\"color:%1\">%2</span> auf %3")
                                    .arg(QLatin1String(palette::PAPER), record->account.toHtmlEscaped(),
                                         account::host(*record).toHtmlEscaped()));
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
    if (account())
        open_url(account()->server.url(QStringLiteral("/gallery")));
}

void LumoraWindow::logout()
{
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Abmelden"), QStringLiteral("Abmelden? Das Gerät wird auf Vistrel getrennt."),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes)
        account_->sign_out();
}

void LumoraWindow::show_hotkey_row()
{
    const QStringList& keys = hotkeys_->keys();
    hotkey_display_->setText(keys.value(0));
    hotkey_clear_->setEnabled(!keys.value(0).isEmpty());
    hotkey_switch_->setEnabled(hotkeys_->any_set());
    hotkey_switch_->setChecked(hotkeys_->listening());
}

void LumoraWindow::closeEvent(QCloseEvent* event)
{
    if (prefs_.tray && tray_->shown()) {
        hide();
        event->ignore();
        if (!config_.flag(QStringLiteral("tray_hint_shown"), false) &&
            tray_->show_message(QString::fromUtf8(APP_NAME),
                                QStringLiteral("Läuft im Tray weiter. Beenden über das Menü.")))
            config_.set(QStringLiteral("tray_hint_shown"), true);
        return;
    }
    event->accept();
    capture_->cancel();
    hotkeys_->stop_listener();
    save_settings();
    QApplication::quit();
}

void LumoraWindow::quit_application()
{
    capture_->cancel();
    hotkeys_->stop_listener();
    save_settings();
    QApplication::quit();
}

} // namespace lumora
