// Preloaded into a child process (LD_PRELOAD): records every file created under $OPEN_RECORDER_DIR with the
// permission bits it was created with, one line "mode path" in $OPEN_RECORDER_LOG (an unnamed O_TMPFILE
// file under the name of its folder). A file that is created
// readable by others and tightened later shows here, however short the moment.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);

// Appends one "mode path" line for a call that creates a file under the watched folder. Nothing is
// logged when either variable is unset, the path is null, or neither O_CREAT nor O_TMPFILE is set.
// The folder test is a plain prefix compare, so "/tmp/a" also matches "/tmp/ab/x".
void record(const char* path, int flags, mode_t mode)
{
    const char* dir = std::getenv("OPEN_RECORDER_DIR");
    const char* log = std::getenv("OPEN_RECORDER_LOG");
    if (!dir || !log || !path || !(flags & (O_CREAT | __O_TMPFILE)) ||
        std::strncmp(path, dir, std::strlen(dir)) != 0)
        return;
    // The next open is looked up once and called directly. Calling this library's open instead
    // would re-enter record, and with the log under the watched folder it would recurse without
    // end.
    static OpenFn real_open = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
    // O_APPEND puts lines from several processes at the end of the log instead of over each other.
    // O_CLOEXEC keeps the log descriptor out of programs the child starts.
    const int fd = real_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char line[4200];
    // Only the permission bits are kept and printed in octal, so open(p, O_CREAT, 0644) logs "644
    // p".
    const int length = std::snprintf(line, sizeof line, "%o %s\n", static_cast<unsigned>(mode & 07777), path);
    // The negation and cast silence the unused-result warning, so a short or failed write goes
    // unnoticed.
    if (length > 0)
        (void)!write(fd, line, static_cast<size_t>(length));
    close(fd);
}

// The mode argument exists only when O_CREAT or O_TMPFILE is set, and reading it otherwise would
// take a value the caller never passed, so 0 stands in. It is read as int because a mode_t
// variadic argument is promoted.
mode_t mode_argument(int flags, va_list args)
{
    return (flags & (O_CREAT | __O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

} // namespace

extern "C" {

// Defines a replacement with the variadic libc signature. It takes the mode first, records the
// call, then forwards path, flags and mode to the next definition of the same name, which each
// function resolves on its first call.
#define RECORDING_OPEN(name)                                                                                 \
    int name(const char* path, int flags, ...)                                                               \
    {                                                                                                        \
        va_list args;                                                                                        \
        va_start(args, flags);                                                                               \
        const mode_t mode = mode_argument(flags, args);                                                      \
        va_end(args);                                                                                        \
        record(path, flags, mode);                                                                           \
        static OpenFn real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, #name));                              \
        return real(path, flags, mode);                                                                      \
    }

// The same for the directory-relative forms. Only the path text is compared, so a relative path
// given with a dirfd is logged only if that text itself starts with the folder.
#define RECORDING_OPENAT(name)                                                                               \
    int name(int dirfd, const char* path, int flags, ...)                                                    \
    {                                                                                                        \
        va_list args;                                                                                        \
        va_start(args, flags);                                                                               \
        const mode_t mode = mode_argument(flags, args);                                                      \
        va_end(args);                                                                                        \
        record(path, flags, mode);                                                                           \
        static OpenAtFn real = reinterpret_cast<OpenAtFn>(dlsym(RTLD_NEXT, #name));                          \
        return real(dirfd, path, flags, mode);                                                               \
    }

// Both the plain and the 64 names are replaced, since a program may call either.
RECORDING_OPEN(open)
RECORDING_OPEN(open64)
RECORDING_OPENAT(openat)
RECORDING_OPENAT(openat64)

int creat(const char* path, mode_t mode)
{
    // Routing creat through this library's open records it as well, with the flags creat stands
    // for.
    return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}
int creat64(const char* path, mode_t mode)
{
    return open64(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}
}
