// Helpers of the Win32 tests: a scratch folder, files as UTF-8, and this test program started again as a
// child process in one of the roles main() knows ("--child NAME ...").
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace lumora::wintest {

// A fresh folder of this test under the temporary folder, with blanks and non-ASCII letters in its name.
// Removed with everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::wstring& path() const { return path_; }
    std::wstring file(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

std::wstring this_program();
std::string read_file(const std::wstring& path);
bool write_file(const std::wstring& path, const std::string& bytes);
bool file_exists(const std::wstring& path);

// Starts this program (or program, when given) with "--child role args..." quoted by CreateProcess's rules.
// The caller owns the returned handle (nullptr when it did not start).
HANDLE start_child(const std::vector<std::wstring>& role_and_args, const std::wstring& program = {});
// Waits up to timeout_ms; the exit code, or -1 on time-out (the child is then ended).
int wait_child(HANDLE process, DWORD timeout_ms = 30000);

// The arguments of a command line as the C runtime's parser and as the shell's CommandLineToArgvW see them.
std::vector<std::wstring> shell_split(const std::wstring& command_line);

// Runs a child role; the process's exit code.
int run_child(int argc, wchar_t** argv);

} // namespace lumora::wintest
