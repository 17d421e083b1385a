// Qt-free: kept compiling with the mingw-w64 cross compiler.
#include <cstdio>
#include <cstdlib>
#include <io.h>
#include <malloc.h>
#include <windows.h>

#include <shellapi.h>

#include "core/os.h"
#include "core/windows/wide_text.h"

namespace lumora::os {

const bool IS_WINDOWS = true;
const char* const NAME = "Windows";

void lower_thread_priority()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

void return_large_blocks_at_once() {}

void release_free_memory()
{
    _heapmin();
}

std::string machine_name()
{
    const char* arch = std::getenv("PROCESSOR_ARCHITECTURE");
    return arch ? arch : "";
}

bool owned_by_user(const std::string&)
{
    return true;
}

bool in_flatpak()
{
    const char* id = std::getenv("FLATPAK_ID");
    return id && *id;
}

std::string executable_path()
{
    wchar_t buf[32768];
    return narrow(buf, GetModuleFileNameW(nullptr, buf, 32768));
}

std::vector<std::string> arguments(int, char**)
{
    // Split as Qt splits it on Windows, so both readers of the command line agree.
    int count = 0;
    wchar_t** parts = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    if (!parts)
        return out;
    for (int i = 1; i < count; ++i)
        out.push_back(narrow(parts[i], wcslen(parts[i])));
    LocalFree(parts);
    return out;
}

std::string instance_lock_dir()
{
    // The temporary folder lies inside the user's profile on Windows.
    wchar_t buf[MAX_PATH + 1];
    return narrow(buf, GetTempPathW(MAX_PATH + 1, buf));
}

namespace {
bool handle_open(DWORD which)
{
    HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}
} // namespace

bool has_stdout()
{
    return handle_open(STD_OUTPUT_HANDLE) && _fileno(stdout) >= 0;
}

bool has_stderr()
{
    return handle_open(STD_ERROR_HANDLE) && _fileno(stderr) >= 0;
}

void replace_missing_std_streams()
{
    // The windowed build has no console: printing must be dropped, not fail.
    if (!has_stdout())
        std::freopen("NUL", "w", stdout);
    if (!has_stderr())
        std::freopen("NUL", "w", stderr);
}

} // namespace lumora::os
