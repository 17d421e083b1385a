// The window's side of the capture road: the controller's settings from the window's preferences, and what
// the window shows of it (status line, last link, tray messages, the sign-in page after a refused token).
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/login_page.h"
#include "app/main_window.h"
#include "app/shell/account_controller.h"
#include "app/shell/tray_controller.h"
#include "core/constants.h"

namespace lumora {

void LumoraWindow::setup_capture()
{
    // The controller gets callbacks, not values, so each call reads the window's mode, preferences
    // and account as they are at that moment.
    capture_ = new pipeline::CaptureController(
        config_, [this] { return capture_settings(); }, [this] { return account(); }, this);
    capture_->set_view(this);
    connect(capture_, &pipeline::CaptureController::status, this, &LumoraWindow::set_upload_status);
    // The link is stored in the preferences before the label is refreshed, because update_last_url
    // reads prefs_.last_link.
    connect(capture_, &pipeline::CaptureController::link, this, [this](const QString& url) {
        prefs_.last_link = url;
        update_last_url();
    });
    // A needed sign-in only brings the window forward; a refused token goes on to the account
    // controller's revoke.
    connect(capture_, &pipeline::CaptureController::sign_in_needed, this, &LumoraWindow::show_window);
    connect(capture_, &pipeline::CaptureController::sign_in_revoked, account_, &AccountController::revoke);
    connect(capture_, &pipeline::CaptureController::sync_due, account_,
            [this] { account_->sync_prefs(true); });
    // Failure notifications show in the tray as a warning, all others as information.
    connect(capture_, &pipeline::CaptureController::notification, tray_,
            [this](const QString& title, const QString& body, bool failure) {
                tray_->show_message(title, body,
                                    failure ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
            });
}

pipeline::CaptureSettings LumoraWindow::capture_settings() const
{
    pipeline::CaptureSettings settings;
    // A label that maps to no mode falls back to area capture.
    settings.mode = capture::mode_from_label(current_mode()).value_or(capture::Mode::Area);
    settings.delay_s = prefs_.delay;
    settings.source = prefs_.source;
    settings.live = prefs_.live;
    settings.notify = prefs_.notify;
    settings.save_locally = prefs_.save_locally;
    settings.folder = prefs_.folder;
    settings.pattern = prefs_.pattern;
    settings.direct = prefs_.direct_link;
    return settings;
}

void LumoraWindow::take_screenshot()
{
    capture_->request();
}

} // namespace lumora
