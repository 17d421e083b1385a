#pragma once

// The few facts about the running process and its operating system that the core needs (logging, paths,
// start-up). A POSIX and a Windows variant are chosen by the build; desktop questions belong to the platform
// layer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumora::os {

// True in the Windows variant.
extern const bool IS_WINDOWS;
// "Linux" or "Windows".
extern const char* const NAME;

// Processor architecture as the system reports it (uname's machine on Linux, PROCESSOR_ARCHITECTURE on
// Windows); empty when unknown.
std::string machine_name();
// Absolute path of the running executable (UTF-8).
std::string executable_path();
// The command-line arguments after the program's name. On Windows UTF-8 from the wide command line (argv
// holds them in the ANSI code page, which loses every letter outside it); elsewhere argv's bytes as given.
std::vector<std::string> arguments(int argc, char** argv);

// Whether standard output (fd 1) / standard error (fd 2) is an open stream of this process.
bool has_stdout();
bool has_stderr();
// Points each missing standard stream at the null device, so later printing is dropped silently.
void replace_missing_std_streams();

// The program runs inside a Flatpak sandbox (FLATPAK_ID is set and not empty).
bool in_flatpak();

// Whether the file (not a link's target) belongs to this user; true on Windows, where the user's temporary
// folder is the user's own.
bool owned_by_user(const std::string& path);

// Lowers the calling thread's scheduling priority below the user-interface thread's, for long work in the
// background: on a busy machine the window keeps its turns. On Linux the threads it starts inherit it.
void lower_thread_priority();

// Large blocks (a picture takes tens of megabytes) go back to the system as soon as they are freed, instead
// of staying in the allocator's heap for the next one: an idle tray program holds no capture's memory.
void return_large_blocks_at_once();
// Gives the memory the allocator holds free back to the system; takes milliseconds, so not on the
// user-interface thread.
void release_free_memory();

// A folder only this user can write, for the single-instance lock file (UTF-8 path).
std::string instance_lock_dir();

// An append-only log file shared by several processes. Each append is one whole record; the file is
// rotated into name.1 … name.N under a lock shared with the other processes, before a record would make it
// pass max_bytes. A rotation done by another process is noticed and followed.
class SharedLogFile {
public:
    virtual ~SharedLogFile() = default;
    // False when the record could not be written (the caller falls back to the console).
    virtual bool append(const std::string& record) = 0;
};
// Nullptr (with errno-style text in error) when the file cannot be opened for appending.
std::unique_ptr<SharedLogFile> open_shared_log(const std::string& path, std::uint64_t max_bytes, int backups,
                                               std::string& error);

} // namespace lumora::os
