// The global keyboard hook on X11: raw key events of XInput2 on the root window. Raw events reach every
// client, also for keys another client has grabbed (kglobalaccel), but carry no modifier state, so the
// listener tracks which keys are held and which locks are on, and derives the character from that.

#include "platform/keyboard_hook.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

namespace lumora::platform {
namespace {

const std::unordered_map<KeySym, const char*>& special_keys()
{
    static const std::unordered_map<KeySym, const char*> table = [] {
        std::unordered_map<KeySym, const char*> t{
            {XK_Print, "print_screen"},
            {XK_Pause, "pause"},
            {XK_Scroll_Lock, "scroll_lock"},
            {XK_Insert, "insert"},
            {XK_Delete, "delete"},
            {XK_Home, "home"},
            {XK_End, "end"},
            {XK_Prior, "page_up"},
            {XK_Next, "page_down"},
            {XK_BackSpace, "backspace"},
            {XK_Return, "enter"},
            {XK_KP_Enter, "enter"},
            {XK_Tab, "tab"},
            {XK_ISO_Left_Tab, "tab"},
            {XK_space, "space"},
            {XK_Escape, "esc"},
            {XK_Shift_L, "shift"},
            {XK_Shift_R, "shift"},
            {XK_Control_L, "ctrl"},
            {XK_Control_R, "ctrl"},
            {XK_Alt_L, "alt"},
            {XK_Alt_R, "alt"},
            {XK_Meta_L, "alt"},
            {XK_Meta_R, "alt"},
            {XK_Super_L, "cmd"},
            {XK_Super_R, "cmd"},
            {XK_Caps_Lock, "caps_lock"},
            {XK_Num_Lock, "num_lock"},
            {XF86XK_AudioPlay, "media_play_pause"},
            {XF86XK_AudioMute, "media_volume_mute"},
            {XF86XK_AudioLowerVolume, "media_volume_down"},
            {XF86XK_AudioRaiseVolume, "media_volume_up"},
            {XF86XK_AudioPrev, "media_previous"},
            {XF86XK_AudioNext, "media_next"},
        };
        static const std::array<const char*, 12> function_names{"f1", "f2", "f3", "f4",  "f5",  "f6",
                                                                "f7", "f8", "f9", "f10", "f11", "f12"};
        for (int i = 0; i < 12; ++i)
            t.emplace(XK_F1 + i, function_names[i]);
        return t;
    }();
    return table;
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

class X11Listener final : public KeyboardListener {
public:
    X11Listener(HookCallback on_press, HookCallback on_release)
        : on_press_(std::move(on_press)), on_release_(std::move(on_release))
    {
    }

    ~X11Listener() override
    {
        stop();
        join();
        if (display_) {
            std::lock_guard<std::mutex> lock(setup_mutex());
            XCloseDisplay(display_);
        }
        for (int fd : wake_)
            if (fd >= 0)
                close(fd);
    }

    void start() override
    {
        if (display_)
            return;
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name)
            throw HookError("Kein X-Server: DISPLAY ist nicht gesetzt.");
        // Listeners start and end on threads of their own; Xlib's extension bookkeeping (XInput's per-display
        // records) is not safe against a display opened or closed at the same time in another thread.
        std::unique_lock<std::mutex> setup(setup_mutex());
        display_ = XOpenDisplay(name);
        if (!display_)
            throw HookError(std::string("Keine Verbindung zum X-Server ") + name + ".");
        // A lost server connection must end this listener, not the whole program.
        XSetIOErrorExitHandler(display_, &X11Listener::on_io_error, this);
        int event = 0, error = 0;
        if (!XQueryExtension(display_, "XInputExtension", &xi_opcode_, &event, &error))
            throw HookError("Der X-Server bietet keine XInput-Erweiterung.");
        // 2.1 and later deliver raw events also while another client grabs the key.
        int major = 2, minor = 2;
        if (XIQueryVersion(display_, &major, &minor) != Success)
            throw HookError("Der X-Server bietet kein XInput 2.2.");

        std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> mask{};
        XISetMask(mask.data(), XI_RawKeyPress);
        XISetMask(mask.data(), XI_RawKeyRelease);
        XIEventMask event_mask{XIAllMasterDevices, static_cast<int>(mask.size()), mask.data()};
        XISelectEvents(display_, DefaultRootWindow(display_), &event_mask, 1);
        read_modifier_map();
        XkbStateRec state{};
        if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success) {
            locked_ = state.locked_mods;
            group_ = state.group;
        }
        // Modifiers already held when listening begins still change the characters.
        std::array<char, 32> keymap{};
        XQueryKeymap(display_, keymap.data());
        for (int code = 8; code < 256; ++code)
            if ((keymap[code / 8] >> (code % 8)) & 1 && modifier_of_[code] &&
                !(modifier_of_[code] & lock_masks_))
                held_.insert(static_cast<KeyCode>(code));
        XSync(display_, False);
        setup.unlock();
        if (pipe(wake_.data()) != 0)
            throw HookError(std::string("Keine Weckleitung: ") + std::strerror(errno));
        thread_ = std::thread([this] { run(); });
    }

    void stop() override
    {
        if (stopping_.exchange(true))
            return;
        if (wake_[1] >= 0) {
            const char byte = 1;
            [[maybe_unused]] const ssize_t written = write(wake_[1], &byte, 1);
        }
    }

