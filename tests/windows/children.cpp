// The child roles the tests start this program in.
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "core/os.h"
#include "core/windows/wide_text.h"
#include "platform/platform.h"
#include "support.h"

namespace lumora::wintest {

namespace {

std::string utf8(const std::wstring& text)
{
    return narrow(text.data(), text.size());
}

// Writes what this process got: its arguments as the C runtime parsed them (OUT.crt) and as
// CommandLineToArgvW parses them (OUT.shell) and as os::arguments gives them to the program (OUT.os), each
// ended by a NUL; os::executable_path (OUT.exe), the variable LUMORA_CHECK (OUT.env), and OUT.done last.
// OUT comes in the environment variable LUMORA_CHILD_OUT.
int child_args()
{
    wchar_t out[4096];
    const DWORD length = GetEnvironmentVariableW(L"LUMORA_CHILD_OUT", out, 4096);
    if (length == 0 || length >= 4096)
        return 3;
    const std::wstring base(out, length);
    std::string crt;
    for (int i = 0; i < __argc; ++i)
        crt += utf8(__wargv[i]) + '\0';
    std::string shell;
    for (const std::wstring& arg : shell_split(GetCommandLineW()))
        shell += utf8(arg) + '\0';
    wchar_t check[4096];
    const DWORD check_length = GetEnvironmentVariableW(L"LUMORA_CHECK", check, 4096);
    std::string program_args;
    for (const std::string& arg : os::arguments(__argc, __argv))
        program_args += arg + '\0';
    const bool ok = write_file(base + L".crt", crt) && write_file(base + L".shell", shell) &&
                    write_file(base + L".os", program_args) &&
                    write_file(base + L".exe", os::executable_path()) &&
                    write_file(base + L".env", utf8(std::wstring(check, check_length))) &&
                    write_file(base + L".done", "");
    return ok ? 0 : 4;
}

// log PATH ID COUNT MAX_BYTES: appends COUNT records "ID n <filler>\n" to the shared log.
int child_log(int argc, wchar_t** argv)
{
    if (argc != 5)
        return 3;
    std::string error;
    auto log = os::open_shared_log(utf8(argv[1]), std::wcstoull(argv[4], nullptr, 10), 3, error);
    if (!log)
        return 4;
    const std::string id = utf8(argv[2]);
    const int count = std::wcstol(argv[3], nullptr, 10);
    for (int i = 0; i < count; ++i) {
        const std::string record = id + " " + std::to_string(i) + " " + std::string(40 + i % 23, 'x') + "\n";
        if (!log->append(record))
            return 5;
    }
    return 0;
}

// mutex NAME READY RELEASE: holds the named mutex, signals the event READY and waits for RELEASE.
int child_mutex(int argc, wchar_t** argv)
{
    if (argc != 4)
        return 3;
    std::string error;
    if (!platform::hold_named_mutex(utf8(argv[1]), error))
        return 4;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
    if (!ready || !release)
        return 5;
    SetEvent(ready);
    return WaitForSingleObject(release, 60000) == WAIT_OBJECT_0 ? 0 : 6;
}

} // namespace

int run_child(int argc, wchar_t** argv)
{
    const std::wstring role = argv[0];
    if (role == L"args")
        return child_args();
    if (role == L"log")
        return child_log(argc, argv);
    if (role == L"mutex")
        return child_mutex(argc, argv);
    return 2;
}

} // namespace lumora::wintest
