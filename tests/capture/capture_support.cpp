/*
 * Starts the desktop pieces the capture tests run against, each as a child process given an
 * environment that points it at one X display or Wayland socket. Each constructor polls with
 * wait_until until its piece announces itself, and records the outcome in ready_ or, for XServer,
 * in display_. run_probe and RegionProbe launch the capture probe and turn its exit code, standard
 * output and written PNG into a ProbeResult. With RegionProbe, call shown first, then drive input
 * with xdotool or send, then call finish; copy_or_save and kept_picture build on that sequence.
 */
#include "capture/capture_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "capture/kwin_screenshot.h"
#include "support/process.h"

namespace lumora::test {

XServer::XServer(const QStringList& screens)
{
    if (screens.size() == 1) {
        // Only the size before the first '+' is used, so "1280x1024+0+0" gives QSize(1280, 1024)
        // and the offset is ignored for a single screen.
        const QStringList size = screens.first().section(QLatin1Char('+'), 0, 0).split(QLatin1Char('x'));
        xvfb_ = std::make_unique<PrivateDisplay>(QSize(size.value(0).toInt(), size.value(1).toInt()),
                                                 Scope::AddressOnly);
        display_ = xvfb_->display();
        return;
    }
    // Xephyr places its Xinerama heads at the given offsets; without RandR Qt takes the heads as screens.
    const QString fd_file = dir_.filePath(QStringLiteral("display"));
    QStringList command{QStringLiteral("Xephyr"), QStringLiteral("+xinerama"), QStringLiteral("-extension"),
                        QStringLiteral("RANDR")};
    for (const QString& screen : screens)
        command << QStringLiteral("-screen") << screen;
    command << QStringLiteral("-nolisten") << QStringLiteral("tcp") << QStringLiteral("-displayfd")
            << QStringLiteral("3");
    // The shell only opens descriptor 3 and becomes the server, so the child's pid is the server's.
    const QStringList shell{QStringLiteral("-c"), QStringLiteral("exec \"$@\" 3>\"$0\""), fd_file};
    // sh -c takes the first argument after the script as $0, so "$0" is fd_file and "$@" is the
    // Xephyr command with its arguments.
    xephyr_.start(QStringLiteral("sh"), shell + command);
    // If Xephyr writes no display number within 10 s, display_ stays empty and ok() reports false.
    if (!wait_until([&] { return !read_file(fd_file).trimmed().isEmpty(); }, 10000))
        return;
    // Xephyr writes a bare number followed by a newline; after trimming, "5" becomes ":5".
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
    // openbox sets _NET_SUPPORTING_WM_CHECK on the root window, and xprop prints "window id" only
    // once that property exists.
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
        // Stops any process left from an earlier failed attempt before starting a new one.
        wm_.stop();
        if (!wm_.start(QStringLiteral("openbox"),
                       {QStringLiteral("--sm-disable"), QStringLiteral("--config-file"), config}, env))
            return;
        // A process that exits ends the wait early but leaves ready_ false, so the loop tries
        // again, up to three starts in total.
        ready_ =
            wait_until([&] { return announced() || wm_.process().state() == QProcess::NotRunning; }, 10000) &&
            wm_.process().state() != QProcess::NotRunning;
    }
}

Compositor::Compositor(const QString& display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    auto announced = [&] {
        const RunResult run = run_program(QStringLiteral("xwininfo"),
                                          {QStringLiteral("-root"), QStringLiteral("-children")}, env, 5000);
        return run.out_text().contains(QStringLiteral("\"xcompmgr\""));
    };
    // On a loaded machine xcompmgr once did not announce itself within ten seconds of a fresh X server;
    // one that has gone away is started again.
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
        // Unlike WindowManager, a compositor that is still running is not restarted; the loop just
        // waits up to another 20 s for it.
        if (compositor_.process().state() == QProcess::NotRunning &&
            !compositor_.start(QStringLiteral("xcompmgr"), {}, env))
            return;
        ready_ =
            wait_until([&] { return announced() || compositor_.process().state() == QProcess::NotRunning; },
                       20000) &&
            compositor_.process().state() != QProcess::NotRunning;
    }
}

