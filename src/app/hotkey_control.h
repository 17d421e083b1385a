#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QThread>
#include <memory>
#include <vector>

#include "hotkeys/portal_shortcuts.h"

class QAbstractButton;
class QLineEdit;
class QWidget;

namespace lumora {

// The hotkey row of the main page, built by the window: the read-only field showing slot 0, the buttons
// "Ändern" and "×", and the checkable switch "Tastenkürzel aktiv". The control connects them itself.
struct HotkeyWidgets {
    QLineEdit* field = nullptr;
    QAbstractButton* change = nullptr;
    QAbstractButton* clear = nullptr;
    QAbstractButton* toggle = nullptr;
};

// The window's side of the global capture hotkeys: the four slots, how they are watched (the desktop's
// shortcut portal where the system owns the keys, else one keyboard-hook listener per key), keys the user
// changed in the system's settings, local changes handed to KDE, the tray tool tip and error reports.
// Everything here runs on the user-interface thread; the listeners report through queued signals.
class HotkeyControl : public QObject {
    Q_OBJECT
public:
    static constexpr int SLOTS = 4;
    // "capture-{slot}": the shortcut's id towards the system.
    static QString shortcut_id(int slot);
    // The name the system settings show for a slot; it never changes for a slot.
    static QString description(int slot);
    // On a Wayland session or inside Flatpak the desktop owns the keys.
    static bool system_owns_hotkeys();

    // hotkeys: the window's four slots, read and changed here. dialog_parent: parent of the recorder and of
    // the message boxes.
    HotkeyControl(QStringList& hotkeys, HotkeyWidgets widgets, QWidget* dialog_parent,
                  QObject* parent = nullptr);
    ~HotkeyControl() override;

    void set_tray_icon(QSystemTrayIcon* tray);

    // "Ändern", "×".
    void record_hotkey();
    void clear_hotkey();
    // Once, AUTO_START_DELAY_MS after the window was built.
    void auto_start_listener();
    void schedule_auto_start();
    void start_listener();
    void stop_listener();
    void restart_listener();
    void update_hotkey_ui();
    // Hands changed slots to the system where it owns the keys; before: the slots as they were.
    void push_hotkeys_to_system(const QStringList& before);
    void handle_hotkey_error(const QString& message);
    // The portal's report of the keys as the system has them now.
    void take_over_keys(const lumora::ShortcutKeys& keys);

    bool listening() const { return !workers_.empty(); }
    const std::vector<std::unique_ptr<QThread>>& hotkey_workers() const { return workers_; }
    // "{APP_NAME} ({keys})" while listening, else APP_NAME.
    QString tool_tip() const;

Q_SIGNALS:
    // A hotkey was pressed: take a screenshot in the current mode.
    void capture_requested();
    // The slots changed: the window saves its settings.
    void save_requested();

private:
    void on_switch(bool on);
    // A listener saw its key (the portal: one of its shortcuts).
    void on_pressed();
    bool any_set() const;
    void update_tool_tip();
    // Ends a stopped listener's object now, or when its thread has ended.
    static void retire(std::unique_ptr<QThread> worker);

    QStringList& hotkeys_;
    HotkeyWidgets widgets_;
    QPointer<QWidget> dialog_parent_;
    QPointer<QSystemTrayIcon> tray_;
    std::vector<std::unique_ptr<QThread>> workers_;
};

} // namespace lumora
