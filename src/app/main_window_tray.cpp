// The tray icon and its menu.
#include <QFile>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "app/main_window.h"
#include "core/constants.h"
#include "core/logger.h"
#include "core/palette.h"
#include "core/paths.h"

namespace lumora {

void LumoraWindow::setup_tray()
{
    const QString icon_file = paths::icon_path();
    QIcon icon;
    // Without the icon file, the icon is a plain 16x16 square filled with palette::SAFELIGHT;
    // either way the window and the tray get the same icon.
    if (QFile::exists(icon_file)) {
        icon = QIcon(icon_file);
    } else {
        QPixmap square(16, 16);
        square.fill(QColor(palette::SAFELIGHT));
        icon = QIcon(square);
    }
    setWindowIcon(icon);

    // A missing tray is only logged; the tray icon is still created, given its menu and shown
    // below.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        get_logger("window").info(
            QStringLiteral("System Tray aktuell nicht verfügbar, Icon wird registriert sobald verfügbar"));
    tray_icon_ = new QSystemTrayIcon(icon, this);

    // The menu is parented to the window, so it is deleted together with the window.
    tray_menu_ = new QMenu(this);
    tray_menu_->addAction(QStringLiteral("Screenshot aufnehmen"), this, &LumoraWindow::take_screenshot);
    tray_menu_->addSeparator();
    tray_menu_->addAction(QStringLiteral("Fenster anzeigen"), this, &LumoraWindow::show_window);
    tray_menu_->addAction(QStringLiteral("Beenden"), this, &LumoraWindow::quit_application);
    tray_icon_->setContextMenu(tray_menu_);

    // Single and double clicks open the window; other activation reasons are ignored and left to
    // the context menu.
    connect(tray_icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            show_window();
    });
    tray_icon_->setToolTip(QString::fromUtf8(APP_NAME));
    tray_icon_->show();
}

} // namespace lumora
