/*
 * Sends every record through one process-wide core that setup_logging fills once: the level
 * threshold, the process id, the shared rotating log file and whether standard error exists.
 * Logger::log sets the core up on first use, formats the record, hands it to the calling thread's
 * tap if there is one, then appends it to the file and echoes it to the console under the core's
 * mutex. A failed append drops the file for the rest of the process, and the user is told once.
 * Qt's messages and the terminate handler feed the same log, and log_unhandled and run_guarded
 * turn escaped exceptions into critical records.
 */
#include "core/logger.h"
#include "core/os.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QtGlobal>
#include <atomic>
#include <cstdio>
#include <cxxabi.h>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "core/paths.h"

namespace lumora {
namespace {

// State shared by every Logger; lock serialises set-up and every write, and configured is the only
// field read before taking it.
struct LogCore {
    std::mutex lock;
    std::atomic<bool> configured{false};
    LogLevel threshold = LogLevel::Info;
    std::unique_ptr<os::SharedLogFile> file;
    bool console = false;
    bool file_failure_reported = false;
    long long pid = 0;
};

// Each thread has its own pointer, so a LogTap only sees what its own thread logs; it points at
// the tap's forward_ member.
thread_local const std::function<void(const std::string&)>* t_tap = nullptr;

LogCore& core()
{
    // A function-local static, built on first call with thread-safe initialisation, so logging
    // works from any point of the program.
    static LogCore instance;
    return instance;
}

// Tells the user once that the log file is out of reach; the program itself goes on.
void report_file_failure(LogCore& c, const QString& detail)
{
    // Callers hold c.lock, so checking and setting the flag cannot race; the second and later
    // failures are silent.
    if (c.file_failure_reported)
        return;
    c.file_failure_reported = true;
    if (os::has_stderr()) {
        std::string text =
            QStringLiteral("Protokolldatei kann nicht geschrieben werden (%1), Meldungen erscheinen nur "
                           "auf der Konsole.\n")
                .arg(detail)
                .toStdString();
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

void qt_message_handler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // QtCriticalMsg becomes Error and QtFatalMsg Critical, so Qt's level names line up one step
    // lower.
    LogLevel level = LogLevel::Info;
    switch (type) {
    case QtDebugMsg: level = LogLevel::Debug; break;
    case QtInfoMsg: level = LogLevel::Info; break;
    case QtWarningMsg: level = LogLevel::Warning; break;
    case QtCriticalMsg: level = LogLevel::Error; break;
    case QtFatalMsg: level = LogLevel::Critical; break;
    }
    Logger("qt").log(level, message);
}

std::string demangle(const char* name)
{
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, hence std::free as deleter; when status is not 0
    // the mangled name is returned unchanged.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

void terminate_handler()
{
    // There is a current exception only when termination came from one nobody caught; otherwise a
    // generic record is written.
    if (auto failure = std::current_exception())
        log_unhandled(failure);
    else
        Logger().critical(QStringLiteral("Unbehandelter Fehler: Programmabbruch"));
    std::abort();
}

} // namespace

const char* level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Critical: return "CRITICAL";
    }
    // Reached only for a value outside the enum, such as one cast from an integer.
    return "INFO";
}

std::string format_record(const QString& time, long long pid, LogLevel level, const QString& message)
{
    // Example: time T, pid 4711, Warning and "x" give "T - 4711 - WARNING - x\n". The level and
    // the message go in one arg call, so a "%1" inside the message is left as it is.
    return QStringLiteral("%1 - %2 - %3 - %4\n")
        .arg(time)
        .arg(pid)
        .arg(QLatin1String(level_name(level)), message)
        .toStdString();
}

Logger setup_logging(LogLevel level)
{
    LogCore& c = core();
    {
        std::lock_guard<std::mutex> guard(c.lock);
        // A later call returns a logger but leaves the first call's level in force.
        if (c.configured)
            return Logger();
        c.threshold = level;
        c.pid = QCoreApplication::applicationPid();
        c.console = os::has_stderr();
        QString path = paths::log_path();
        std::string error;
        // With no file, records still reach the console when standard error exists; otherwise they
        // are lost.
        c.file = os::open_shared_log(path.toStdString(), LOG_MAX_BYTES, LOG_BACKUPS, error);
        if (!c.file)
            report_file_failure(c, path + QStringLiteral(": ") + QString::fromStdString(error));
        // Last: other threads read the fields above without the lock once they see this.
        c.configured = true;
    }
    // Done after the lock is released: both handlers call Logger::log, which takes the same
    // non-recursive mutex.
    qInstallMessageHandler(qt_message_handler);
    std::set_terminate(terminate_handler);
    return Logger();
}

Logger get_logger(const char* name)
{
    return Logger(name);
}

void Logger::log(LogLevel level, const QString& message) const
{
    LogCore& c = core();
    // Lazy set-up at the Info level; concurrent first calls are serialised by the mutex and the
    // configured check inside it.
    if (!c.configured)
        setup_logging();
    // Levels compare by their numbers: with the Info threshold (20), Debug (10) records are
    // dropped before any formatting cost beyond this.
    if (level < c.threshold)
        return;
    QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
    std::string record = format_record(time, c.pid, level, message);
    // The tap runs before the lock is taken, so forward may log itself; those records then go only
    // to file and console.
    if (const auto* tap = t_tap) {
        t_tap = nullptr; // what the tap itself logs is not forwarded again
        (*tap)(record);
        t_tap = tap;
    }
    std::lock_guard<std::mutex> guard(c.lock);
    // After one failed append the file is released, so later records skip it instead of failing
    // again.
    if (c.file && !c.file->append(record)) {
        c.file.reset();
        report_file_failure(c, paths::log_path());
    }
    if (c.console) {
        std::fwrite(record.data(), 1, record.size(), stderr);
        std::fflush(stderr);
    }
}

LogTap::LogTap(std::function<void(const std::string& record)> forward) : forward_(std::move(forward))
{
    // The destructor sets the pointer back to null, not to an earlier tap, which is why only one
    // tap per thread may live at a time.
    t_tap = &forward_;
}

LogTap::~LogTap()
{
    t_tap = nullptr;
}

void log_unhandled(std::exception_ptr failure)
{
    QString kind = QStringLiteral("unbekannt");
    QString text;
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        kind = QString::fromStdString(demangle(typeid(e).name()));
        text = QString::fromUtf8(e.what());
    } catch (...) {
        // A thrown value not derived from std::exception still gets its type name; its text stays
        // empty. A null failure leaves the kind "unbekannt".
        if (const std::type_info* type = abi::__cxa_current_exception_type())
            kind = QString::fromStdString(demangle(type->name()));
    }
    Logger().critical(QStringLiteral("Unbehandelter Fehler\n%1: %2").arg(kind, text));
}

bool run_guarded(const std::function<void()>& body)
{
    try {
        body();
        return true;
    } catch (...) {
        log_unhandled(std::current_exception());
        return false;
    }
}

} // namespace lumora
