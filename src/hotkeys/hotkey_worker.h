#pragma once

#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/keyboard_hook.h"

namespace lumora {

// The key the keyboard-hook listener waits for: a named special key or a single character. Names with
// modifiers and function keys above F12 have none.
std::optional<platform::HookKey> listener_key(const QString& key_name);
// Whether a press is the wanted key: a special key whatever modifiers are held, a character exactly.
bool hook_key_matches(const platform::HookKey& wanted, const platform::HookKey& pressed);

// Listens for one global capture hotkey through the keyboard hook and asks for a screenshot on every press,
// key repeat included. The signals come from the hook's thread: connect them queued.
class HotkeyWorker : public QThread {
    Q_OBJECT
public:
    explicit HotkeyWorker(QString key_name, QObject* parent = nullptr);
    ~HotkeyWorker() override;

    QString key_name() const { return key_name_; }
    bool running() const { return running_; }
    bool is_listening() const { return listening_; }
    // Ends listening and waits up to 5000 ms for the thread.
    void stop();

Q_SIGNALS:
    void screenshot_triggered();
    void error_occurred(const QString& message);
    // The hook is in place: every later press is seen.
    void listening();

protected:
    void run() override;

private:
    const QString key_name_;
    std::atomic<bool> running_{true};
    std::atomic<bool> listening_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
};

// Records one key press anywhere on the desktop through the keyboard hook: its character (Shift+A gives
// "A"), else the special key's name, else the hook's text of the key; the empty text when the hook failed.
class KeyRecorderThread : public QThread {
    Q_OBJECT
public:
    explicit KeyRecorderThread(QObject* parent = nullptr);
    ~KeyRecorderThread() override;

    bool running() const { return running_; }
    bool is_listening() const { return listening_; }
    // Nothing is recorded after this; the hook ends at once rather than at the next press.
    void stop();

Q_SIGNALS:
    void key_recorded(const QString& key);
    // The hook is in place: the next press is recorded.
    void listening();

protected:
    void run() override;

private:
    std::atomic<bool> running_{true};
    std::atomic<bool> listening_{false};
    std::mutex mutex_;
    std::unique_ptr<platform::KeyboardListener> listener_;
};

} // namespace lumora