KWinSession::KWinSession(bool no_permission_checks, int outputs)
{
    // The packaged binary carries a file capability this sandbox refuses; a plain copy runs.
    const QString binary = dir_.filePath(QStringLiteral("kwin_wayland"));
    // Tests may have narrowed PATH to their own programs.
    const QStringList system_path{QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin"),
                                  QStringLiteral("/bin")};
    const QString installed = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"), system_path);
    // If no kwin_wayland is found on the system path or the copy fails, the constructor returns
    // with ready_ false.
    if (installed.isEmpty() || !QFile::copy(installed, binary))
        return;
    QFile::setPermissions(binary, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    for (const char* sub : {"data/applications", "config", "home", "cache"})
        QDir(dir_.path()).mkpath(QString::fromLatin1(sub));
    QDir(dir_.path()).mkdir(QStringLiteral("runtime"));
    // The runtime folder gets read, write and execute permissions for its owner only.
    QFile::setPermissions(runtime_dir(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removes these variables so KWin does not connect to the test's display or socket. The
    // permission flag is added back below only when asked for.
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
                      QStringLiteral("720"), QStringLiteral("--output-count"), QString::number(outputs),
                      QStringLiteral("--no-lockscreen")},
                     env))
        return;
    // ready_ depends only on kwin_screenshot::available() turning true within 15 s.
    ready_ = wait_until([] { return kwin_screenshot::available(); }, 15000);
}

QProcessEnvironment KWinSession::client_env() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without DISPLAY, the client cannot reach any X server and must talk to this KWin.
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_dir());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    return env;
}

bool KWinSession::set_scale(const QString& output, double scale)
{
    // Builds the same environment as client_env, so kscreen-doctor talks to this KWin.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_dir());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    QProcess doctor;
    doctor.setProcessEnvironment(env);
    // For example, output "A" and scale 1.5 give the argument "output.A.scale.1.5".
    doctor.start(QStringLiteral("kscreen-doctor"),
                 {QStringLiteral("output.%1.scale.%2").arg(output, QString::number(scale))});
    // Success requires finishing within 15 s, a normal exit and exit code 0.
    return doctor.waitForFinished(15000) && doctor.exitStatus() == QProcess::NormalExit &&
           doctor.exitCode() == 0;
}

ScreenshotServices::ScreenshotServices(const QString& kwin_mode, const QString& portal_mode,
                                       const QString& image)
{
    QStringList args;
    // An empty mode or image adds no option at all.
    if (!kwin_mode.isEmpty())
        args << QStringLiteral("--kwin") << kwin_mode;
    if (!portal_mode.isEmpty())
        args << QStringLiteral("--portal") << portal_mode;
    if (!image.isEmpty())
        args << QStringLiteral("--image") << image;
    // The double's temporary files (the portal's images) stay out of the test's temporary folder.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), folder());
    start(QStringLiteral(SCREENSHOT_SERVICES), args, env);
}

ProbeResult run_probe(const QStringList& args, const QProcessEnvironment& env)
{
    ProbeResult result;
    // Allows the probe 60 s to finish.
    const RunResult run = run_program(QStringLiteral(CAPTURE_PROBE), args, env, 60000);
    // On timeout, exit_code stays -1 and image stays null.
    if (!run.finished) {
        result.err = QStringLiteral("probe did not finish");
        return result;
    }
    result.exit_code = run.exit_code;
    result.out = run.out_text();
    result.err = run.err_text();
    // The probe writes its PNG only when it exits with 0, so the image is read from the last
    // argument (OUT.png) only then.
    if (result.exit_code == 0)
        result.image = QImage(args.last());
    return result;
}

RegionProbe::RegionProbe(const QStringList& args, const QProcessEnvironment& env) : args_(args), env_(env)
{
    probe_.start(QStringLiteral(CAPTURE_PROBE), args, env, Child::Errors::Forward);
}

bool RegionProbe::shown(int timeout_ms)
{
    return wait_until(
               [&] {
                   // Appends to out_ rather than replacing it, so output() and finish() still see
                   // what was read here.
                   out_ += QString::fromUtf8(probe_.process().readAllStandardOutput());
                   // Returns early if the probe has already ended, but reports true only when
                   // "overlays shown" was actually printed.
                   return out_.contains(QStringLiteral("overlays shown")) ||
                          probe_.process().state() == QProcess::NotRunning;
               },
               timeout_ms) &&
           out_.contains(QStringLiteral("overlays shown"));
}

