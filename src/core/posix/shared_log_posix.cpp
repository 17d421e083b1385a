#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os.h"

namespace lumora::os {
namespace {

// Opens the log for appending on a descriptor above the standard ones: when standard output or error is
// closed at start, the log must not take its number, or printed lines would go into the log.
int open_log(const std::string& path)
{
    // The log names upload links and accounts: the owner's only, also when an older one was readable.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    struct stat info {};
    if (fd >= 0 && fstat(fd, &info) == 0 && info.st_uid == geteuid() && (info.st_mode & 077) != 0)
        fchmod(fd, 0600);
    if (fd >= 0 && fd <= STDERR_FILENO) {
        int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
        fd = high;
    }
    return fd;
}

class PosixSharedLog final : public SharedLogFile {
public:
    PosixSharedLog(std::string path, std::uint64_t max_bytes, int backups, int fd)
        : path_(std::move(path)), max_bytes_(max_bytes), backups_(backups), fd_(fd)
    {
    }
    ~PosixSharedLog() override
    {
        if (fd_ >= 0)
            close(fd_);
    }

    bool append(const std::string& record) override
    {
        if (fd_ < 0 && !reopen())
            return false;
        // The lock is on the descriptor's file; after a rotation by another process that is the old file,
        // so follow the name first and lock what the name points at.
        bool locked = false;
        for (int attempt = 0; attempt < 3 && !locked; ++attempt) {
            if (flock(fd_, LOCK_EX) != 0)
                return false;
            locked = points_at_path();
            if (!locked) {
                flock(fd_, LOCK_UN);
                if (!reopen())
                    return false;
            }
        }
        if (!locked)
            return false; // the name keeps changing under us: never write without the lock
        struct stat st {};
        if (fstat(fd_, &st) == 0 && st.st_size > 0 &&
            static_cast<std::uint64_t>(st.st_size) + record.size() > max_bytes_) {
            rotate();
            flock(fd_, LOCK_UN);
            if (!reopen() || flock(fd_, LOCK_EX) != 0)
                return false;
        }
        bool ok = write_all(record);
        flock(fd_, LOCK_UN);
        return ok;
    }

private:
    bool points_at_path() const
    {
        struct stat by_fd {
        }, by_name{};
        if (fstat(fd_, &by_fd) != 0 || stat(path_.c_str(), &by_name) != 0)
            return false;
        return by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino;
    }

    bool reopen()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = open_log(path_);
        return fd_ >= 0;
    }

    void rotate() const
    {
        auto name = [this](int n) { return n == 0 ? path_ : path_ + "." + std::to_string(n); };
        std::remove(name(backups_).c_str());
        for (int n = backups_ - 1; n >= 0; --n)
            std::rename(name(n).c_str(), name(n + 1).c_str());
    }

    bool write_all(const std::string& data) const
    {
        const char* p = data.data();
        size_t left = data.size();
        while (left > 0) {
            ssize_t n = write(fd_, p, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        return true;
    }

    std::string path_;
    std::uint64_t max_bytes_;
    int backups_;
    int fd_;
};

} // namespace

std::unique_ptr<SharedLogFile> open_shared_log(const std::string& path, std::uint64_t max_bytes, int backups,
                                               std::string& error)
{
    int fd = open_log(path);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<PosixSharedLog>(path, max_bytes, backups, fd);
}

} // namespace lumora::os
