// Qt-free: kept compiling with the mingw-w64 cross compiler.
// The registry entries of this user for autostart and Explorer's context menu.
#include "platform/windows/user_registry.h"

#include <windows.h>

#include "core/windows/wide_text.h"
#include "platform/platform.h"

namespace lumora::platform::user_registry {

namespace {

// Closes the key when it goes.
class Key {
public:
    // key_ starts out null, so a Key whose open call never filled it closes nothing when it goes.
    ~Key()
    {
        if (key_)
            RegCloseKey(key_);
    }
    // out() hands the slot to RegCreateKeyExW or RegOpenKeyExW. get() then passes the handle on
    // while Key keeps owning it.
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

bool set_string(HKEY key, const wchar_t* name, const std::string& value, std::string& error)
{
    const std::wstring wide = widen(value);
    // The byte count includes the terminating NUL that REG_SZ expects: "abc" widens to 3 wchar_t,
    // so (3 + 1) * 2 = 8 bytes are stored.
    const LONG status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                                       static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) {
        error = error_text(status);
        return false;
    }
    return true;
}

// run_value, set_run_value and delete_run_value all name the entry this way, so all three touch
// the same value under RUN_KEY.
std::wstring value_name()
{
    return widen(APP_TITLE);
}

} // namespace

std::string error_text(long code)
{
    // Registry calls report failures as a LONG status, which system_error_text takes as a DWORD.
    return system_error_text(static_cast<DWORD>(code));
}

std::optional<std::string> run_value()
{
    // RegGetValue ends the text with its NUL even when the stored value lacks one.
    DWORD size = 0;
    const std::wstring key = widen(RUN_KEY);
    const std::wstring name = value_name();
    // This first call passes no buffer, so it only reports the value's size in bytes.
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // Leaves room for one wchar_t beyond the reported size. For example, 10 bytes give 6 wide
    // characters. If the value grows between the two calls, the second call fails and none is
    // returned.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    // size must be reset to the buffer's capacity in bytes, because RegGetValueW reads it as the
    // space available and overwrites it with the count written.
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, text.data(),
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    // Cuts at the first NUL, which drops the buffer's trailing zeros and anything after an
    // embedded NUL.
    text.resize(wcslen(text.c_str()));
    return narrow(text.data(), text.size());
}

bool run_value_present()
{
    return run_value().has_value();
}

bool set_run_value(const std::string& command, std::string& error)
{
    Key key;
    // RegCreateKeyExW opens RUN_KEY when it exists and creates it otherwise. KEY_SET_VALUE is all
    // that set_string needs.
    const LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, widen(RUN_KEY).c_str(), 0, nullptr, 0,
                                        KEY_SET_VALUE, nullptr, key.out(), nullptr);
    if (status != ERROR_SUCCESS) {
        error = error_text(status);
        return false;
    }
    return set_string(key.get(), value_name().c_str(), command, error);
}

bool delete_run_value(std::string& error)
{
    Key key;
    LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, widen(RUN_KEY).c_str(), 0, KEY_SET_VALUE, key.out());
    // No Run key means no value, which is already the state this call wants.
    if (status == ERROR_FILE_NOT_FOUND)
        return true;
    if (status == ERROR_SUCCESS) {
        status = RegDeleteValueW(key.get(), value_name().c_str());
        // ERROR_FILE_NOT_FOUND from the delete means the value was already gone.
        if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND)
            return true;
    }
    // Reached after an open error other than not-found, or after a failed delete. status holds the
    // code of whichever call failed.
    error = error_text(status);
    return false;
}

bool menu_present()
{
    Key key;
    // Probes the command subkey rather than MENU_KEY, so a menu whose command was never written
    // reads as absent.
    return RegOpenKeyExW(HKEY_CURRENT_USER, widen(std::string(MENU_KEY) + "\\command").c_str(), 0, KEY_READ,
                         key.out()) == ERROR_SUCCESS;
}

bool set_menu(const std::string& verb, const std::string& icon, const std::string& command,
              std::string& error)
{
    Key menu;
    LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, widen(MENU_KEY).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, menu.out(), nullptr);
    if (status != ERROR_SUCCESS) {
        error = error_text(status);
        return false;
    }
    // Stops at the first value that fails, with that value's cause in error. MENU_KEY then keeps
    // the values already set.
    if (!set_string(menu.get(), L"MUIVerb", verb, error) || !set_string(menu.get(), L"Icon", icon, error) ||
        !set_string(menu.get(), L"MultiSelectModel", "Player", error))
        return false;
    Key sub;
    status =
        RegCreateKeyExW(menu.get(), L"command", 0, nullptr, 0, KEY_SET_VALUE, nullptr, sub.out(), nullptr);
    if (status != ERROR_SUCCESS) {
        error = error_text(status);
        return false;
    }
    // A null name sets the key's default value, which is where the command line goes.
    return set_string(sub.get(), nullptr, command, error);
}

void delete_menu()
{
    // The subkey goes first because RegDeleteKeyW cannot delete a key that still has subkeys.
    RegDeleteKeyW(HKEY_CURRENT_USER, widen(std::string(MENU_KEY) + "\\command").c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, widen(MENU_KEY).c_str());
}

} // namespace lumora::platform::user_registry
