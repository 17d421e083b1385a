// Time to the region overlay: from a capture request inside a running process to the first frame of the
// frozen overlay painted with its still image (one 3840x2160 screen; two screens 3840x2160 at ratio 2 and
// 1920x1080 at ratio 1), and from "lumora-desktop screenshot" to the overlay on the screen, beside
// "flameshot gui" doing the same in the same run: both cold, with the tray application running (the command
// hands its capture over), and with Flameshot's daemon running too. Each scenario gets its own X server
// showing a realistic scene; rounds interleave the runs of both programs so they share the machine's noise.
//
//   bench_overlay [RUNS]          (default 9)
// Internal modes: bench_overlay inproc RUNS | scene | cold RUNS PROGRAM... | signin
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <set>
#include <unistd.h>
#include <vector>

#include "capture/capture.h"
#include "capture/screen_overlay.h"
#include "core/logger.h"
#include "service/account.h"

namespace {

// Text, buttons and smooth colour: what a desktop looks like to the painting code.
class Scene : public QWidget {
public:
    bool painted = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QLinearGradient sky(0, 0, width(), height());
        sky.setColorAt(0, QColor(0x3a, 0x6e, 0xa5));
        sky.setColorAt(1, QColor(0xe8, 0xa8, 0x60));
        p.fillRect(rect(), sky);
        p.fillRect(QRect(0, 0, width(), 56), QColor(0x2b, 0x2f, 0x36));
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(18);
        p.setFont(font);
        p.setPen(Qt::white);
        for (int i = 0; i * 40 < height() - 80; ++i)
            p.drawText(40, 100 + i * 40,
                       QStringLiteral("Ordner %1 – Projekte, Notizen und Bilder").arg(i + 1));
        painted = true;
    }
};

// CPU time of this process, all threads, in milliseconds: on a machine loaded by other work the wall
// time mostly measures the wait for a core, this what the capture itself costs.
double process_cpu_ms()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// CPU time of another process (the X server) in milliseconds, from /proc; -1 when unreadable.
double other_cpu_ms(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command name, which is in parentheses and may hold blanks.
    const QByteArray text = file.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) * 1e3 / double(sysconf(_SC_CLK_TCK));
}

