// The window's hotkey row and listeners, served by the hotkey control.
#include "app/hotkey_control.h"
#include "app/main_window.h"

namespace lumora {

// Each method here forwards unchanged to the matching call on hotkey_control_, so the window's
// hotkey behaviour is whatever that control does.
void LumoraWindow::refresh_hotkey_controls()
{
    hotkey_control_->update_hotkey_ui();
}

void LumoraWindow::record_hotkey()
{
    hotkey_control_->record_hotkey();
}

void LumoraWindow::clear_hotkey()
{
    hotkey_control_->clear_hotkey();
}

void LumoraWindow::start_hotkey_listeners()
{
    hotkey_control_->start_listener();
}

void LumoraWindow::stop_hotkey_listeners()
{
    hotkey_control_->stop_listener();
}

void LumoraWindow::restart_hotkey_listeners()
{
    hotkey_control_->restart_listener();
}

// before is the key list from before a change and is passed on as given.
void LumoraWindow::hand_over_hotkeys(const QStringList& before)
{
    hotkey_control_->push_hotkeys_to_system(before);
}

} // namespace lumora
