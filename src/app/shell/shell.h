#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/settings/preferences.h"
#include "core/config.h"

namespace lumora {

class AccountController;
class HistoryController;
class HandoverController;
class HotkeyController;
class IdleTrim;
class LumoraWindow;
class OutboxController;
class TrayController;
class UpdateController;
struct SettingsChoice;

namespace pipeline {
class CaptureController;
struct CaptureSettings;
} // namespace pipeline

// The tray instance's composition root: it owns the settings, the controllers (account, capture road,
// hotkeys, updates, tray) and the window, and holds every connection between them. The controllers know
// nothing of each other or of the window; what one's signal means for another is decided here.
class Shell : public QObject {
    Q_OBJECT
public:
    Shell();
    ~Shell() override;

    LumoraWindow& window() const { return *window_; }
    AccountController& account() const { return *account_; }
    pipeline::CaptureController& capture() const { return *capture_; }
    HotkeyController& hotkeys() const { return *hotkeys_; }
    TrayController& tray() const { return *tray_; }
    UpdateController& updates() const { return *updates_; }
    OutboxController& outbox() const { return *outbox_; }
    IdleTrim& idle_trim() const { return *idle_; }
    Config& config() { return config_; }
    const Preferences& prefs() const { return prefs_; }

    // A capture in the window's mode (main button, tray, hotkey).
    void take_screenshot();
    // "Einstellungen …": the dialog, then its result applied.
    void show_settings();
    // Applies the accepted settings dialog's values. upload_loaded: the upload settings the dialog was
    // opened with (none when signed out; an object with "error" when they could not be loaded).
    void apply_settings(const SettingsChoice& values,
                        const std::optional<nlohmann::ordered_json>& upload_loaded);
    // "Abmelden" after the user's yes.
    void sign_out();
    // The info box and its text for the current account and image source.
    void show_info();
    QString info_text() const;
    // "Diagnose kopieren": what "lumora-desktop diagnose" prints, onto the clipboard.
    void copy_diagnosis();
    void open_gallery();
    // The "Verlauf" window, made on first use.
    void show_history();
    HistoryController& history() const { return *history_; }
    void copy_last_link();
    // Stores the preferences with the window's mode.
    void save_settings();
    // "Beenden": the capture in progress ends, the listeners stop, the settings are stored, the loop ends.
    void quit();

private:
    void build_controllers();
    void connect_window();
    void connect_account();
    void connect_capture();
    void connect_hotkeys();
    void connect_updates();
    void connect_outbox();
    // What ends a piece of work moves the idle trim on.
    void connect_idle();
    // The tray's tooltip: the hotkey line and what waits in the outbox.
    void show_tool_tip();
    void load_settings();
    void show_page();
    void show_hotkey_row();
    void close_window();
    pipeline::CaptureSettings capture_settings() const;

    Config config_;
    Preferences prefs_;
    // The window goes before the controllers, so none of their last signals reaches it half gone.
    std::unique_ptr<TrayController> tray_;
    std::unique_ptr<AccountController> account_;
    std::unique_ptr<UpdateController> updates_;
    std::unique_ptr<HotkeyController> hotkeys_;
    std::unique_ptr<pipeline::CaptureController> capture_;
    std::unique_ptr<OutboxController> outbox_;
    std::unique_ptr<LumoraWindow> window_;
    std::unique_ptr<HistoryController> history_;
    std::unique_ptr<IdleTrim> idle_;
    // The tray's last message was a late link: a click on it copies the link.
    bool late_link_message_ = false;
    // Last, so it goes first: a command's capture ends before the controllers it asks do.
    std::unique_ptr<HandoverController> handover_;
};

} // namespace lumora
