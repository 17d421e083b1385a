#include "capture/capture_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include "capture/kwin_screenshot.h"
#include "shell/paths.h"

namespace lumora::test {
namespace {

QString first_line(QProcess& process, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!process.canReadLine() && clock.elapsed() < timeout_ms && process.state() != QProcess::NotRunning)
        process.waitForReadyRead(100);
    return QString::fromUtf8(process.readLine()).trimmed();
}

} // namespace

bool Child::start(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.setStandardErrorFile(qEnvironmentVariable("CHILD_STDERR", QProcess::nullDevice()),
                                  QIODevice::Append);
    process_.start(program, args);
    return process_.waitForStarted(5000);
}

void Child::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

bool wait_for(const std::function<bool()>& condition, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

XServer::XServer(const QStringList& screens)
{
    const QString fd_file = dir_.filePath(QStringLiteral("display"));
    QStringList command;
    if (screens.size() == 1) {
        const QString size = screens.first().section(QLatin1Char('+'), 0, 0);
        command << QStringLiteral("Xvfb") << QStringLiteral("-screen") << QStringLiteral("0") << size + "x24";
    } else {
        // Xephyr places its Xinerama heads at the given offsets; without RandR Qt takes the heads as screens.
        command << QStringLiteral("Xephyr") << QStringLiteral("+xinerama") << QStringLiteral("-extension")
                << QStringLiteral("RANDR");
        for (const QString& screen : screens)
            command << QStringLiteral("-screen") << screen;
    }
    command << QStringLiteral("-nolisten") << QStringLiteral("tcp") << QStringLiteral("-displayfd")
            << QStringLiteral("3");
    // The shell only opens descriptor 3 and becomes the server, so the child's pid is the server's.
    const QStringList shell{QStringLiteral("-c"), QStringLiteral("exec \"$@\" 3>\"$0\""), fd_file};
    server_.start(QStringLiteral("sh"), shell + command, QProcessEnvironment::systemEnvironment());
    if (!wait_for([&] { return !read_file(fd_file).trimmed().isEmpty(); }))
        return;
    display_ = QStringLiteral(":") + QString::fromLatin1(read_file(fd_file).trimmed());
}

WindowManager::WindowManager(const QString& display)
{
    const QString config = dir_.filePath(QStringLiteral("openbox-rc.xml"));
    write_file(config,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<openbox_config xmlns=\"http://openbox.org/3.4/rc\"><keyboard></keyboard><mouse></mouse>"
               "<desktops><number>1</number></desktops></openbox_config>\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    auto announced = [&] {
        QProcess xprop;
        xprop.setProcessEnvironment(env);
        xprop.start(QStringLiteral("xprop"),
                    {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        xprop.waitForFinished(3000);
        return xprop.readAllStandardOutput().contains("window id");
    };
    // openbox now and then gives up at start without a word (exit code 1); a second start succeeds.
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
        wm_.stop();
        if (!wm_.start(QStringLiteral("openbox"),
                       {QStringLiteral("--sm-disable"), QStringLiteral("--config-file"), config}, env))
            return;
        ready_ = wait_for([&] { return announced() || wm_.process().state() == QProcess::NotRunning; }) &&
                 wm_.process().state() != QProcess::NotRunning;
    }
}

TestBus::TestBus()
{
    // No service activation: every service on this bus is a child of the test.
    static QTemporaryDir config_dir;
    const QString config = config_dir.filePath(QStringLiteral("bus.conf"));
    write_file(config,
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
               "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
               "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    if (!daemon_.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")},
                       QProcessEnvironment::systemEnvironment()))
        return;
    address_ = first_line(daemon_.process(), 10000);
    if (!address_.isEmpty())
        env_.set("DBUS_SESSION_BUS_ADDRESS", address_);
}

