// The hotkey control comes with its own part of the program; these are the places where it plugs into the
// window. Until then the window's hotkey row says so.
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>

#include "app/main_window.h"

namespace lumora {

void LumoraWindow::refresh_hotkey_controls()
{
    hotkey_display_->setText(hotkeys_.value(0));
    hotkey_switch_->setEnabled(false);
    hotkey_switch_->setToolTip(QStringLiteral("Globale Tastenkürzel sind in dieser Vorabversion noch nicht "
                                              "enthalten."));
}

void LumoraWindow::record_hotkey()
{
    QMessageBox::information(this, QStringLiteral("Tastenkürzel"),
                             QStringLiteral("Globale Tastenkürzel sind in dieser Vorabversion noch nicht "
                                            "enthalten."));
}

void LumoraWindow::clear_hotkey()
{
    hotkeys_[0].clear();
    refresh_hotkey_controls();
    save_settings();
}

void LumoraWindow::start_hotkey_listeners() {}

void LumoraWindow::stop_hotkey_listeners() {}

void LumoraWindow::restart_hotkey_listeners() {}

void LumoraWindow::hand_over_hotkeys(const QStringList&) {}

} // namespace lumora