void RegionProbe::send(const QString& line)
{
    probe_.process().write((line + QLatin1Char('\n')).toUtf8());
    // Waits until the line has been written to the probe's standard input before the caller goes
    // on.
    probe_.process().waitForBytesWritten(5000);
}

QString RegionProbe::output()
{
    out_ += QString::fromUtf8(probe_.process().readAllStandardOutput());
    return out_;
}

bool RegionProbe::xdotool(const QStringList& args)
{
    // Uses env_, so xdotool acts on the probe's DISPLAY.
    const RunResult run = run_program(QStringLiteral("xdotool"), args, env_, 10000);
    return run.finished && run.exit_code == 0;
}

ProbeResult RegionProbe::finish(int timeout_ms)
{
    ProbeResult result;
    QProcess& process = probe_.process();
    // A probe that has already exited is not waited for.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeout_ms)) {
        result.err = QStringLiteral("probe did not finish");
        return result;
    }
    out_ += QString::fromUtf8(process.readAllStandardOutput());
    // A crashed probe yields -1. err is not filled in here.
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = out_;
    if (result.exit_code == 0)
        result.image = QImage(args_.last());
    return result;
}

QProcessEnvironment region_probe_env(const QString& display, const QTemporaryDir* home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    // Removing QT_QPA_PLATFORM keeps a platform forced by the test from reaching the probe, which
    // then runs on DISPLAY.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Factors apply to screens in order, so with TWO_HEADS the 640x480 head runs at ratio 2 and is
    // 320x240 in logical size.
    env.insert(QStringLiteral("QT_SCREEN_SCALE_FACTORS"), QStringLiteral("1;2"));
    if (home) {
        env.insert(QStringLiteral("HOME"), home->path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home->path());
    }
    return env;
}

QStringList press_and_pull(QPoint from, QPoint to)
{
    auto xy = [](QPoint p) { return QStringList{QString::number(p.x()), QString::number(p.y())}; };
    // For example, from (0,0) to (100,50) gives "mousemove 0 0 mousedown 1 mousemove 50 25
    // mousemove 100 50". The midpoint uses integer division.
    return QStringList{QStringLiteral("mousemove")} + xy(from) +
           QStringList{QStringLiteral("mousedown"), "1"} + QStringList{QStringLiteral("mousemove")} +
           xy((from + to) / 2) + QStringList{QStringLiteral("mousemove")} + xy(to);
}

QStringList drag(QPoint from, QPoint to)
{
    // Adds the release at the end, so the selection is completed.
    return press_and_pull(from, to) + QStringList{QStringLiteral("mouseup"), "1"};
}

bool copy_or_save(RegionProbe& probe, bool save)
{
    if (!save)
        return probe.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+c")});
    // xdotool sleeps 1.5 s before pressing Return, giving the save dialog time to appear so Return
    // accepts the proposed name.
    return probe.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+s")}) &&
           probe.xdotool({QStringLiteral("sleep"), QStringLiteral("1.5"), QStringLiteral("key"),
                          QStringLiteral("Return")});
}

QImage kept_picture(const ProbeResult& result, const QTemporaryDir& dir, const QString& path, bool save,
                    const QString& display)
{
    // These are the exact status texts the probe prints after "kept: ".
    const QString status = save ? QStringLiteral("Gespeichert: ") + path : QStringLiteral("Bild kopiert.");
    EXPECT_EQ(result.exit_code, 5) << result.out.toStdString() << result.err.toStdString();
    // Stops here so no picture is read from a probe that did not keep one.
    if (result.exit_code != 5)
        return {};
    EXPECT_TRUE(result.out.contains(QStringLiteral("kept: ") + status)) << result.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("shot.png"))); // nothing for an upload
    // A saved picture is read from path; a copied one is read from display's clipboard.
    return save ? QImage(path) : clipboard_png(display);
}

} // namespace lumora::test
