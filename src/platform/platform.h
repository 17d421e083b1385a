#pragma once

// The platform layer: one set of names, a Linux and a Windows variant chosen by the build.
// Code outside src/platform never asks which system it runs on.

#include <cstdint>
#include <memory>
#include <string>

namespace lumora::platform {

// True in the Windows variant.
extern const bool IS_WINDOWS;
// "Linux" or "Windows".
extern const char* const NAME;

// Processor architecture as the system reports it (uname's machine on Linux, PROCESSOR_ARCHITECTURE on
// Windows); empty when unknown.
std::string machine_name();
// Absolute path of the running executable (UTF-8).
std::string executable_path();

// Whether standard output (fd 1) / standard error (fd 2) is an open stream of this process.
bool has_stdout();
bool has_stderr();
// Points each missing standard stream at the null device, so later printing is dropped silently.
void replace_missing_std_streams();

// A folder only this user can write, for the single-instance lock file (UTF-8 path).
std::string instance_lock_dir();

// The operating system's credential store (Secret Service on Linux, Credential Manager on Windows): one
// secret per service and user name, found by other tools under the attributes "service" and "username".
// Each returns false with a description in error (never the secret) when the store cannot be used.
bool credential_store(const std::string& service, const std::string& user, const std::string& secret,
                      std::string& error);
// True with an empty secret when the store has no such entry.
bool credential_lookup(const std::string& service, const std::string& user, std::string& secret,
                       std::string& error);
bool credential_delete(const std::string& service, const std::string& user, std::string& error);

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

} // namespace lumora::platform
