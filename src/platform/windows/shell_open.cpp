// Qt-free: kept compiling with the mingw-w64 cross compiler.
// Opening an address in the default browser through the shell, for runs without a Qt application.
#include <windows.h>

#include <shellapi.h>
#include <string>

#include "core/windows/wide_text.h"
#include "platform/platform.h"

namespace lumora::platform {

bool open_url_with_system(const std::string& url)
{
    HINSTANCE result = ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // Values above 32 mean success.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

} // namespace lumora::platform