void wait_for(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void settle(int ms)
{
    wait_for([] { return false; }, ms);
}

std::vector<std::unique_ptr<Scene>> show_scene()
{
    std::vector<std::unique_ptr<Scene>> scenes;
    for (QScreen* screen : QGuiApplication::screens()) {
        auto scene = std::make_unique<Scene>();
        scene->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        scene->setGeometry(screen->geometry());
        scene->show();
        scenes.push_back(std::move(scene));
    }
    wait_for([&] { return std::all_of(scenes.begin(), scenes.end(), [](auto& s) { return s->painted; }); },
             10000);
    settle(300);
    return scenes;
}

// Ends each selection once every overlay has painted its still image, noting the time after the frame
// went out (the next round of the event loop).
class PaintWatch : public QObject {
public:
    QElapsedTimer clock;
    double first_ms = -1;
    double all_ms = -1;
    double cpu_start = 0;
    double all_cpu_ms = -1;

    void reset()
    {
        painted_.clear();
        first_ms = all_ms = all_cpu_ms = -1;
        cpu_start = process_cpu_ms();
        clock.start();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* overlay = qobject_cast<lumora::capture::ScreenOverlay*>(watched);
        if (!overlay || event->type() != QEvent::Paint || overlay->waiting() || all_ms >= 0)
            return false;
        painted_.insert(overlay);
        int shown = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            shown += qobject_cast<lumora::capture::ScreenOverlay*>(w) && w->isVisible();
        const bool first = painted_.size() == 1;
        const bool all = int(painted_.size()) >= shown;
        QPointer<lumora::capture::ScreenOverlay> target(overlay);
        QTimer::singleShot(0, this, [this, first, all, target] {
            const double ms = clock.nsecsElapsed() / 1e6;
            if (first && first_ms < 0)
                first_ms = ms;
            if (all && all_ms < 0) {
                all_ms = ms;
                all_cpu_ms = process_cpu_ms() - cpu_start;
                if (target)
                    QCoreApplication::postEvent(
                        target, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
            }
        });
        return false;
    }

private:
    std::set<QObject*> painted_;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int inproc(int runs)
{
    const auto scenes = show_scene();
    PaintWatch watch;
    qApp->installEventFilter(&watch);
    std::vector<double> first, all, cpu;
    for (int i = 0; i <= runs; ++i) {
        watch.reset();
        lumora::capture::capture(lumora::capture::Request{});
        if (i > 0) { // the first round warms up
            first.push_back(watch.first_ms);
            all.push_back(watch.all_ms);
            cpu.push_back(watch.all_cpu_ms);
        }
        // The closed overlays are deleted now, as the application's event loop would, not inside the
        // next capture's loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle(300);
    }
    std::printf("first %.1f\nall %.1f\ncpu %.1f\n", median(first), median(all), median(cpu));
    return 0;
}

int scene()
{
    const auto scenes = show_scene();
    std::puts("ready");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

QRgb pixel_at(QScreen* screen, QPoint p)
{
    return screen->grabWindow(0, p.x(), p.y(), 1, 1).toImage().pixel(0, 0);
}

// Starts the program and polls the screen until a pixel in the overlay's instruction box (which the peer's
// dimming changes too) differs from the scene; then Escape, and the process ends.
double cold_once(const QStringList& command)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPoint probe(screen->geometry().width() / 2, 36);
    const QRgb before = pixel_at(screen, probe);
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(command.first(), command.mid(1));
    if (!process.waitForStarted(5000))
        return -1;
    double ms = -1;
    while (clock.elapsed() < 15000) {
        if (pixel_at(screen, probe) != before) {
            ms = clock.nsecsElapsed() / 1e6;
            break;
        }
        QThread::usleep(500);
    }
    settle(200);
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
    if (!process.waitForFinished(3000)) {
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
        process.waitForFinished(3000);
    }
    settle(300);
    return ms;
}

int cold(int runs, const QStringList& commands)
{
    // One command per argument, words split at blanks; rounds interleave them.
    std::vector<std::vector<double>> times(size_t(commands.size()));
    for (int i = 0; i <= runs; ++i) {
        for (int c = 0; c < commands.size(); ++c) {
            const double ms = cold_once(commands[c].split(QLatin1Char(' ')));
            if (i > 0 && ms >= 0)
                times[size_t(c)].push_back(ms);
        }
    }
    for (int c = 0; c < commands.size(); ++c)
        std::printf("cold %zu %.1f %s\n", times[size_t(c)].size(), median(times[size_t(c)]),
                    qPrintable(commands[c]));
    return 0;
}

int signin()
{
    lumora::account::TokenResult result;
    result.access_token = QStringLiteral("bench-token");
    result.account = QStringLiteral("bench");
    result.device = QStringLiteral("bench");
    result.server = lumora::ServiceAddress(QStringLiteral("http://127.0.0.1:9"));
    result.upload_url = QStringLiteral("http://127.0.0.1:9/api/upload");
    lumora::account::sign_in(result);
    return 0;
}

// ---- the driver: X servers, children, report ----

struct Server {
    QProcess host;   // Xvfb
    QProcess nested; // Xephyr with Xinerama heads, when there are several screens
    QString display;
    QTemporaryDir dir;

    ~Server()
    {
        for (QProcess* p : {&nested, &host}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000))
                    p->kill();
                p->waitForFinished(3000);
            }
        }
    }
};

QString start_x(QProcess& process, const QString& program, const QStringList& args, const QString& fd_file,
                const QProcessEnvironment& env)
{
    process.setProcessEnvironment(env);
    process.start(
        QStringLiteral("sh"),
        QStringList{QStringLiteral("-c"), QStringLiteral("exec \"$@\" 3>\"$0\""), fd_file, program} + args +
            QStringList{QStringLiteral("-displayfd"), QStringLiteral("3")});
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000) {
        QFile file(fd_file);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray number = file.readAll().trimmed();
            if (!number.isEmpty())
                return QStringLiteral(":") + QString::fromLatin1(number);
        }
        QThread::msleep(20);
    }
    return {};
}

bool start_server(Server& server, const QStringList& screens, QSize host_size)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString host = start_x(server.host, QStringLiteral("Xvfb"),
                                 {QStringLiteral("-screen"), QStringLiteral("0"),
                                  QStringLiteral("%1x%2x24").arg(host_size.width()).arg(host_size.height()),
                                  QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                                 server.dir.filePath(QStringLiteral("host")), env);
    if (host.isEmpty())
        return false;
    if (screens.size() < 2) {
        server.display = host;
        return true;
    }
    env.insert(QStringLiteral("DISPLAY"), host);
    QStringList args{QStringLiteral("+xinerama"), QStringLiteral("-extension"), QStringLiteral("RANDR")};
    for (const QString& screen : screens)
        args << QStringLiteral("-screen") << screen;
    args << QStringLiteral("-nolisten") << QStringLiteral("tcp");
    server.display = start_x(server.nested, QStringLiteral("Xephyr"), args,
                             server.dir.filePath(QStringLiteral("nested")), env);
    return !server.display.isEmpty();
}

