#include "core/os.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace lumora::os {

const bool IS_WINDOWS = false;
const char* const NAME = "Linux";

std::string machine_name()
{
    struct utsname info {};
    if (uname(&info) != 0)
        return {};
    return info.machine;
}

void lower_thread_priority()
{
#ifdef SYS_gettid
    // On Linux the nice value belongs to the thread; threads started from it inherit it.
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (errno == 0)
        setpriority(PRIO_PROCESS, thread, std::min(current + 5, 19));
#endif
}

void return_large_blocks_at_once()
{
#ifdef __GLIBC__
    // A fixed threshold also ends glibc's raising of it to the size of the last large block freed.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

void release_free_memory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

bool owned_by_user(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && st.st_uid == geteuid();
}

bool in_flatpak()
{
    const char* id = std::getenv("FLATPAK_ID");
    return id && *id;
}

std::string executable_path()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::vector<std::string> arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

namespace {
bool private_dir(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
} // namespace

std::string instance_lock_dir()
{
    // The runtime folder is per user and private. Without one, a folder of our own in the shared temporary
    // folder, named after the user id and checked to be ours, so no other user can hold or fake our lock.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && private_dir(runtime))
        return runtime;
    const char* tmp = std::getenv("TMPDIR");
    std::string dir =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/lumora-desktop-" + std::to_string(geteuid());
    mkdir(dir.c_str(), 0700);
    if (private_dir(dir))
        return dir;
    return {};
}

namespace {
bool fd_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}
} // namespace

bool has_stdout()
{
    return fd_open(STDOUT_FILENO);
}

bool has_stderr()
{
    return fd_open(STDERR_FILENO);
}

void replace_missing_std_streams()
{
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (fd_open(fd))
            continue;
        int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd < 0)
            continue;
        if (null_fd != fd) {
            dup2(null_fd, fd); // dup2 clears close-on-exec on the new descriptor
            close(null_fd);
        } else {
            fcntl(fd, F_SETFD, 0);
        }
    }
}

} // namespace lumora::os
