#pragma once

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "support/test_env.h"

// Private desktop pieces for one test: a D-Bus bus and an X server of its own (so parallel tests never
// share a clipboard or a bus name), D-Bus doubles, fake programs on a test PATH, and the log's new lines.
// Every daemon is a child of the test, stopped by its pid.
namespace lumora::test {

// Stops a child process (TERM, then KILL) and reaps it.
void stop_process(QProcess& process);
// The first line a process writes to standard output, trimmed; empty when it ends or timeout_ms passes first.
QString first_line(QProcess& process, int timeout_ms = 10000);

// A child process that is stopped and reaped when the object goes.
class Child {
public:
    // Drop: standard error is appended to the file $CHILD_STDERR names (for looking into a daemon that
    // misbehaves), or dropped; Forward: it goes to the test's standard error.
    enum class Errors { Drop, Forward };
    Child() = default;
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool start(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
               Errors errors = Errors::Drop);
    void stop() { stop_process(process_); }
    QProcess& process() { return process_; }

private:
    QProcess process_;
};

// Whether a private server becomes this process's own while the object lives (DBUS_SESSION_BUS_ADDRESS or
// DISPLAY point at it), or is only handed to children by address.
enum class Scope { Process, AddressOnly };

// A private session bus without service activation: every service on it is a child of the test.
class PrivateBus {
public:
    explicit PrivateBus(Scope scope = Scope::Process);
    bool ok() const { return !address_.isEmpty(); }
    QString address() const { return address_; }

private:
    QTemporaryDir dir_;
    Child daemon_;
    QString address_;
    ScopedEnv env_;
};

// A private Xvfb with one screen of the given size.
class PrivateDisplay {
public:
    explicit PrivateDisplay(QSize size = QSize(320, 240), Scope scope = Scope::Process);
    bool ok() const { return !display_.isEmpty(); }
    QString display() const { return display_; }

private:
    Child server_;
    QString display_;
    ScopedEnv env_;
};

// A test double on the current bus that appends one line per call to a record file and prints "ready" once
// it owns its names.
class RecordingDouble {
public:
    bool ok() const { return ready_; }
    // The recorded calls, oldest first.
    QStringList calls() const;

protected:
    RecordingDouble() = default;
    // Starts program with args and "--record FILE".
    void start(const QString& program, QStringList args, const QProcessEnvironment& env,
               Child::Errors errors = Child::Errors::Drop);
    // A folder of the double's own.
    QString folder() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    Child process_;
    bool ready_ = false;
};

// tests/doubles/dbus_double, owning names and recording calls as "{member} {signature} {typed args joined
// by |}".
class BusDouble : public RecordingDouble {
public:
    explicit BusDouble(const QStringList& names, int fail_first = 0);
};

// A folder to use as PATH: fake programs (tests/doubles/fake_program, or another fake, under the given
// names) and links to real programs found on the original PATH. Fakes record into record_dir().
class TestPath {
public:
    TestPath();
    // Makes bin() the whole PATH and record_dir() the fakes' FAKE_RECORD_DIR while the object lives.
    void set_env();
    // Links fake (tests/doubles/fake_program when empty) into the folder as name.
    void add_fake(const QString& name, const QString& fake = {});
    // Links the real program into the folder; false when it is not installed.
    bool add_real(const QString& name);
    QString bin() const { return dir_.filePath(QStringLiteral("bin")); }
    QString record_dir() const { return dir_.filePath(QStringLiteral("records")); }
    // The records written so far by the fake_program named name, oldest first; each a list of "key=value"
    // lines.
    std::vector<QStringList> records(const QString& name) const;
    // Waits up to timeout_ms for count records of name.
    std::vector<QStringList> wait_for_records(const QString& name, size_t count = 1,
                                              int timeout_ms = 5000) const;
    // The argument lines of a fake that appends one line per run to {name}.args (fake_screenshot_tool).
    QStringList runs(const QString& name) const;

private:
    QTemporaryDir dir_;
    QString original_path_;
    ScopedEnv env_;
};

// Values of key in a record ("arg" gives every argument in order).
QStringList record_values(const QStringList& record, const QString& key);
// The value of variable name in a record's environment, or a null string when absent.
QString record_env(const QStringList& record, const QString& name);

// The lines the program's log gained since construction.
class LogCapture {
public:
    LogCapture();
    QString text() const;

private:
    qint64 start_;
};

// Waits up to timeout_ms, processing events, until condition holds; returns whether it did.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 5000);

// The picture the X clipboard serves as image/png, read by xclip as another program reads it (null when there
// is none); on display, or the current DISPLAY when it is empty.
QImage clipboard_png(const QString& display = {});

} // namespace lumora::test