KWinSession::KWinSession(bool no_permission_checks)
{
    // The packaged binary carries a file capability this sandbox refuses; a plain copy runs.
    const QString binary = dir_.filePath(QStringLiteral("kwin_wayland"));
    // Tests may have narrowed PATH to their own programs.
    const QStringList system_path{QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin"),
                                  QStringLiteral("/bin")};
    const QString installed = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"), system_path);
    if (installed.isEmpty() || !QFile::copy(installed, binary))
        return;
    QFile::setPermissions(binary, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    for (const char* sub : {"data/applications", "config", "home", "cache"})
        QDir(dir_.path()).mkpath(QString::fromLatin1(sub));
    QDir(dir_.path()).mkdir(QStringLiteral("runtime"));
    QFile::setPermissions(runtime_dir(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("PATH"), system_path.join(QLatin1Char(':')));
    env.insert(QStringLiteral("XDG_DATA_HOME"), data_dir());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir_.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("HOME"), dir_.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_dir());
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    env.insert(QStringLiteral("TMPDIR"), dir_.path());
    if (no_permission_checks)
        env.insert(QStringLiteral("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
    if (!kwin_.start(binary,
                     {QStringLiteral("--virtual"), QStringLiteral("--socket"), socket(),
                      QStringLiteral("--width"), QStringLiteral("1280"), QStringLiteral("--height"),
                      QStringLiteral("720"), QStringLiteral("--no-lockscreen")},
                     env))
        return;
    ready_ = wait_for([] { return kwin_screenshot::available(); }, 15000);
}

ScreenshotServices::ScreenshotServices(const QString& kwin_mode, const QString& portal_mode,
                                       const QString& image)
{
    QStringList args{QStringLiteral("--record"), dir_.filePath(QStringLiteral("calls.txt"))};
    if (!kwin_mode.isEmpty())
        args << QStringLiteral("--kwin") << kwin_mode;
    if (!portal_mode.isEmpty())
        args << QStringLiteral("--portal") << portal_mode;
    if (!image.isEmpty())
        args << QStringLiteral("--image") << image;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), dir_.path());
    if (process_.start(QStringLiteral(SCREENSHOT_SERVICES), args, env))
        ready_ = first_line(process_.process(), 10000) == QLatin1String("ready");
}

QStringList ScreenshotServices::calls() const
{
    return QString::fromUtf8(read_file(dir_.filePath(QStringLiteral("calls.txt"))))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

ProgramPath::ProgramPath() : original_path_(qEnvironmentVariable("PATH"))
{
    QDir(dir_.path()).mkpath(QStringLiteral("bin"));
    QDir(dir_.path()).mkpath(QStringLiteral("records"));
    env_.set("PATH", bin());
    env_.set("FAKE_RECORD_DIR", records());
}

void ProgramPath::add_fake(const QString& name)
{
    QFile::link(QStringLiteral(FAKE_SCREENSHOT_TOOL), QDir(bin()).filePath(name));
}

bool ProgramPath::add_real(const QString& name)
{
    const QString real = QStandardPaths::findExecutable(name, original_path_.split(QLatin1Char(':')));
    return !real.isEmpty() && QFile::link(real, QDir(bin()).filePath(name));
}

QStringList ProgramPath::runs(const QString& name) const
{
    return QString::fromUtf8(read_file(QDir(records()).filePath(name + QStringLiteral(".args"))))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

ProbeResult run_probe(const QStringList& args, const QProcessEnvironment& env)
{
    ProbeResult result;
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(CAPTURE_PROBE), args);
    if (!probe.waitForFinished(60000)) {
        probe.kill();
        probe.waitForFinished(3000);
        result.err = QStringLiteral("probe did not finish");
        return result;
    }
    result.exit_code = probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1;
    result.out = QString::fromUtf8(probe.readAllStandardOutput());
    result.err = QString::fromUtf8(probe.readAllStandardError());
    if (result.exit_code == 0)
        result.image = QImage(args.last());
    return result;
}

LogLines::LogLines() : start_(QFileInfo(paths::log_path()).size()) {}

QString LogLines::text() const
{
    return QString::fromUtf8(read_file(paths::log_path()).mid(int(start_)));
}

QStringList files_matching(const QString& folder, const QString& pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden);
}

} // namespace lumora::test
