// Qt-free: the global keyboard hook on Windows, a low-level keyboard hook on a thread of its own.
#include <windows.h>

#include <array>
#include <atomic>
#include <cctype>

#include "core/windows/wide_text.h"
#include "platform/keyboard_hook.h"

namespace lumora::platform {
namespace {

const char* special_name(DWORD vk)
{
    switch (vk) {
    case VK_SNAPSHOT: return "print_screen";
    case VK_PAUSE: return "pause";
    case VK_SCROLL: return "scroll_lock";
    case VK_INSERT: return "insert";
    case VK_DELETE: return "delete";
    case VK_HOME: return "home";
    case VK_END: return "end";
    case VK_PRIOR: return "page_up";
    case VK_NEXT: return "page_down";
    case VK_BACK: return "backspace";
    case VK_RETURN: return "enter";
    case VK_TAB: return "tab";
    case VK_SPACE: return "space";
    case VK_ESCAPE: return "esc";
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT: return "shift";
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL: return "ctrl";
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU: return "alt";
    case VK_LWIN:
    case VK_RWIN: return "cmd";
    case VK_CAPITAL: return "caps_lock";
    case VK_NUMLOCK: return "num_lock";
    case VK_MEDIA_PLAY_PAUSE: return "media_play_pause";
    case VK_VOLUME_MUTE: return "media_volume_mute";
    case VK_VOLUME_DOWN: return "media_volume_down";
    case VK_VOLUME_UP: return "media_volume_up";
    case VK_MEDIA_PREV_TRACK: return "media_previous";
    case VK_MEDIA_NEXT_TRACK: return "media_next";
    default: break;
    }
    static const std::array<const char*, 12> function_names{"f1", "f2", "f3", "f4",  "f5",  "f6",
                                                            "f7", "f8", "f9", "f10", "f11", "f12"};
    if (vk >= VK_F1 && vk <= VK_F12)
        return function_names[vk - VK_F1];
    return nullptr;
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

HookKey describe(const KBDLLHOOKSTRUCT& info)
{
    HookKey key;
    if (const char* name = special_name(info.vkCode)) {
        key.special = name;
        key.text = name;
        return key;
    }
    // The hook runs before the focused program sees the key, so the keyboard state is read from the
    // asynchronous state of the keys that change the character.
    std::array<BYTE, 256> state{};
    for (int vk :
         {VK_SHIFT, VK_LSHIFT, VK_RSHIFT, VK_CONTROL, VK_LCONTROL, VK_RCONTROL, VK_MENU, VK_LMENU, VK_RMENU})
        if (GetAsyncKeyState(vk) & 0x8000)
            state[static_cast<size_t>(vk)] = 0x80;
    if (GetKeyState(VK_CAPITAL) & 1)
        state[VK_CAPITAL] = 1;
    HKL layout = GetKeyboardLayout(GetWindowThreadProcessId(GetForegroundWindow(), nullptr));
    std::array<wchar_t, 8> buffer{};
    // Flag 4: leave the keyboard state (dead keys) of the focused program alone.
    const int count = ToUnicodeEx(info.vkCode, info.scanCode, state.data(), buffer.data(),
                                  static_cast<int>(buffer.size()), 4, layout);
    if (count > 0 && buffer[0] >= 0x20 && buffer[0] != 0x7f)
        key.character = narrow(buffer.data(), static_cast<size_t>(count));
    std::array<wchar_t, 64> name{};
    LONG param = static_cast<LONG>((info.scanCode & 0xff) << 16);
    if (info.flags & LLKHF_EXTENDED)
        param |= 1 << 24;
    const int length = GetKeyNameTextW(param, name.data(), static_cast<int>(name.size()));
    if (length > 0)
        key.text = lower(narrow(name.data(), static_cast<size_t>(length)));
    else
        key.text = "<" + std::to_string(info.vkCode) + ">";
    return key;
}

class WinListener;
thread_local WinListener* current = nullptr;

// Win32 threads: the cross compiler's standard library has no std::thread.
class WinListener final : public KeyboardListener {
public:
    WinListener(HookCallback on_press, HookCallback on_release)
        : on_press_(std::move(on_press)), on_release_(std::move(on_release))
    {
    }
    ~WinListener() override
    {
        stop();
        join();
    }

    void start() override
    {
        if (thread_)
            return;
        installed_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!installed_)
            throw HookError("Der Tastatur-Hook konnte nicht vorbereitet werden.");
        thread_ = CreateThread(nullptr, 0, &WinListener::thread_main, this, 0, nullptr);
        if (!thread_) {
            CloseHandle(installed_);
            installed_ = nullptr;
            throw HookError("Der Tastatur-Hook konnte nicht gestartet werden.");
        }
        WaitForSingleObject(installed_, INFINITE);
        CloseHandle(installed_);
        installed_ = nullptr;
        if (!failure_.empty()) {
            join();
            throw HookError(failure_);
        }
    }

    void stop() override
    {
        stopping_ = true;
        const DWORD id = thread_id_;
        if (id)
            PostThreadMessageW(id, WM_QUIT, 0, 0);
    }

    void join() override
    {
        HANDLE thread = thread_.exchange(nullptr);
        if (thread) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
    }

    std::string error() const override { return {}; }

private:
    static DWORD WINAPI thread_main(void* self)
    {
        static_cast<WinListener*>(self)->run();
        return 0;
    }

    static LRESULT CALLBACK hook_proc(int code, WPARAM message, LPARAM data)
    {
        if (code == HC_ACTION && current) {
            const auto& info = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
            const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
            const HookCallback& callback = down ? current->on_press_ : current->on_release_;
            if (callback && !current->stopping_ && callback(describe(info)) == HookAnswer::Stop) {
                current->stopping_ = true;
                PostQuitMessage(0);
            }
        }
        return CallNextHookEx(nullptr, code, message, data);
    }

    void run()
    {
        current = this;
        MSG message;
        // Makes the thread's message queue exist before anyone posts WM_QUIT to it.
        PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        thread_id_ = GetCurrentThreadId();
        HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, &WinListener::hook_proc, GetModuleHandleW(nullptr), 0);
        if (!hook) {
            failure_ = "Der Tastatur-Hook wurde abgelehnt (Fehler " + std::to_string(GetLastError()) + ").";
            thread_id_ = 0;
            SetEvent(installed_);
            return;
        }
        SetEvent(installed_);
        // A stop that came before the queue existed is seen by the flag.
        while (!stopping_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        UnhookWindowsHookEx(hook);
        thread_id_ = 0;
        current = nullptr;
    }

    HookCallback on_press_;
    HookCallback on_release_;
    std::atomic<HANDLE> thread_{nullptr};
    HANDLE installed_ = nullptr;
    std::string failure_;
    std::atomic<DWORD> thread_id_{0};
    std::atomic<bool> stopping_{false};
};

} // namespace

std::unique_ptr<KeyboardListener> make_keyboard_listener(HookCallback on_press, HookCallback on_release)
{
    return std::make_unique<WinListener>(std::move(on_press), std::move(on_release));
}

bool hook_has_media_keys()
{
    return true;
}

} // namespace lumora::platform
