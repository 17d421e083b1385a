// Qt-free: kept compiling with the mingw-w64 cross compiler.
// The running-program mutex the installer looks for, starting the installer, and the process probe.
#include <windows.h>

#include <string>
#include <vector>

#include "core/windows/wide_text.h"
#include "platform/platform.h"
#include "platform/portable/command_line.h"

namespace lumora::platform {

bool process_exists(std::int64_t pid)
{
    if (pid <= 0)
        return false;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

bool hold_named_mutex(const std::string& name, std::string& error)
{
    // The handle is never closed: the mutex lives exactly as long as the process.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, widen(name).c_str());
    if (!mutex) {
        error = system_error_text(GetLastError());
        return false;
    }
    return true;
}

bool start_installer(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment, std::string& error)
{
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::wstring command_line = widen(windows_command_line(all));
    // A block of "NAME=value\0" entries ended by one more "\0".
    std::wstring block;
    for (const std::string& entry : environment) {
        block += widen(entry);
        block += L'\0';
    }
    block += L'\0';
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const DWORD flags = CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT;
    if (!CreateProcessW(widen(program).c_str(), command_line.data(), nullptr, nullptr, FALSE, flags,
                        block.data(), nullptr, &startup, &info)) {
        error = program + ": " + system_error_text(GetLastError());
        return false;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

} // namespace lumora::platform
