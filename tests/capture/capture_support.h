#pragma once

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "support/test_env.h"

// Desktop pieces of the capture tests, each a child process of the test that is stopped by its pid: X
// servers, a window manager, a private bus, KWin, the screenshot service doubles, and the capture probe.
namespace lumora::test {

// A child process that is stopped (TERM, then KILL) and reaped when the object goes.
class Child {
public:
    Child() = default;
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool start(const QString& program, const QStringList& args, const QProcessEnvironment& env);
    void stop();
    QProcess& process() { return process_; }

private:
    QProcess process_;
};

// Xvfb with one screen, or Xephyr (shown on the current DISPLAY) with several screens side by side through
// Xinerama: Qt then sees one screen per Xinerama head. Screens are "WxH+X+Y".
class XServer {
public:
    explicit XServer(const QStringList& screens = {QStringLiteral("1280x1024+0+0")});
    bool ok() const { return !display_.isEmpty(); }
    QString display() const { return display_; }

private:
    QTemporaryDir dir_;
    Child server_;
    QString display_;
};

// openbox without key bindings on a display; ready once it announces itself on the root window.
class WindowManager {
public:
    explicit WindowManager(const QString& display);
    bool ok() const { return ready_; }

private:
    QTemporaryDir dir_;
    Child wm_;
    bool ready_ = false;
};

// A private session bus; DBUS_SESSION_BUS_ADDRESS points at it while the object lives.
class TestBus {
public:
    TestBus();
    bool ok() const { return !address_.isEmpty(); }
    QString address() const { return address_; }

private:
    Child daemon_;
    QString address_;
    ScopedEnv env_;
};

// kwin_wayland --virtual on the current bus, started from a copy of its binary, with its own data folder
// (where its permission entries are looked up) and runtime folder.
class KWinSession {
public:
    // no_permission_checks: KWin lets every caller take screenshots.
    explicit KWinSession(bool no_permission_checks = false);
    bool ok() const { return ready_; }
    // KWin's XDG_DATA_HOME.
    QString data_dir() const { return dir_.filePath(QStringLiteral("data")); }
    // The Wayland socket's name and folder, for clients of this KWin.
    QString socket() const { return QStringLiteral("kwin-lumora-test"); }
    QString runtime_dir() const { return dir_.filePath(QStringLiteral("runtime")); }

private:
    QTemporaryDir dir_;
    Child kwin_;
    bool ready_ = false;
};

// tests/doubles/screenshot_services on the current bus.
class ScreenshotServices {
public:
    ScreenshotServices(const QString& kwin_mode, const QString& portal_mode, const QString& image = {});
    bool ok() const { return ready_; }
    QStringList calls() const;

private:
    QTemporaryDir dir_;
    Child process_;
    bool ready_ = false;
};

// A folder that is the whole search path: fake screenshot programs and links to real programs.
class ProgramPath {
public:
    ProgramPath();
    void add_fake(const QString& name);
    bool add_real(const QString& name);
    QString bin() const { return dir_.filePath(QStringLiteral("bin")); }
    QString records() const { return dir_.filePath(QStringLiteral("records")); }
    // The argument lines the fake named name was run with.
    QStringList runs(const QString& name) const;

private:
    QTemporaryDir dir_;
    QString original_path_;
    ScopedEnv env_;
};

// Runs the capture probe with env; its image is read into image when it wrote one.
struct ProbeResult {
    int exit_code = -1;
    QString out;
    QString err;
    QImage image;
};
ProbeResult run_probe(const QStringList& args, const QProcessEnvironment& env);

// Waits up to timeout_ms for condition, processing events.
bool wait_for(const std::function<bool()>& condition, int timeout_ms = 10000);

// The lines the program's log gains after construction.
class LogLines {
public:
    LogLines();
    QString text() const;

private:
    qint64 start_;
};

// Files in folder whose names match pattern.
QStringList files_matching(const QString& folder, const QString& pattern);

} // namespace lumora::test
