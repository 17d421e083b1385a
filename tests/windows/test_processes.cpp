// Starting the installer with quoted arguments, the program's own view of its command line and path, and
// the running-program mutex the installer looks for, with real child processes.
#include <gtest/gtest.h>

#include "core/os.h"
#include "core/windows/wide_text.h"
#include "platform/platform.h"
#include "support.h"

namespace lumora::platform {
namespace {

using wintest::ScratchDir;

std::string utf8(const std::wstring& text)
{
    return narrow(text.data(), text.size());
}

std::vector<std::string> nul_list(const std::string& bytes)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
        out.push_back(bytes.substr(start, end - start));
    return out;
}

bool wait_for_file(const std::wstring& path, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 50) {
        if (wintest::file_exists(path))
            return true;
        Sleep(50);
    }
    return false;
}

// The installer is started from a folder with blanks and non-ASCII letters, and every argument reaches it
// exactly: blanks, quotes, backslashes before quotes and at the end, empty ones, letters outside any code
// page.
TEST(Processes, InstallerGetsExactlyTheArgumentsGiven)
{
    ScratchDir dir;
    const std::wstring program = dir.file(L"Lumora Setup \u00fc\u65e5.exe");
    ASSERT_TRUE(CopyFileW(wintest::this_program().c_str(), program.c_str(), FALSE));
    const std::vector<std::string> cases{
        "/VERYSILENT",
        "/LOG=C:\\Users\\Jürgen Groß\\AppData\\Local\\Temp\\Lumora Setup.log",
        "with blank",
        "",
        "say \"hi\"",
        "\"",
        "C:\\dir with blank\\",
        "C:\\trailing\\",
        "back\\\\\"slash",
        "a\\\\b",
        "\\\\server\\share\\",
        "tab\there",
        "\xE6\x97\xA5\xE6\x9C\xAC Grüße \xF0\x9F\x98\x80",
    };
    std::vector<std::string> args{"--child", "args"};
    args.insert(args.end(), cases.begin(), cases.end());
    const std::wstring out = dir.file(L"out");
    const std::vector<std::string> environment{"LUMORA_CHILD_OUT=" + utf8(out),
                                               "LUMORA_CHECK=Grüße \xE6\x97\xA5", "SystemRoot=C:\\windows"};
    std::string error;
    ASSERT_TRUE(start_installer(utf8(program), args, environment, error)) << error;
    ASSERT_TRUE(wait_for_file(out + L".done", 30000)) << "the child wrote nothing";

    std::vector<std::string> expected{utf8(program)};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(nul_list(wintest::read_file(out + L".crt")), expected) << "C runtime";
    EXPECT_EQ(nul_list(wintest::read_file(out + L".shell")), expected) << "CommandLineToArgvW";
    EXPECT_EQ(nul_list(wintest::read_file(out + L".os")), args) << "os::arguments";
    EXPECT_EQ(wintest::read_file(out + L".exe"), utf8(program));
    // The environment is exactly the one given.
    EXPECT_EQ(wintest::read_file(out + L".env"), "Grüße \xE6\x97\xA5");
}

TEST(Processes, MissingInstallerGivesTheSystemsReason)
{
    ScratchDir dir;
    const std::string program = utf8(dir.file(L"fehlt.exe"));
    std::string error;
    EXPECT_FALSE(start_installer(program, {"/VERYSILENT"}, {}, error));
    EXPECT_EQ(error.rfind(program + ": ", 0), 0u) << error;
    EXPECT_GT(error.size(), program.size() + 2) << error;
}

// The installer asks OpenMutex whether the program runs: true while any copy holds the mutex, false once
// the last one has ended.
TEST(Processes, RunningMutexIsSeenByOtherProcessesWhileAHolderLives)
{
    const std::wstring suffix = std::to_wstring(GetCurrentProcessId());
    const std::wstring name = L"LumoraDesktop.Running.test" + suffix;
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, (L"lumora-release-" + suffix).c_str());
    ASSERT_TRUE(release);
    HANDLE children[2];
    for (int i = 0; i < 2; ++i) {
        const std::wstring ready_name = L"lumora-ready-" + suffix + L"-" + std::to_wstring(i);
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
        children[i] = wintest::start_child({L"mutex", name, ready_name, L"lumora-release-" + suffix});
        ASSERT_TRUE(children[i]);
        HANDLE waits[2] = {ready, children[i]};
        // The child signals, or ends early with its failure code.
        ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 30000), WAIT_OBJECT_0) << "child " << i;
        CloseHandle(ready);
    }
    HANDLE seen = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    EXPECT_TRUE(seen);
    if (seen)
        CloseHandle(seen);

    SetEvent(release);
    for (HANDLE child : children)
        EXPECT_EQ(wintest::wait_child(child), 0);
    CloseHandle(release);
    EXPECT_FALSE(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Processes, ProcessProbeAndOwnPath)
{
    EXPECT_EQ(os::executable_path(), utf8(wintest::this_program()));
    EXPECT_TRUE(process_exists(GetCurrentProcessId()));
    EXPECT_FALSE(process_exists(0));
    // A child without its output variable ends at once with code 3.
    HANDLE child = wintest::start_child({L"args"});
    ASSERT_TRUE(child);
    const DWORD pid = GetProcessId(child);
    EXPECT_TRUE(WaitForSingleObject(child, 30000) == WAIT_OBJECT_0);
    EXPECT_FALSE(process_exists(pid));
    EXPECT_EQ(wintest::wait_child(child), 3);
}

} // namespace
} // namespace lumora::platform
