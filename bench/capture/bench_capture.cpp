// Full-screen capture to a PNG file on a 3840x2160 Xvfb screen showing realistic content (text, UI, a
// photo-like region), against scrot, maim, ImageMagick's import and Flameshot doing the same in the same run.
// Each tool runs as a process of its own; rounds interleave the tools so they share the machine's noise.
// Reports median wall time, CPU time, peak memory (maximum resident set) and file size, and the ratios to
// scrot taken round by round (median and range); then, in this process, the grab by each transfer and the
// encoder settings on the same frame; then the end-to-end screenshot command against the stand-in.
//
//   bench_capture [RUNS]          (default 9)
//   bench_capture uplink [MBIT] [RUNS]   (defaults 20 and 9): only the end-to-end part, in a network
//   namespace
//                                        of its own whose loopback is limited to MBIT Mbit/s (tc tbf)
// Internal modes: bench_capture scene | grab OUT | encoders DIR
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "capture/capture.h"
#include "capture/png_writer.h"
#include "capture/x11_grab.h"
#include "measure.h"
#include "platform/platform.h"

namespace {

// A photo-like picture: smooth large-scale shapes with fine grain, which compresses like a photograph.
QImage photo(int width, int height)
{
    // Format_RGB32 lets each scan line be written as a row of QRgb values, one per pixel, with no
    // per-pixel conversion.
    QImage image(width, height, QImage::Format_RGB32);
    // The fixed seed makes the grain identical in every run, so file sizes stay comparable from
    // one benchmark run to the next.
    QRandomGenerator random(42);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            // sky stays within 0..1 because the product of sin and cos lies in -1..1.
            const double sky = 0.5 + 0.5 * std::sin(6.0 * u + 3.0 * v) * std::cos(4.0 * v - 2.0 * u);
            // The horizon is a wave between 0.45 and 0.65 of the height: pixels below it take the
            // hill colours and drop the sky term.
            const double hill = v > 0.55 + 0.1 * std::sin(9.0 * u) ? 1.0 : 0.0;
            // bounded(24) yields 0..23, so the grain runs from -12 to +11 on each channel.
            const int grain = int(random.bounded(24)) - 12;
            // Example: on the hill (hill 1) the base colour is r 100, g 200, b 190 before grain;
            // in the sky, r spans 60..180 as sky goes from 0 to 1.
            const int r = std::clamp(int(60 + 120 * sky * (1 - hill) + 40 * hill) + grain, 0, 255);
            const int g = std::clamp(int(90 + 100 * sky * (1 - hill) + 110 * hill) + grain, 0, 255);
            const int b = std::clamp(int(160 + 90 * sky * (1 - hill) + 30 * hill) + grain, 0, 255);
            line[x] = qRgb(r, g, b);
        }
    }
    return image;
}

