#pragma once

#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

// The program's log: "lumora.log" in the data folder, one record per line
// "{time} - {process id} - {level} - {message}", rotated at 1000000 bytes into ".1" … ".3".
namespace lumora {

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

inline constexpr std::uint64_t LOG_MAX_BYTES = 1000000;
inline constexpr int LOG_BACKUPS = 3;

// A named logger. Every named logger writes through the one set-up; the name does not appear in the line.
class Logger {
public:
    explicit Logger(const char* name = "lumora") : name_(name) {}
    void log(LogLevel level, const QString& message) const;
    void debug(const QString& message) const { log(LogLevel::Debug, message); }
    void info(const QString& message) const { log(LogLevel::Info, message); }
    void warning(const QString& message) const { log(LogLevel::Warning, message); }
    void error(const QString& message) const { log(LogLevel::Error, message); }
    void critical(const QString& message) const { log(LogLevel::Critical, message); }
    const char* name() const { return name_; }

private:
    const char* name_;
};

// While a tap lives, every record its thread logs (at the level in force) is also handed to forward, with
// its line break: the running instance passes the records of the work it does for a command on to that
// command's error stream. One tap per thread at a time.
class LogTap {
public:
    explicit LogTap(std::function<void(const std::string& record)> forward);
    ~LogTap();
    LogTap(const LogTap&) = delete;
    LogTap& operator=(const LogTap&) = delete;

private:
    std::function<void(const std::string&)> forward_;
};

// Sets up the file and console handlers, routes Qt's messages into the log and installs the last-resort
// handler for failures nobody caught. Only the first call in a process configures anything.
Logger setup_logging(LogLevel level = LogLevel::Info);
Logger get_logger(const char* name);

// One formatted record, with its line break.
std::string format_record(const QString& time, long long pid, LogLevel level, const QString& message);
const char* level_name(LogLevel level);

// Logs the failure at the critical level as "Unbehandelter Fehler" with its kind and text.
void log_unhandled(std::exception_ptr failure);
// Runs a thread body or handler; a failure that escapes it is logged as unhandled and the caller goes on.
// Returns false when the body failed.
bool run_guarded(const std::function<void()>& body);

} // namespace lumora