QProcessEnvironment child_env(const QString& display, const QString& factors, const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
    if (factors.isEmpty())
        env.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    else
        env.insert(QStringLiteral("QT_SCREEN_SCALE_FACTORS"), factors);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("TMPDIR"), home);
    env.insert(QStringLiteral("LUMORA_TOKEN_STORE"), QStringLiteral("file"));
    return env;
}

QString run_child(const QStringList& args, const QProcessEnvironment& env, int timeout_ms = 600000)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), args);
    if (!child.waitForFinished(timeout_ms)) {
        child.kill();
        child.waitForFinished(3000);
        return {};
    }
    return QString::fromUtf8(child.readAllStandardOutput());
}

double value_of(const QString& output, const QString& key)
{
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(key + QLatin1Char(' ')))
            return line.section(QLatin1Char(' '), 1, 1).toDouble();
    }
    return -1;
}

// A child that is stopped at the end of a section.
struct Background {
    QProcess process;
    ~Background()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
        process.waitForFinished(3000);
    }
};

// Whether a name has an owner on the session bus of env.
bool bus_has(const QString& name, const QProcessEnvironment& env)
{
    QProcess query;
    query.setProcessEnvironment(env);
    query.start(QStringLiteral("dbus-send"),
                {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                 QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                 QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:") + name});
    query.waitForFinished(5000);
    return query.readAllStandardOutput().contains("boolean true");
}

// Flameshot without its tray icon, help, launch message or notification, as in bench_capture.
void configure_flameshot(const QString& config_home)
{
    QDir().mkpath(config_home + QStringLiteral("/flameshot"));
    QFile ini(config_home + QStringLiteral("/flameshot/flameshot.ini"));
    if (ini.open(QIODevice::WriteOnly))
        ini.write(
            "[General]\ndisabledTrayIcon=true\nshowStartupLaunchMessage=false\n"
            "showDesktopNotification=false\nshowHelp=false\nstartupLaunch=false\ncheckForUpdates=false\n");
}

// One interleaved series of "lumora-desktop screenshot" and "flameshot gui"; prints both medians and their
// ratio against the goal.
void command_series(const char* title, const QProcessEnvironment& env, int runs, double goal)
{
    std::printf("  %s\n", title);
    QStringList commands{QStringLiteral(LUMORA_BINARY) + QStringLiteral(" screenshot")};
    const QString flameshot = QStandardPaths::findExecutable(QStringLiteral("flameshot"));
    if (!flameshot.isEmpty())
        commands << flameshot + QStringLiteral(" gui");
    const QString out = run_child(QStringList{QStringLiteral("cold"), QString::number(runs)} + commands, env);
    double ours = -1, peer = -1;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList words = line.split(QLatin1Char(' '));
        if (words.size() < 4)
            continue;
        const double ms = words[2].toDouble();
        (words[3] == flameshot ? peer : ours) = ms;
        std::printf("    %-40s %8.1f ms (%s runs)\n", qPrintable(words.mid(3).join(QLatin1Char(' '))), ms,
                    qPrintable(words[1]));
    }
    if (ours > 0 && peer > 0)
        std::printf("    ratio lumora / flameshot: %.2f%s\n", ours / peer,
                    goal > 0 ? qPrintable(QStringLiteral(" (goal <= %1: %2)")
                                              .arg(goal, 0, 'f', 2)
                                              .arg(ours / peer <= goal ? QStringLiteral("met")
                                                                       : QStringLiteral("missed")))
                             : "");
    else if (flameshot.isEmpty())
        std::printf("    flameshot is not installed: no peer figure\n");
    std::fflush(stdout);
}

// Command -> overlay on one screen of the given size: a cold command alone; handed to the running tray
// application; and with Flameshot's daemon running too, so that both are warm.
bool command_section(QSize size, int runs, const QString& home)
{
    std::printf("\ncommand -> overlay on the screen (one %dx%d screen)\n", size.width(), size.height());
    Server server;
    if (!start_server(server, {QStringLiteral("%1x%2").arg(size.width()).arg(size.height())}, size)) {
        std::printf("no X server\n");
        return false;
    }
    QProcessEnvironment env = child_env(server.display, {}, home);
    // A bus of the section's own (Flameshot's command finds its daemon there) and a private runtime folder,
    // where the tray application listens for the command.
    Background bus;
    bus.process.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address=1")});
    if (!bus.process.waitForReadyRead(10000)) {
        std::printf("no session bus (dbus-daemon)\n");
        return false;
    }
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QString::fromLatin1(bus.process.readLine().trimmed()));
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    configure_flameshot(home + QStringLiteral("/.config"));
    run_child({QStringLiteral("signin")}, env);
    Background scene;
    scene.process.setProcessEnvironment(env);
    scene.process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("scene")});
    scene.process.waitForReadyRead(15000);

    command_series("no tray application, no Flameshot daemon (both cold)", env, runs, 0);

    Background tray;
    tray.process.setProcessEnvironment(env);
    tray.process.setProcessChannelMode(QProcess::MergedChannels);
    tray.process.start(QStringLiteral(LUMORA_BINARY), QStringList());
    QString said;
    wait_for(
        [&] {
            said += QString::fromUtf8(tray.process.readAll());
            return said.contains(QStringLiteral("Nimmt Aufnahmen der Kommandozeile an"));
        },
        30000);
    if (!said.contains(QStringLiteral("Nimmt Aufnahmen der Kommandozeile an"))) {
        std::printf("  the tray application did not start listening:\n%s\n", qPrintable(said));
        return false;
    }
    // Past the start-up's timers (hotkeys at 1 s, the preference fetch at 2 s).
    settle(3000);
    command_series("tray application running (hand-over), no Flameshot daemon", env, runs, 0.25);

    const QString flameshot = QStandardPaths::findExecutable(QStringLiteral("flameshot"));
    if (flameshot.isEmpty())
        return true;
    Background daemon;
    daemon.process.setProcessEnvironment(env);
    daemon.process.start(flameshot, QStringList());
    wait_for([&] { return bus_has(QStringLiteral("org.flameshot.Flameshot"), env); }, 15000);
    if (!bus_has(QStringLiteral("org.flameshot.Flameshot"), env)) {
        std::printf("  Flameshot's daemon did not come up on the bus\n");
        return true;
    }
    settle(2000);
    command_series("tray application and Flameshot's daemon running (both warm)", env, runs, 0.5);
    return true;
}

