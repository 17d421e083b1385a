// Qt-free: kept compiling with the mingw-w64 cross compiler.
// Opening an address in the default browser through the shell, for runs without a Qt application.
#include <windows.h>

#include <shellapi.h>
#include <string>

#include "platform/platform.h"

namespace lumora::platform {

bool open_url_with_system(const std::string& url)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, url.data(), static_cast<int>(url.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, url.data(), static_cast<int>(url.size()), wide.data(), n);
    HINSTANCE result = ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // Values above 32 mean success.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

} // namespace lumora::platform