    void join() override
    {
        std::lock_guard<std::mutex> lock(join_mutex_);
        if (thread_.joinable())
            thread_.join();
    }

    std::string error() const override
    {
        std::lock_guard<std::mutex> lock(error_mutex_);
        return error_;
    }

private:
    static std::mutex& setup_mutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    static void on_io_error(Display*, void* self)
    {
        auto* listener = static_cast<X11Listener*>(self);
        listener->lost_ = true;
        std::lock_guard<std::mutex> lock(listener->error_mutex_);
        listener->error_ = "Die Verbindung zum X-Server ist abgebrochen.";
    }

    void run()
    {
        while (!stopping_ && !lost_) {
            while (!stopping_ && !lost_ && XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (!handle(event))
                    return;
            }
            if (stopping_ || lost_)
                return;
            std::array<pollfd, 2> fds{{{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}}};
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
                std::lock_guard<std::mutex> lock(error_mutex_);
                error_ = std::string("Warten auf Tasten fehlgeschlagen: ") + std::strerror(errno);
                return;
            }
            if (fds[0].revents & (POLLHUP | POLLERR)) {
                std::lock_guard<std::mutex> lock(error_mutex_);
                error_ = "Die Verbindung zum X-Server ist abgebrochen.";
                return;
            }
        }
    }

    // False when a callback asked to stop.
    bool handle(XEvent& event)
    {
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            read_modifier_map();
            return true;
        }
        if (event.type != GenericEvent || event.xcookie.extension != xi_opcode_ ||
            !XGetEventData(display_, &event.xcookie))
            return true;
        const int type = event.xcookie.evtype;
        const auto keycode = static_cast<KeyCode>(static_cast<XIRawEvent*>(event.xcookie.data)->detail);
        XFreeEventData(display_, &event.xcookie);
        if (type == XI_RawKeyPress) {
            const HookKey key = describe(keycode);
            press(keycode);
            return !on_press_ || on_press_(key) == HookAnswer::Continue;
        }
        if (type == XI_RawKeyRelease) {
            // XI2 also sends releases of modifiers that were never pressed (xdotool's combinations): a set
            // of held keys absorbs them.
            const HookKey key = describe(keycode);
            held_.erase(keycode);
            return !on_release_ || on_release_(key) == HookAnswer::Continue;
        }
        return true;
    }

    void press(KeyCode keycode)
    {
        const unsigned mask = modifier_of_[keycode];
        if (mask & lock_masks_)
            locked_ ^= mask;
        else
            held_.insert(keycode);
    }

    unsigned modifiers() const
    {
        unsigned mods = locked_;
        for (KeyCode code : held_)
            mods |= modifier_of_[code];
        return mods;
    }

    HookKey describe(KeyCode keycode) const
    {
        HookKey key;
        // Special keys by their unshifted symbol, so Alt+Print (Sys_Req) is still print_screen.
        const KeySym base = XkbKeycodeToKeysym(display_, keycode, 0, 0);
        const auto found = special_keys().find(base);
        if (found != special_keys().end()) {
            key.special = found->second;
            key.text = key.special;
            return key;
        }
        KeySym sym = NoSymbol;
        unsigned consumed = 0;
        if (!XkbLookupKeySym(display_, keycode, XkbBuildCoreState(modifiers(), group_), &consumed, &sym))
            sym = base;
        std::array<char, 16> utf8{};
        if (sym != NoSymbol &&
            xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(sym), utf8.data(), utf8.size()) > 0) {
            const std::string text(utf8.data());
            const unsigned char first = static_cast<unsigned char>(text.empty() ? 0 : text[0]);
            if (!text.empty() && first >= 0x20 && first != 0x7f)
                key.character = text;
        }
        const char* sym_name = XKeysymToString(sym != NoSymbol ? sym : base);
        key.text = sym_name ? lower(sym_name) : "<" + std::to_string(keycode) + ">";
        return key;
    }

    void read_modifier_map()
    {
        modifier_of_.fill(0);
        lock_masks_ = LockMask;
        XModifierKeymap* map = XGetModifierMapping(display_);
        if (!map)
            return;
        const KeyCode num_lock = XKeysymToKeycode(display_, XK_Num_Lock);
        for (int mod = 0; mod < 8; ++mod) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                const KeyCode code = map->modifiermap[mod * map->max_keypermod + i];
                if (code == 0)
                    continue;
                modifier_of_[code] |= 1u << mod;
                if (code == num_lock)
                    lock_masks_ |= 1u << mod;
            }
        }
        XFreeModifiermap(map);
    }

    HookCallback on_press_;
    HookCallback on_release_;
    Display* display_ = nullptr;
    int xi_opcode_ = 0;
    std::array<int, 2> wake_{-1, -1};
    std::thread thread_;
    std::mutex join_mutex_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> lost_{false};
    mutable std::mutex error_mutex_;
    std::string error_;
    // Touched by the listener's thread only once it runs.
    std::array<unsigned, 256> modifier_of_{};
    unsigned lock_masks_ = LockMask;
    unsigned locked_ = 0;
    unsigned group_ = 0;
    std::set<KeyCode> held_;
};

} // namespace

std::unique_ptr<KeyboardListener> make_keyboard_listener(HookCallback on_press, HookCallback on_release)
{
    return std::make_unique<X11Listener>(std::move(on_press), std::move(on_release));
}

bool hook_has_media_keys()
{
    return true;
}

} // namespace lumora::platform
