#pragma once

#include <QObject>
#include <QStringList>
#include <QThread>
#include <memory>
#include <vector>

#include "hotkeys/portal_shortcuts.h"

namespace lumora {

// The global capture hotkeys: the four slots, how they are watched (the desktop's shortcut portal where the
// system owns the keys, else one keyboard-hook listener per key), keys the user changed in the system's
// settings, local changes handed to KDE, and error reports. Everything here runs on the user-interface
// thread; the listeners report through queued signals. The slots are its own: set_keys hands them in,
// keys_changed hands changes out. It shows nothing itself: the recorder and its messages are asked for
// through signals (hotkey_prompts.h shows them).
class HotkeyController : public QObject {
    Q_OBJECT
public:
    static constexpr int SLOTS = 4;
    // "capture-{slot}": the shortcut's id towards the system.
    static QString shortcut_id(int slot);
    // The name the system settings show for a slot; it never changes for a slot.
    static QString description(int slot);
    // On a Wayland session or inside Flatpak the desktop owns the keys.
    static bool system_owns_hotkeys();

    explicit HotkeyController(QObject* parent = nullptr);
    ~HotkeyController() override;

    const QStringList& keys() const { return keys_; }
    // The stored slots; listeners already running keep their keys until restarted.
    void set_keys(const QStringList& keys);

    // "Ändern": the listeners pause and the recorder is asked for; take_recorded ends the recording with the
    // key (empty: cancelled), stores it in slot 0 and listens. A second "Ändern" meanwhile is ignored.
    void record_hotkey();
    void take_recorded(const QString& key);
    bool recording() const { return recording_; }
    // "×": clears slot 0.
    void clear_hotkey();
    // The switch "Tastenkürzel aktiv".
    void set_active(bool on);
    // Listening begins by itself AUTO_START_DELAY_MS after start-up when a slot is set.
    void schedule_auto_start();
    void auto_start_listener();
    void start_listener();
    void stop_listener();
    void restart_listener();
    // The slots saved in "Einstellungen" (before: as they were): handed to the system where it owns the keys;
    // a newly set key switches listening on, as recording the main hotkey does, else running listeners take
    // the new keys.
    void take_saved(const QStringList& keys, const QStringList& before);
    // Hands changed slots to the system where it owns the keys; before: the slots as they were.
    void push_hotkeys_to_system(const QStringList& before);
    void handle_hotkey_error(const QString& message);
    // The portal's report of the keys as the system has them now.
    void take_over_keys(const lumora::ShortcutKeys& keys);

    bool listening() const { return !workers_.empty(); }
    bool any_set() const;
    // Each slot's key as people write it ("F9", "Strg+Umschalt+S"); empty for a free slot.
    QStringList shown_keys() const;
    const std::vector<std::unique_ptr<QThread>>& hotkey_workers() const { return workers_; }
    // "{APP_NAME} ({keys})" while listening, the keys as people write them ("F9", "Strg+Umschalt+S"), else
    // APP_NAME.
    QString tool_tip() const;

Q_SIGNALS:
    // A hotkey was pressed: take a screenshot in the current mode.
    void capture_requested();
    // The user or the system changed the slots: they are to be stored.
    void keys_changed(const QStringList& keys);
    // The slots or the listening changed: the hotkey row and the tray's tool tip follow.
    void state_changed();
    // The recorder is to be shown; its key comes back through take_recorded.
    void recording_requested();
    // A text for the user: a listener's error (warning) or a note.
    void message(const QString& text, bool warning);

private:
    void on_pressed();
    // Ends a stopped listener's object now, or when its thread has ended.
    static void retire(std::unique_ptr<QThread> worker);

    QStringList keys_{QString(), QString(), QString(), QString()};
    bool recording_ = false;
    // Listening was on (or asked for) when the recording began.
    bool resume_ = false;
    std::vector<std::unique_ptr<QThread>> workers_;
};

} // namespace lumora