// Paints a desktop-like frame of flat bars, icons, text and the photo-like picture, so the
// encoders meet a realistic mix of content.
class Scene : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        const QRect all = rect();
        p.fillRect(all, QColor(0xf3, 0xf4, 0xf6));
        // Title bar, side bar with icons, tool bar with buttons.
        p.fillRect(QRect(0, 0, all.width(), 56), QColor(0x2b, 0x2f, 0x36));
        // The side bar is 420 px wide and runs from below the 56 px title bar to the bottom.
        p.fillRect(QRect(0, 56, 420, all.height() - 56), QColor(0xe4, 0xe7, 0xeb));
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(18);
        p.setFont(font);
        // 40 rows at 48 px steps: the last row starts at y 1962 and ends at 2002, inside a
        // 2160-pixel-high screen.
        for (int i = 0; i < 40; ++i) {
            const QRect item(24, 90 + i * 48, 372, 40);
            // Multiplying by 37 modulo 360 spreads the icon hues around the colour wheel instead
            // of letting them step slowly.
            p.setBrush(QColor::fromHsv((i * 37) % 360, 140, 220));
            p.setPen(Qt::NoPen);
            p.drawRoundedRect(QRect(item.x(), item.y() + 6, 28, 28), 6, 6);
            p.setPen(QColor(0x33, 0x33, 0x33));
            p.drawText(item.adjusted(44, 0, 0, 0), Qt::AlignVCenter,
                       QStringLiteral("Ordner %1 – Projekte").arg(i + 1));
        }
        // 12 buttons at 150 px steps from x 440: the last ends at x 2226; the fourth button (i ==
        // 3) is filled with the accent colour.
        for (int i = 0; i < 12; ++i) {
            const QRect button(440 + i * 150, 70, 136, 40);
            p.setBrush(i == 3 ? QColor(0x35, 0xc8, 0xf0) : QColor(0xff, 0xff, 0xff));
            p.setPen(QColor(0xc0, 0xc4, 0xcc));
            p.drawRoundedRect(button, 8, 8);
            p.setPen(QColor(0x22, 0x22, 0x22));
            p.drawText(button, Qt::AlignCenter, QStringLiteral("Aktion %1").arg(i + 1));
        }
        // A document of text.
        const QRect page(440, 130, 1700, all.height() - 160);
        p.fillRect(page, Qt::white);
        font.setPixelSize(16);
        p.setFont(font);
        p.setPen(QColor(0x20, 0x20, 0x20));
        const QString words = QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed "
                                             "do eiusmod tempor incididunt ut labore "
                                             "et dolore magna aliqua. Bildschirmfotos werden hochgeladen und "
                                             "der Link landet in der Zwischenablage.");
        for (int line = 0; line * 22 < page.height() - 40; ++line)
            p.drawText(page.x() + 30, page.y() + 40 + line * 22, words.mid((line * 7) % 40));
        // The photo-like region.
        p.drawImage(QPoint(2180, 130), picture_);
    }

private:
    // Generated once, when the widget is built, so repaints only copy it. At (2180, 130) it ends
    // at x 3800 and y 1330, inside a 3840x2160 screen, 40 px right of the page's edge.
    QImage picture_ = photo(1620, 1200);
};

