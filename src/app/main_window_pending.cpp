// The hotkey control and the update banner come with their own parts of the program; these are the places
// where they plug into the window. Until then the window's hotkey row and menu entry say so.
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

void LumoraWindow::check_for_updates(bool manual)
{
    if (manual)
        QMessageBox::information(this, QStringLiteral("Updates"),
                                 QStringLiteral("Die Update-Suche im Fenster ist in dieser Vorabversion noch "
                                                "nicht enthalten."));
}

void LumoraWindow::hide_update_banner()
{
    update_banner_->hide();
    fit();
}

} // namespace lumora
