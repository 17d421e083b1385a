/*
 * Puts the program's icon in the system tray with a context menu and passes clicks and menu
 * choices on as signals. Each message takes one of two paths: the desktop notifier when a tray
 * host is on the bus, else Qt's own tray balloon. Notifications the notifier cannot deliver also
 * fall back to Qt's tray. clear_messages removes Qt's balloon first, then has the notifier
 * withdraw its messages.
 */
#include "app/shell/tray_controller.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QPixmap>
#include <QTimer>

#include "core/constants.h"
#include "core/logger.h"
#include "core/palette.h"
#include "core/paths.h"
#include "platform/dbus/desktop_notifier.h"

namespace lumora {

TrayController::TrayController(QObject* parent) : QObject(parent), menu_(std::make_unique<QMenu>())
{
    const QString icon_file = paths::icon_path();
    if (QFile::exists(icon_file)) {
        icon_ = QIcon(icon_file);
    } else {
        // Without the icon file, a 16 by 16 square in the SAFELIGHT colour stands in.
        QPixmap square(16, 16);
        square.fill(QColor(palette::SAFELIGHT));
        icon_ = QIcon(square);
    }
    // A missing tray does not stop the set-up: the icon is still created and shown, and only a log
    // line records it.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        get_logger("window").info(
            QStringLiteral("System Tray aktuell nicht verfügbar, Icon wird registriert sobald verfügbar"));
    tray_ = new QSystemTrayIcon(icon_, this);

    // Each entry emits the matching signal of this object when chosen.
    menu_->addAction(QStringLiteral("Screenshot aufnehmen"), this, &TrayController::capture_requested);
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Fenster anzeigen"), this, &TrayController::window_requested);
    menu_->addAction(QStringLiteral("Verlauf"), this, &TrayController::history_requested);
    menu_->addAction(QStringLiteral("Beenden"), this, &TrayController::quit_requested);
    tray_->setContextMenu(menu_.get());

    // A single or double click asks for the window; the context click is left to Qt's menu.
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            Q_EMIT window_requested();
    });
    connect(tray_, &QSystemTrayIcon::messageClicked, this, &TrayController::message_clicked);
    tray_->setToolTip(QString::fromUtf8(APP_NAME));
    tray_->show();

    // Qt's tray hands the body to the server as markup and keeps no id; without a server its own road stays.
    notifier_ = new platform::DesktopNotifier(this);
    connect(notifier_, &platform::DesktopNotifier::clicked, this, &TrayController::message_clicked);
    // Only the name dialog-warning maps back to Warning; any other name shows as Information.
    connect(notifier_, &platform::DesktopNotifier::not_delivered, this,
            [this](const QString& title, const QString& text, const QString& icon) {
                tray_->showMessage(title, text,
                                   icon == QLatin1String("dialog-warning") ? QSystemTrayIcon::Warning
                                                                           : QSystemTrayIcon::Information,
                                   NOTIFICATION_TIMEOUT_MS);
            });
}

TrayController::~TrayController()
{
    // The icon leaves the tray before its menu goes.
    delete tray_;
}

bool TrayController::shown() const
{
    return tray_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayController::set_tool_tip(const QString& text)
{
    tray_->setToolTip(text);
}

bool TrayController::show_message(const QString& title, const QString& text,
                                  QSystemTrayIcon::MessageIcon icon)
{
    if (!QSystemTrayIcon::supportsMessages())
        return false;
    // Beside an XEmbed icon Qt draws a balloon of its own, as plain text, and can take it away again.
    if (!notifier_->tray_host_on_bus()) {
        tray_->showMessage(title, text, icon, NOTIFICATION_TIMEOUT_MS);
        return true;
    }
    // Warning and Critical both become dialog-warning; Information and NoIcon become
    // dialog-information.
    notifier_->notify(title, text,
                      icon == QSystemTrayIcon::Warning || icon == QSystemTrayIcon::Critical
                          ? QStringLiteral("dialog-warning")
                          : QStringLiteral("dialog-information"),
                      NOTIFICATION_TIMEOUT_MS);
    return true;
}

void TrayController::clear_messages(std::function<void()> done)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Qt's balloon is found by its class name among the top-level widgets.
        if (widget->inherits("QBalloonTip") && widget->isVisible()) {
            // An empty message takes Qt's balloon away; the screen is given a moment to lose it.
            tray_->showMessage(QString(), QString(), QSystemTrayIcon::NoIcon, 0);
            QTimer::singleShot(150, this, [this, done = std::move(done)]() mutable {
                notifier_->withdraw(std::move(done));
            });
            // Returning here keeps done from running a second time through the withdraw below.
            return;
        }
    }
    notifier_->withdraw(std::move(done));
}

} // namespace lumora
