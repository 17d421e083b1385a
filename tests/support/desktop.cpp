/*
 * Provides the process helpers that desktop tests use. A child-process wrapper underlies a private
 * D-Bus daemon and a private Xvfb server, which hand back their address or display number on their
 * first output line. Recording doubles answer "ready" and write their calls to a file. A temporary
 * PATH holds symlinked fake or real programs whose records are read back. The private bus and
 * display set their environment variable only when scoped to the process. wait_until keeps Qt
 * events flowing while it polls, and LogCapture returns only what the process log gained after it
 * was created.
 */
#include "support/desktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

namespace lumora::test {

void stop_process(QProcess& process)
{
    // A process that never started or has already ended is left alone. Otherwise it is asked to
    // stop, given 3 s, then killed and given another 3 s.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

QString first_line(QProcess& process, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    // Polls in 100 ms slices until a whole line is buffered, the time runs out, or the process has
    // exited. Whatever is left is returned trimmed, possibly empty.
    while (!process.canReadLine() && clock.elapsed() < timeout_ms) {
        if (!process.waitForReadyRead(100) && process.state() == QProcess::NotRunning)
            break;
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

bool Child::start(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                  Errors errors)
{
    process_.setProcessEnvironment(env);
    // Forward shows the child's stderr in the test output. Otherwise stderr is appended to the
    // file named by CHILD_STDERR, or discarded.
    if (errors == Errors::Forward) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    } else {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.setStandardErrorFile(qEnvironmentVariable("CHILD_STDERR", QProcess::nullDevice()),
                                      QIODevice::Append);
    }
    process_.start(program, args);
    // Returns false when the program has not started within 5 s, and callers then skip reading its
    // first line.
    return process_.waitForStarted(5000);
}

PrivateBus::PrivateBus(Scope scope)
{
    const QString config = dir_.filePath(QStringLiteral("bus.conf"));
    // The config listens on a unix socket in the temporary directory and allows owning any name
    // and eavesdropping.
    write_file(config, QStringLiteral(
                           R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                           .arg(dir_.path())
                           .toUtf8());
    // --print-address=1 writes the bus address to stdout for first_line, and --nofork keeps the
    // daemon as this child process.
    if (!daemon_.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")}))
        return;
    address_ = first_line(daemon_.process());
    // An empty address, or a scope other than Process, leaves the environment untouched.
    if (!address_.isEmpty() && scope == Scope::Process)
        env_.set("DBUS_SESSION_BUS_ADDRESS", address_);
}

PrivateDisplay::PrivateDisplay(QSize size, Scope scope)
{
    const QString screen = QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height());
    // -noreset: when its last client leaves, a resetting server refuses the next connections for a moment.
    if (!server_.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-noreset"), QStringLiteral("-screen"),
                        QStringLiteral("0"), screen}))
        return;
    const QString number = first_line(server_.process());
    if (number.isEmpty())
        return;
    display_ = QStringLiteral(":") + number;
    if (scope == Scope::Process)
        env_.set("DISPLAY", display_);
}

void RecordingDouble::start(const QString& program, QStringList args, const QProcessEnvironment& env,
                            Child::Errors errors)
{
    // The double writes its calls to calls.txt in its own directory, which calls() reads back.
    args << QStringLiteral("--record") << dir_.filePath(QStringLiteral("calls.txt"));
    // ready_ is true only if the first line is exactly "ready".
    if (process_.start(program, args, env, errors))
        ready_ = first_line(process_.process()) == QLatin1String("ready");
}

QStringList RecordingDouble::calls() const
{
    return read_lines(dir_.filePath(QStringLiteral("calls.txt")));
}

BusDouble::BusDouble(const QStringList& names, int fail_first)
{
    QStringList args;
    for (const QString& name : names)
        args << QStringLiteral("--name") << name;
    // --fail-first is always passed, even when it is zero.
    args << QStringLiteral("--fail-first") << QString::number(fail_first);
    start(QStringLiteral(LUMORA_DBUS_DOUBLE), args, QProcessEnvironment::systemEnvironment(),
          Child::Errors::Forward);
}

TestPath::TestPath() : original_path_(qEnvironmentVariable("PATH"))
{
    QDir(dir_.path()).mkpath(QStringLiteral("bin"));
    QDir(dir_.path()).mkpath(QStringLiteral("records"));
}

void TestPath::set_env()
{
    // PATH becomes only the bin directory, so the tested code finds only the programs linked
    // there.
    env_.set("PATH", bin());
    env_.set("FAKE_RECORD_DIR", record_dir());
}

void TestPath::add_fake(const QString& name, const QString& fake)
{
    // An empty fake links the shared fake program under the given name.
    QFile::link(fake.isEmpty() ? QStringLiteral(LUMORA_FAKE_PROGRAM) : fake, QDir(bin()).filePath(name));
}

bool TestPath::add_real(const QString& name)
{
    // Searches the PATH saved at construction, because set_env replaces it.
    QString real = QStandardPaths::findExecutable(name, original_path_.split(QLatin1Char(':')));
    return !real.isEmpty() && QFile::link(real, QDir(bin()).filePath(name));
}

std::vector<QStringList> TestPath::records(const QString& name) const
{
    QDir dir(record_dir());
    // QDir::Time sorts newest first, and Reversed turns that around, so records come back oldest
    // first, in run order.
    QFileInfoList files =
        dir.entryInfoList({name + QStringLiteral("-*.txt")}, QDir::Files, QDir::Time | QDir::Reversed);
    std::vector<QStringList> out;
    for (const QFileInfo& file : files)
        out.push_back(read_lines(file.filePath()));
    return out;
}

std::vector<QStringList> TestPath::wait_for_records(const QString& name, size_t count, int timeout_ms) const
{
    // Records are read again after the wait, so after a time-out the list can be shorter than
    // count.
    wait_until([&] { return records(name).size() >= count; }, timeout_ms);
    return records(name);
}

QStringList TestPath::runs(const QString& name) const
{
    return read_lines(QDir(record_dir()).filePath(name + QStringLiteral(".args")));
}

// Every value of the key is kept in order, so repeated keys such as env keep all their entries.
QStringList record_values(const QStringList& record, const QString& key)
{
    QStringList out;
    const QString prefix = key + QLatin1Char('=');
    for (const QString& line : record) {
        if (line.startsWith(prefix))
            out << line.mid(prefix.size());
    }
    return out;
}

QString record_env(const QStringList& record, const QString& name)
{
    // The first env entry of the form NAME=value wins, and an absent name gives an empty string.
    for (const QString& entry : record_values(record, QStringLiteral("env"))) {
        if (entry.startsWith(name + QLatin1Char('=')))
            return entry.mid(name.size() + 1);
    }
    return {};
}

// The log size at construction marks where text() starts reading.
LogCapture::LogCapture() : start_(QFileInfo(process_log_path()).size()) {}

QString LogCapture::text() const
{
    return QString::fromUtf8(read_file(process_log_path()).mid(static_cast<int>(start_)));
}

bool wait_until(const std::function<bool()>& condition, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        // Pending Qt events are processed before each 20 ms sleep, so signals still reach the test
        // process while it waits. A condition that is still false after timeout_ms gives false.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

QImage clipboard_png(const QString& display)
{
    QProcess xclip;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display);
    xclip.setProcessEnvironment(env);
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                 QStringLiteral("image/png"), QStringLiteral("-o")});
    // If xclip is still running after 10 s, or its output is not PNG, a null image is returned.
    if (!xclip.waitForFinished(10000))
        return {};
    return QImage::fromData(xclip.readAllStandardOutput(), "PNG");
}

} // namespace lumora::test
