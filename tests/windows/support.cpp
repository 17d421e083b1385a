#include "support.h"

#include <shellapi.h>

#include <atomic>
#include <cstring>

#include "core/windows/wide_text.h"
#include "platform/platform.h"
#include "platform/portable/command_line.h"

namespace lumora::wintest {

namespace {

void remove_tree(const std::wstring& path)
{
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring full = path + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(full);
            else
                DeleteFileW(full.c_str());
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

} // namespace

ScratchDir::ScratchDir()
{
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    path_ = std::wstring(temp) + L"Lumora Prüfung \u00e9\u65e5 " + std::to_wstring(GetCurrentProcessId()) +
            L"-" + std::to_wstring(counter++);
    CreateDirectoryW(path_.c_str(), nullptr);
}

ScratchDir::~ScratchDir()
{
    remove_tree(path_);
}

std::wstring this_program()
{
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
    return std::wstring(buffer, length);
}

std::string read_file(const std::wstring& path)
{
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string bytes;
    char buffer[65536];
    DWORD count = 0;
    while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0)
        bytes.append(buffer, count);
    CloseHandle(file);
    return bytes;
}

bool write_file(const std::wstring& path, const std::string& bytes)
{
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    CloseHandle(file);
    return ok;
}

bool file_exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

HANDLE start_child(const std::vector<std::wstring>& role_and_args, const std::wstring& program)
{
    const std::wstring exe = program.empty() ? this_program() : program;
    std::vector<std::string> all{narrow(exe.data(), exe.size()), "--child"};
    for (const std::wstring& arg : role_and_args)
        all.push_back(narrow(arg.data(), arg.size()));
    std::wstring command_line = widen(platform::windows_command_line(all));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
}

int wait_child(HANDLE process, DWORD timeout_ms)
{
    if (WaitForSingleObject(process, timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(process, 99);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return static_cast<int>(code);
}

std::vector<std::wstring> shell_split(const std::wstring& command_line)
{
    int count = 0;
    wchar_t** parts = CommandLineToArgvW(command_line.c_str(), &count);
    std::vector<std::wstring> out;
    if (!parts)
        return out;
    for (int i = 0; i < count; ++i)
        out.emplace_back(parts[i]);
    LocalFree(parts);
    return out;
}

} // namespace lumora::wintest

namespace lumora::platform {
// Defined by the Qt unit platform/portable/layer_common.cpp in the program; the same title here.
const char* const APP_TITLE = "Lumora Desktop";
} // namespace lumora::platform
