// Qt-free: kept compiling with the mingw-w64 cross compiler.
#include <windows.h>

#include <string>

#include "core/os.h"
#include "core/windows/wide_text.h"

namespace lumora::os {
namespace {

// Windows cannot rename an open file, so every record opens, locks, writes and closes the file; a
// separate lock file serialises rotation between processes.
class WinSharedLog final : public SharedLogFile {
public:
    // Only the widened path and the limits are kept; no handle stays open between records.
    WinSharedLog(std::string path, std::uint64_t max_bytes, int backups)
        : path_(widen(path)), max_bytes_(max_bytes), backups_(backups)
    {
    }

    bool append(const std::string& record) override
    {
        // Every record opens the shared lock file again. The one-byte exclusive lock taken on it
        // spans the size check, the rotation and the write together, so another process cannot
        // rotate between them.
        HANDLE lock = CreateFileW((path_ + L".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (lock == INVALID_HANDLE_VALUE)
            return false;
        OVERLAPPED ov{};
        LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov);
        bool ok = false;
        WIN32_FILE_ATTRIBUTE_DATA attrs{};
        if (GetFileAttributesExW(path_.c_str(), GetFileExInfoStandard, &attrs)) {
            std::uint64_t size = (static_cast<std::uint64_t>(attrs.nFileSizeHigh) << 32) | attrs.nFileSizeLow;
            // Rotation happens before the write that would cross the limit, and never for an empty
            // file, so one record larger than max_bytes still lands in a file by itself. Example:
            // max 1000, size 900, record 150 gives a rotation and then a write into a new file.
            if (size > 0 && size + record.size() > max_bytes_)
                rotate();
        }
        // OPEN_ALWAYS creates the file again after rotate moved it away. FILE_APPEND_DATA puts
        // each write at the current end, even when another process appended in the meantime.
        HANDLE file = CreateFileW(path_.c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            // A short write counts as failure, just like a failed call.
            ok = WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr) &&
                 written == record.size();
            CloseHandle(file);
        }
        UnlockFileEx(lock, 0, 1, 0, &ov);
        CloseHandle(lock);
        return ok;
    }

private:
    void rotate() const
    {
        // Number 0 is the live file itself; n of 1 or more names the backups path.1, path.2 and so
        // on.
        auto name = [this](int n) { return n == 0 ? path_ : path_ + L"." + std::to_wstring(n); };
        // The oldest backup is deleted first; then each file moves one number up, from the highest
        // down so that nothing is overwritten before it has moved. With backups 2: path.2 is
        // deleted, path.1 becomes path.2, path becomes path.1. With backups 0 the loop is empty
        // and the deletion removes the live file.
        DeleteFileW(name(backups_).c_str());
        for (int n = backups_ - 1; n >= 0; --n)
            MoveFileExW(name(n).c_str(), name(n + 1).c_str(), MOVEFILE_REPLACE_EXISTING);
    }

    std::wstring path_;
    std::uint64_t max_bytes_;
    int backups_;
};

} // namespace

std::unique_ptr<SharedLogFile> open_shared_log(const std::string& path, std::uint64_t max_bytes, int backups,
                                               std::string& error)
{
    // The file is opened once and closed at once, so that a path that cannot be opened for
    // appending fails here with the Win32 error code rather than at the first record.
    HANDLE file = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "Fehlercode " + std::to_string(GetLastError());
        return nullptr;
    }
    CloseHandle(file);
    return std::make_unique<WinSharedLog>(path, max_bytes, backups);
}

} // namespace lumora::os