int driver(int runs)
{
    QTemporaryDir home;
    for (const char* sub : {".config", ".local/share", ".cache"})
        QDir(home.path()).mkpath(QString::fromLatin1(sub));
    std::printf("Region overlay, %d runs each after one warm-up (medians, ms)\n", runs);
    std::printf(
        "CPU: this process from the request to the last overlay painted (median); X CPU: the X server's\n"
        "CPU per round, averaged over the child's run (its scene and the repaints after each overlay\n"
        "included)\n\n");

    struct Setup {
        const char* what;
        QStringList screens;
        QString factors;
        QSize host;
    } setups[] = {
        {"one 3840x2160 screen", {QStringLiteral("3840x2160")}, {}, {3840, 2160}},
        {"3840x2160 at ratio 2 + 1920x1080 at ratio 1",
         {QStringLiteral("3840x2160+0+0"), QStringLiteral("1920x1080+3840+0")},
         QStringLiteral("2;1"),
         {5760, 2160}},
    };
    std::printf("%-46s %12s %12s %9s %9s\n", "in-process request -> overlay painted", "first screen",
                "all screens", "CPU", "X CPU");
    for (const Setup& s : setups) {
        Server server;
        if (!start_server(server, s.screens, s.host)) {
            std::printf("%-46s no X server\n", s.what);
            continue;
        }
        QProcess& x = server.nested.state() == QProcess::NotRunning ? server.host : server.nested;
        const double x_before = other_cpu_ms(x.processId());
        const QString out = run_child({QStringLiteral("inproc"), QString::number(runs)},
                                      child_env(server.display, s.factors, home.path()));
        const double x_after = other_cpu_ms(x.processId());
        std::printf("%-46s %12.1f %12.1f %9.1f %9.1f\n", s.what, value_of(out, QStringLiteral("first")),
                    value_of(out, QStringLiteral("all")), value_of(out, QStringLiteral("cpu")),
                    x_before < 0 || x_after < 0 ? -1.0 : (x_after - x_before) / (runs + 1));
        std::fflush(stdout);
    }

    const QSize sizes[] = {{3840, 2160}, {1920, 1080}};
    for (const QSize size : sizes)
        if (!command_section(size, runs, home.path()))
            return 1;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("signin")) {
        QCoreApplication app(argc, argv);
        return signin();
    }
    if (mode == QLatin1String("inproc") || mode == QLatin1String("scene") || mode == QLatin1String("cold")) {
        lumora::setup_logging(lumora::LogLevel::Warning);
        QApplication app(argc, argv);
        const QStringList args = app.arguments().mid(2);
        if (mode == QLatin1String("inproc"))
            return inproc(args.value(0).toInt());
        if (mode == QLatin1String("scene"))
            return scene();
        return cold(args.value(0).toInt(), args.mid(1));
    }
    QCoreApplication app(argc, argv);
    return driver(argc > 1 ? std::max(1, std::atoi(argv[1])) : 9);
}