// Runs as a child of run_bench. The parent waits for the "ready" line on stdout before measuring,
// so the window has to be painted before that line is printed.
int scene_mode()
{
    Scene scene;
    // Bypassing the window manager keeps the frameless window exactly at the screen's geometry,
    // with no decoration or placement.
    scene.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    scene.setGeometry(QGuiApplication::primaryScreen()->geometry());
    scene.show();
    QElapsedTimer clock;
    clock.start();
    // About 1.5 s of event processing lets the first paint reach the X server before "ready" goes
    // out.
    while (clock.elapsed() < 1500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::printf("ready\n");
    std::fflush(stdout);
    // The event loop keeps the scene on screen until the parent stops this process.
    return QCoreApplication::exec();
}

// Prints grab and encode milliseconds as two numbers separated by a blank; run_bench splits that
// output at the blank. A failed write prints the error on stderr and exits with 1.
int grab_mode(const QString& out)
{
    QElapsedTimer clock;
    clock.start();
    const QImage image = lumora::capture::grab_all_screens();
    // The split point is taken right after the grab, so the second figure covers only the PNG
    // encode and the file write.
    const qint64 grabbed = clock.nsecsElapsed();
    QString error;
    if (!lumora::png::write_png(image, out, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("%.1f %.1f\n", grabbed / 1e6, (clock.nsecsElapsed() - grabbed) / 1e6);
    return 0;
}

using bench::Child;
using bench::median;

// The grab alone, by each transfer, in this process.
void grab_transfers(const QRect& rect)
{
    std::printf("\nX11 grab of %dx%d by transfer (median of 9, this process):\n", rect.width(),
                rect.height());
    // Requests shared memory first, then the socket transfer.
    for (bool shm : {true, false}) {
        std::vector<double> times;
        // x11_grab reports the transfer it actually used through this value, so the label printed
        // below names that transfer rather than the one requested.
        lumora::capture::X11Transfer used = lumora::capture::X11Transfer::Socket;
        for (int i = 0; i < 9; ++i) {
            QElapsedTimer clock;
            clock.start();
            const std::optional<QImage> image = lumora::capture::x11_grab(rect, shm, &used);
            times.push_back(clock.nsecsElapsed() / 1e6);
            // A failed grab ends the series after its time has been pushed, so the median then
            // covers fewer than 9 attempts.
            if (!image)
                break;
        }
        std::printf("  %-26s %10.1f ms\n",
                    used == lumora::capture::X11Transfer::SharedMemory ? "MIT-SHM" : "GetImage in bands",
                    median(times));
    }
}

// Grabs the screen once, then encodes that same image with every variant. Each variant writes the
// same file, and the size printed is that of its last write.
int encoders_mode(const QString& dir)
{
    const QImage image = lumora::capture::grab_all_screens();
    grab_transfers(QRect(QPoint(0, 0), image.size()));
    using lumora::png::Deflater;
    namespace png = lumora::png;
    // Each row's fields go into PngOptions in the order level, filters, threads, deflater (see the
    // write_png call below). Filter flags combine with |.
    struct Variant {
        const char* name;
        int level, filters, threads;
        Deflater deflater;
    } variants[] = {
        {"default (threads for idle processors)", -1, 0, 0, Deflater::Auto},
        {"default, one thread", -1, 0, 1, Deflater::Auto},
        {"default, two threads", -1, 0, 2, Deflater::Auto},
        {"ISA-L 0, up", 0, png::FILTER_UP, 0, Deflater::Isal},
        {"ISA-L 1, up", 1, png::FILTER_UP, 0, Deflater::Isal},
        {"ISA-L 1, sub", 1, png::FILTER_SUB, 0, Deflater::Isal},
        {"ISA-L 1, paeth", 1, png::FILTER_PAETH, 0, Deflater::Isal},
        {"ISA-L 1, all filters", 1, png::ALL_FILTERS, 0, Deflater::Isal},
        {"ISA-L 2, up", 2, png::FILTER_UP, 0, Deflater::Isal},
        {"ISA-L 2, paeth", 2, png::FILTER_PAETH, 0, Deflater::Isal},
        {"ISA-L 2, sub or up", 2, png::FILTER_SUB | png::FILTER_UP, 0, Deflater::Isal},
        {"ISA-L 2, all filters", 2, png::ALL_FILTERS, 0, Deflater::Isal},
        {"ISA-L 3, up", 3, png::FILTER_UP, 0, Deflater::Isal},
        {"ISA-L 3, paeth", 3, png::FILTER_PAETH, 0, Deflater::Isal},
        {"libdeflate 1, sub or up", 1, png::FILTER_SUB | png::FILTER_UP, 0, Deflater::Libdeflate},
        {"libdeflate 2, up", 2, png::FILTER_UP, 0, Deflater::Libdeflate},
        {"libdeflate 2, sub or up", 2, png::FILTER_SUB | png::FILTER_UP, 0, Deflater::Libdeflate},
        {"libdeflate 2, sub or up, 1 thread", 2, png::FILTER_SUB | png::FILTER_UP, 1, Deflater::Libdeflate},
        {"libdeflate 2, all filters", 2, png::ALL_FILTERS, 0, Deflater::Libdeflate},
        {"libdeflate 4, sub or up", 4, png::FILTER_SUB | png::FILTER_UP, 0, Deflater::Libdeflate},
        {"libdeflate 6, sub or up", 6, png::FILTER_SUB | png::FILTER_UP, 0, Deflater::Libdeflate},
        {"zlib 1, up", 1, png::FILTER_UP, 0, Deflater::Zlib},
        {"zlib 1, none", 1, png::FILTER_NONE, 0, Deflater::Zlib},
        {"zlib 1, sub", 1, png::FILTER_SUB, 0, Deflater::Zlib},
        {"zlib 1, paeth", 1, png::FILTER_PAETH, 0, Deflater::Zlib},
        {"zlib 1, all filters", 1, png::ALL_FILTERS, 0, Deflater::Zlib},
        {"zlib 2, up", 2, png::FILTER_UP, 0, Deflater::Zlib},
        {"zlib 3, up", 3, png::FILTER_UP, 0, Deflater::Zlib},
        {"zlib 6, all filters", 6, png::ALL_FILTERS, 0, Deflater::Zlib},
    };
    // The header says whether each library is built in; when it is absent, the rows named after it
    // show zlib's figures instead.
    std::printf("\nEncoders on the same %dx%d frame (median of 5, this process; ISA-L %s, libdeflate %s):\n",
                image.width(), image.height(), png::isal_available() ? "built in" : "absent: zlib instead",
                png::libdeflate_available() ? "built in" : "absent: zlib instead");
    std::printf("  %-38s %10s %12s\n", "", "ms", "bytes");
    for (const Variant& v : variants) {
        std::vector<double> times;
        const QString path = QDir(dir).filePath(QStringLiteral("variant.png"));
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer clock;
            clock.start();
            // The timing covers the file write as well as the encode; the return value is not
            // checked.
            png::write_png(image, path, png::PngOptions{v.level, v.filters, v.threads, v.deflater});
            times.push_back(clock.nsecsElapsed() / 1e6);
        }
        std::printf("  %-38s %10.1f %12lld\n", v.name, median(times), QFileInfo(path).size());
    }
    std::vector<double> times;
    const QString path = QDir(dir).filePath(QStringLiteral("qt.png"));
    // Qt's own encoder is the reference, timed over 3 saves instead of 5.
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer clock;
        clock.start();
        image.save(path, "PNG");
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::printf("  %-38s %10.1f %12lld\n", "Qt QImage::save (default)", median(times),
                QFileInfo(path).size());
    return 0;
}

// Flameshot reads its settings from the private HOME: no tray icon, help, launch message or notification.
void configure_flameshot(const QString& config_home)
{
    // The folder is created first because QFile::open does not create directories. WriteOnly
    // truncates any earlier ini; if open fails, nothing is written.
    QDir().mkpath(config_home + QStringLiteral("/flameshot"));
    QFile ini(config_home + QStringLiteral("/flameshot/flameshot.ini"));
    if (ini.open(QIODevice::WriteOnly))
        ini.write(
            "[General]\ndisabledTrayIcon=true\nshowStartupLaunchMessage=false\n"
            "showDesktopNotification=false\nshowHelp=false\nstartupLaunch=false\ncheckForUpdates=false\n");
}

// wall, cpu and peak get one entry per measured round. The ratios get one entry only in rounds
// where scrot also succeeded. bytes keeps the last round's size.
struct Tool {
    QString name;
    QStringList command;
    std::vector<double> wall, cpu, peak, wall_ratio, cpu_ratio;
    qint64 bytes = 0;
    // Becomes false when the command is not found or a run fails; note then holds the reason, and
    // print_tools prints it in place of figures.
    bool available = true;
    QString note;
};

void print_tools(const std::vector<Tool>& tools, int runs)
{
    std::printf(
        "Full-screen capture to PNG, 3840x2160 Xvfb, %d rounds (one warm-up before), medians; ratios to "
        "scrot taken round by round, median [min–max]:\n",
        runs);
    std::printf("  %-10s %9s %9s %9s %10s %24s %24s %10s\n", "tool", "wall ms", "CPU ms", "peak MB", "bytes",
                "wall/scrot", "CPU/scrot", "bytes/scrot");
    // scrot_bytes stays 0 when scrot is unavailable, and every bytes/scrot figure then prints as
    // 0.000.
    qint64 scrot_bytes = 0;
    for (const Tool& tool : tools)
        if (tool.name == QLatin1String("scrot") && tool.available)
            scrot_bytes = tool.bytes;
    for (const Tool& tool : tools) {
        if (!tool.available) {
            std::printf("  %-10s %s\n", qPrintable(tool.name), qPrintable(tool.note));
            continue;
        }
        std::printf("  %-10s %9.1f %9.1f %9.1f %10lld %24s %24s %10.3f%s%s\n", qPrintable(tool.name),
                    median(tool.wall), median(tool.cpu), median(tool.peak), tool.bytes,
                    qPrintable(bench::spread(tool.wall_ratio, "%.2f")),
                    qPrintable(bench::spread(tool.cpu_ratio, "%.2f")),
                    scrot_bytes ? double(tool.bytes) / double(scrot_bytes) : 0.0,
                    tool.note.isEmpty() ? "" : "  ", qPrintable(tool.note));
    }
}

// uplink: only the end-to-end part, on the loopback as it is (already limited by the caller).
int run_bench(int runs, bool uplink = false)
{
    // The temporary directory holds the display file, the private home and the shots, and is
    // removed when this function returns.
    QTemporaryDir dir;
    const QString self = QCoreApplication::applicationFilePath();
    // The X server, a private session bus and the scene, all children of this process.
    Child xvfb;
    const QString fd_file = dir.filePath(QStringLiteral("display"));
    // sh receives fd_file as $0, opens fd 3 on it, and exec replaces itself with Xvfb, which
    // writes its display number to fd 3.
    xvfb.process.start(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("exec Xvfb -displayfd 3 -nolisten tcp -screen 0 3840x2160x24 3>\"$0\""), fd_file});
    QElapsedTimer clock;
    clock.start();
    // Polls every 50 ms, for up to 10 s, until Xvfb has written the number.
    while (QFileInfo(fd_file).size() == 0 && clock.elapsed() < 10000)
        QThread::msleep(50);
    QFile fd(fd_file);
    fd.open(QIODevice::ReadOnly);
    const QString display = QStringLiteral(":") + QString::fromLatin1(fd.readAll().trimmed());
    // Example: a file holding "99\n" gives ":99". An empty file gives ":" alone, of size 1, which
    // counts as failure.
    if (display.size() < 2) {
        std::fprintf(stderr, "bench_capture: Xvfb did not start\n");
        return 1;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    // Removing these keeps the children on X11 at the new display, unaffected by the caller's
    // Wayland or scaling settings.
    for (const char* name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCREEN_SCALE_FACTORS"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
    // A private HOME keeps the tools' settings, such as Flameshot's ini, away from the user's own.
    const QString home = dir.filePath(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    Child bus;
    bus.process.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address=1")});
    // The bus prints its address as its first line. If nothing arrives within 10 s, the children
    // keep any bus address inherited from the caller.
    if (bus.process.waitForReadyRead(10000))
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QString::fromLatin1(bus.process.readLine().trimmed()));
    Child scene;
    scene.process.setProcessEnvironment(env);
    scene.process.start(self, {QStringLiteral("scene")});
    // Waits for the scene's "ready" line; the result is not checked.
    scene.process.waitForReadyRead(20000);
    if (uplink)
        return bench::end_to_end(runs, env, dir.path());

    const QString out = dir.filePath(QStringLiteral("shot.png"));
    // The order matters: scrot must stay second (results[1] below) and Flameshot last
    // (tools.back()).
    std::vector<Tool> tools{
        {QStringLiteral("lumora"), {self, QStringLiteral("grab"), out}},
        {QStringLiteral("scrot"), {QStringLiteral("scrot"), QStringLiteral("-o"), out}},
        {QStringLiteral("maim"), {QStringLiteral("maim"), out}},
        {QStringLiteral("import"),
         {QStringLiteral("import"), QStringLiteral("-window"), QStringLiteral("root"), out}},
        {QStringLiteral("flameshot"),
         {QStringLiteral("flameshot"), QStringLiteral("full"), QStringLiteral("-p"), out}},
    };
    for (Tool& tool : tools) {
        // The first word is looked up on PATH; for lumora it is this executable's own path.
        tool.available = !QStandardPaths::findExecutable(tool.command.first()).isEmpty();
        if (!tool.available)
            tool.note = QStringLiteral("not installed (scripts/install-deps --bench)");
    }
    // Flameshot's command hands the capture to its running daemon, started beforehand as a user has it.
    Child flameshot;
    Tool& flameshot_tool = tools.back();
    if (flameshot_tool.available) {
        configure_flameshot(home + QStringLiteral("/.config"));
        flameshot.process.setProcessEnvironment(env);
        flameshot.process.start(QStringLiteral("flameshot"), QStringList());
        bool ready = false;
        // Up to 40 tries at 250 ms, about 10 s. Each try is a full capture to out, which both
        // checks that the daemon answers and warms it.
        for (int i = 0; i < 40 && !ready; ++i) {
            QThread::msleep(250);
            ready = bench::measure(flameshot_tool.command, out, env).ok;
        }
        if (!ready) {
            flameshot_tool.available = false;
            flameshot_tool.note = QStringLiteral("daemon did not answer");
        } else {
            flameshot_tool.note =
                QStringLiteral("(CPU and memory: the command only; the daemon does the work)");
        }
    }

    // One extra round: round 0 is a warm-up whose figures are dropped. Within a round, every tool
    // runs once, in order.
    for (int round = 0; round < runs + 1; ++round) {
        std::vector<bench::Run> results(tools.size());
        for (size_t i = 0; i < tools.size(); ++i) {
            Tool& tool = tools[i];
            if (!tool.available)
                continue;
            results[i] = bench::measure(tool.command, out, env);
            // A failure drops the tool from all later rounds.
            if (!results[i].ok) {
                std::fprintf(stderr, "bench_capture: %s failed\n", qPrintable(tool.name));
                tool.available = false;
                tool.note = QStringLiteral("failed");
                continue;
            }
            if (round > 0) {
                tool.wall.push_back(results[i].wall_ms);
                tool.cpu.push_back(results[i].cpu_ms);
                tool.peak.push_back(results[i].peak_mb);
                tool.bytes = results[i].bytes;
            }
        }
        // Index 1 is scrot, by the order of tools above.
        const bench::Run& scrot = results[1];
        for (size_t i = 0; round > 0 && scrot.ok && i < tools.size(); ++i) {
            if (results[i].ok) {
                tools[i].wall_ratio.push_back(results[i].wall_ms / scrot.wall_ms);
                // The 0.1 ms floor avoids dividing by a zero CPU time. Example: 30 ms against
                // scrot's 0 ms gives 300. scrot's own ratios are 1.
                tools[i].cpu_ratio.push_back(results[i].cpu_ms / std::max(0.1, scrot.cpu_ms));
            }
        }
    }
    print_tools(tools, runs);

    // The program's own split: grab and encode.
    std::vector<double> grab, encode;
    // No warm-up here: all runs count. A missing field parses as 0.
    for (int i = 0; i < runs; ++i) {
        QProcess one;
        one.setProcessEnvironment(env);
        one.start(self, {QStringLiteral("grab"), out});
        one.waitForFinished(60000);
        const QStringList parts = QString::fromLatin1(one.readAllStandardOutput()).split(QLatin1Char(' '));
        grab.push_back(parts.value(0).toDouble());
        encode.push_back(parts.value(1).toDouble());
    }
    std::printf("  lumora split: grab and compose %.1f ms, PNG encode %.1f ms (medians)\n", median(grab),
                median(encode));
    // Flushed first, because the child's forwarded output goes straight to the same stdout and
    // would otherwise come before this line.
    std::fflush(stdout);
    QProcess variants;
    variants.setProcessEnvironment(env);
    variants.setProcessChannelMode(QProcess::ForwardedChannels);
    variants.start(self, {QStringLiteral("encoders"), dir.path()});
    // Up to 10 minutes for the grab and about 30 variants.
    variants.waitForFinished(600000);

    return bench::end_to_end(runs, env, dir.path());
}

// Runs the end-to-end part again inside a network namespace of its own (unshare), whose loopback is limited
// to mbit Mbit/s by a token bucket; every peer of the run (X server, bus, stand-in) lives in it too.
int run_uplink(int mbit, int runs)
{
    // The variable marks the inner run, so only the outer run spawns unshare and the inner one
    // sets up the limit.
    if (qEnvironmentVariableIsEmpty("LUMORA_BENCH_NETNS")) {
        QStringList args{QStringLiteral("--net")};
        // Without root, --map-root-user maps the caller to root in a new user namespace, so that
        // ip and tc may change the namespace's loopback.
        if (geteuid() != 0)
            args << QStringLiteral("--map-root-user");
        QProcess probe;
        // The probe runs true in a namespace, to find out whether unshare works here before the
        // real run.
        probe.start(QStringLiteral("unshare"), args + QStringList{QStringLiteral("true")});
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit ||
            probe.exitCode() != 0) {
            std::printf("Uplink: no network namespace of its own here (unshare --net: %s), skipped\n",
                        probe.readAllStandardError().trimmed().constData());
            return 0;
        }
        args << QCoreApplication::applicationFilePath() << QStringLiteral("uplink") << QString::number(mbit)
             << QString::number(runs);
        QProcess inner;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LUMORA_BENCH_NETNS"), QStringLiteral("1"));
        inner.setProcessEnvironment(env);
        inner.setProcessChannelMode(QProcess::ForwardedChannels);
        inner.start(QStringLiteral("unshare"), args);
        // Exit code 3 is what the inner run returns when ip or tc failed; it is reported as a
        // skip, with exit code 0. There is no time limit on the inner run.
        if (!inner.waitForStarted(10000) || !inner.waitForFinished(-1) || inner.exitCode() == 3) {
            std::printf("Uplink: the loopback could not be limited (ip, tc), skipped\n");
            return 0;
        }
        return inner.exitCode();
    }
    auto run = [](const QStringList& command) {
        QProcess process;
        // Merging the channels lets a failure print the tool's error text.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(command.first(), command.mid(1));
        const bool ok = process.waitForFinished(10000) && process.exitCode() == 0;
        if (!ok)
            std::printf("Uplink: %s: %s\n", qPrintable(command.join(QLatin1Char(' '))),
                        process.readAll().trimmed().constData());
        return ok;
    };
    // Packets of an Ethernet's size (the loopback's 64 KB ones would not fit the bucket), a burst of 64 KB,
    // and 50 ms of queue, as a home router might have.
    if (!run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
              QStringLiteral("mtu"), QStringLiteral("1500"), QStringLiteral("up")}) ||
        !run({QStringLiteral("tc"), QStringLiteral("qdisc"), QStringLiteral("add"), QStringLiteral("dev"),
              QStringLiteral("lo"), QStringLiteral("root"), QStringLiteral("tbf"), QStringLiteral("rate"),
              QStringLiteral("%1mbit").arg(mbit), QStringLiteral("burst"), QStringLiteral("64kb"),
              QStringLiteral("latency"), QStringLiteral("50ms")}))
        return 3;
    std::printf("Uplink: loopback limited to %d Mbit/s (tc tbf) in a network namespace of its own\n", mbit);
    std::fflush(stdout);
    // The inner run does only the end-to-end part, with the X server, bus and scene all started
    // inside the namespace.
    return run_bench(runs, true);
}

} // namespace

int main(int argc, char** argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // These modes need a GUI application for screens and widgets; the driver modes get by with a
    // QCoreApplication.
    if (mode == QLatin1String("scene") || mode == QLatin1String("grab") ||
        mode == QLatin1String("encoders")) {
        // Qt set up as the program sets it up for a capture (no OpenGL driver loaded).
        if (mode != QLatin1String("scene"))
            lumora::platform::configure_qt();
        QApplication app(argc, argv);
        if (mode == QLatin1String("scene"))
            return scene_mode();
        // grab and encoders need a path argument; without one, the process exits with 2.
        if (argc < 3)
            return 2;
        return mode == QLatin1String("grab") ? grab_mode(QString::fromLocal8Bit(argv[2]))
                                             : encoders_mode(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    if (mode == QLatin1String("uplink")) {
        // atoi gives 0 for text that is not a number, and max lifts that to 1. Example: "uplink x"
        // limits the loopback to 1 Mbit/s.
        const int mbit = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
        const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;
        return run_uplink(mbit, runs);
    }
    // Any first word that is not a mode goes through atoi as well: "bench_capture abc" runs a
    // single round.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    return run_bench(runs);
}
