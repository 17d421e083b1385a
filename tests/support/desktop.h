#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "support/test_env.h"

// Private desktop pieces for one test: a D-Bus bus and an X server of its own (so parallel tests never
// share a clipboard or a bus name), D-Bus doubles, fake programs on a test PATH, and the log's new lines.
namespace lumora::test {

// A private session bus without service activation; DBUS_SESSION_BUS_ADDRESS points at it while the
// object lives.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    bool ok() const { return !address_.isEmpty(); }
    QString address() const { return address_; }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    ScopedEnv env_;
};

// A private Xvfb; DISPLAY points at it while the object lives.
class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();
    bool ok() const { return !display_.isEmpty(); }
    QString display() const { return display_; }

private:
    QProcess server_;
    QString display_;
    ScopedEnv env_;
};

// tests/doubles/dbus_double on the current session bus, owning names and recording calls.
class BusDouble {
public:
    explicit BusDouble(const QStringList& names, int fail_first = 0);
    ~BusDouble();
    bool ok() const { return ready_; }
    // The recorded calls, one line each: "{member} {signature} {typed args joined by |}".
    QStringList calls() const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    bool ready_ = false;
};

// A folder to use as PATH: fake programs (tests/doubles/fake_program under the given names) and links to
// real programs found on the original PATH. Fakes record into record_dir().
class TestPath {
public:
    TestPath();
    void add_fake(const QString& name);
    // Links the real program into the folder; false when it is not installed.
    bool add_real(const QString& name);
    QString bin() const { return dir_.filePath(QStringLiteral("bin")); }
    QString record_dir() const { return dir_.filePath(QStringLiteral("records")); }
    // The records written so far by the fake named name, oldest first; each a list of "key=value" lines.
    std::vector<QStringList> records(const QString& name) const;
    // Waits up to timeout_ms for count records of name.
    std::vector<QStringList> wait_for_records(const QString& name, size_t count = 1,
                                              int timeout_ms = 5000) const;

private:
    QTemporaryDir dir_;
    QString original_path_;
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

} // namespace lumora::test
