#pragma once

// The global keyboard hook: sees every key press on the desktop, whichever window has the focus. X11 uses
// XInput2 raw key events, Windows a low-level keyboard hook. Plain C++ so the Windows unit builds without Qt.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace lumora::platform {

// The hook cannot be used (no display, no input extension, the hook refused); what() is German (UTF-8).
class HookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One pressed or released key: either a named special key ("print_screen", "f1" … "f12", "shift", "ctrl",
// "alt", "cmd", "media_next", …) or a character key carrying the character it produced (UTF-8, possibly
// absent, e.g. for a dead key). text names any key for display when it has neither.
struct HookKey {
    std::string special;
    std::optional<std::string> character;
    std::string text;

    bool is_special() const { return !special.empty(); }
};

// The character key for a character, to compare presses against.
inline HookKey character_key(const std::string& character)
{
    HookKey key;
    key.character = character;
    key.text = character;
    return key;
}

enum class HookAnswer { Continue, Stop };
using HookCallback = std::function<HookAnswer(const HookKey&)>;

// Runs the hook on a thread of its own and calls the callbacks there. A callback answering Stop ends the
// listener; so does stop(). The object's end stops and joins the thread.
class KeyboardListener {
public:
    virtual ~KeyboardListener() = default;
    // Installs the hook and starts the thread; throws HookError when the hook cannot be installed.
    virtual void start() = 0;
    // Asks the thread to end; returns at once.
    virtual void stop() = 0;
    // Waits until the thread has ended.
    virtual void join() = 0;
    // What made the thread end on its own, empty when nothing failed.
    virtual std::string error() const = 0;
};

// on_release may be empty.
std::unique_ptr<KeyboardListener> make_keyboard_listener(HookCallback on_press, HookCallback on_release = {});

// Whether the hook delivers the media keys under their names ("media_play_pause", …).
bool hook_has_media_keys();

} // namespace lumora::platform
