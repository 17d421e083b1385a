// Full-screen capture to a PNG file on a 3840x2160 Xvfb screen showing realistic content (text, UI, a
// photo-like region), against scrot, maim and ImageMagick's import doing the same in the same run. Each tool
// runs as a process of its own; rounds interleave the tools so they share the machine's noise. Reports median
// wall time, peak memory (maximum resident set) and file size, with ratios to scrot; then, in this process,
// the grab and the encoder settings on the same frame.
//
//   bench_capture [RUNS]          (default 9)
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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "capture/capture.h"
#include "capture/png_writer.h"

namespace {

// A photo-like picture: smooth large-scale shapes with fine grain, which compresses like a photograph.
QImage photo(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            const double sky = 0.5 + 0.5 * std::sin(6.0 * u + 3.0 * v) * std::cos(4.0 * v - 2.0 * u);
            const double hill = v > 0.55 + 0.1 * std::sin(9.0 * u) ? 1.0 : 0.0;
            const int grain = int(random.bounded(24)) - 12;
            const int r = std::clamp(int(60 + 120 * sky * (1 - hill) + 40 * hill) + grain, 0, 255);
            const int g = std::clamp(int(90 + 100 * sky * (1 - hill) + 110 * hill) + grain, 0, 255);
            const int b = std::clamp(int(160 + 90 * sky * (1 - hill) + 30 * hill) + grain, 0, 255);
            line[x] = qRgb(r, g, b);
        }
    }
    return image;
}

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
        p.fillRect(QRect(0, 56, 420, all.height() - 56), QColor(0xe4, 0xe7, 0xeb));
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(18);
        p.setFont(font);
        for (int i = 0; i < 40; ++i) {
            const QRect item(24, 90 + i * 48, 372, 40);
            p.setBrush(QColor::fromHsv((i * 37) % 360, 140, 220));
            p.setPen(Qt::NoPen);
            p.drawRoundedRect(QRect(item.x(), item.y() + 6, 28, 28), 6, 6);
            p.setPen(QColor(0x33, 0x33, 0x33));
            p.drawText(item.adjusted(44, 0, 0, 0), Qt::AlignVCenter,
                       QStringLiteral("Ordner %1 – Projekte").arg(i + 1));
        }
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
    QImage picture_ = photo(1620, 1200);
};

int scene_mode()
{
    Scene scene;
    scene.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    scene.setGeometry(QGuiApplication::primaryScreen()->geometry());
    scene.show();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

int grab_mode(const QString& out)
{
    QElapsedTimer clock;
    clock.start();
    const QImage image = lumora::capture::grab_all_screens();
    const qint64 grabbed = clock.nsecsElapsed();
    QString error;
    if (!lumora::png::write_png(image, out, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("%.1f %.1f\n", grabbed / 1e6, (clock.nsecsElapsed() - grabbed) / 1e6);
    return 0;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int encoders_mode(const QString& dir)
{
    const QImage image = lumora::capture::grab_all_screens();
    struct Variant {
        const char* name;
        int level, filters, threads;
    } variants[] = {
        {"level 1, up (chosen)", 1, lumora::png::FILTER_UP, 0},
        {"level 1, up, one thread", 1, lumora::png::FILTER_UP, 1},
        {"level 1, none", 1, lumora::png::FILTER_NONE, 0},
        {"level 1, sub", 1, lumora::png::FILTER_SUB, 0},
        {"level 1, paeth", 1, lumora::png::FILTER_PAETH, 0},
        {"level 1, all filters", 1, lumora::png::ALL_FILTERS, 0},
        {"level 2, up", 2, lumora::png::FILTER_UP, 0},
        {"level 3, up", 3, lumora::png::FILTER_UP, 0},
        {"level 6, all filters", 6, lumora::png::ALL_FILTERS, 0},
    };
    std::printf("\nEncoders on the same %dx%d frame (median of 5, this process):\n", image.width(),
                image.height());
    std::printf("  %-26s %10s %12s\n", "", "ms", "bytes");
    for (const Variant& v : variants) {
        std::vector<double> times;
        const QString path = QDir(dir).filePath(QStringLiteral("variant.png"));
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer clock;
            clock.start();
            lumora::png::write_png(image, path, lumora::png::PngOptions{v.level, v.filters, v.threads});
            times.push_back(clock.nsecsElapsed() / 1e6);
        }
        std::printf("  %-26s %10.1f %12lld\n", v.name, median(times), QFileInfo(path).size());
    }
    std::vector<double> times;
    const QString path = QDir(dir).filePath(QStringLiteral("qt.png"));
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer clock;
        clock.start();
        image.save(path, "PNG");
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::printf("  %-26s %10.1f %12lld\n", "Qt QImage::save (default)", median(times),
                QFileInfo(path).size());
    return 0;
}

struct Run {
    double wall_ms = 0;
    double peak_mb = 0;
    qint64 bytes = 0;
    bool ok = false;
};

// Runs a command with its output discarded and measures it: wall time and maximum resident set.
Run measure(const QStringList& command, const QString& out, const QProcessEnvironment& env)
{
    std::vector<QByteArray> storage;
    for (const QString& arg : command)
        storage.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> env_storage;
    for (const QString& entry : env.toStringList())
        env_storage.push_back(entry.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& entry : env_storage)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const QByteArray path = QStandardPaths::findExecutable(command.first()).toLocal8Bit();

    QFile::remove(out);
    Run run;
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        execve(path.constData(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.wall_ms = clock.nsecsElapsed() / 1e6;
    run.peak_mb = usage.ru_maxrss / 1024.0;
    run.bytes = QFileInfo(out).size();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.bytes > 0;
    return run;
}

int bench(int runs)
{
    QTemporaryDir dir;
    const QString self = QCoreApplication::applicationFilePath();
    // The X server and the scene, both children of this process.
    QProcess xvfb;
    const QString fd_file = dir.filePath(QStringLiteral("display"));
    xvfb.start(QStringLiteral("sh"),
               {QStringLiteral("-c"),
                QStringLiteral("exec Xvfb -displayfd 3 -nolisten tcp -screen 0 3840x2160x24 3>\"$0\""),
                fd_file});
    QElapsedTimer clock;
    clock.start();
    while (QFileInfo(fd_file).size() == 0 && clock.elapsed() < 10000)
        QThread::msleep(50);
    QFile fd(fd_file);
    fd.open(QIODevice::ReadOnly);
    const QString display = QStringLiteral(":") + QString::fromLatin1(fd.readAll().trimmed());
    if (display.size() < 2) {
        std::fprintf(stderr, "bench_capture: Xvfb did not start\n");
        return 1;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    for (const char* name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCREEN_SCALE_FACTORS"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
    QProcess scene;
    scene.setProcessEnvironment(env);
    scene.start(self, {QStringLiteral("scene")});
    scene.waitForReadyRead(20000);

    struct Tool {
        QString name;
        QStringList command;
        std::vector<double> wall, peak;
        qint64 bytes = 0;
        bool available = true;
    };
    const QString out = dir.filePath(QStringLiteral("shot.png"));
    std::vector<Tool> tools{
        {QStringLiteral("lumora"), {self, QStringLiteral("grab"), out}, {}, {}},
        {QStringLiteral("scrot"), {QStringLiteral("scrot"), QStringLiteral("-o"), out}, {}, {}},
        {QStringLiteral("maim"), {QStringLiteral("maim"), out}, {}, {}},
        {QStringLiteral("import"),
         {QStringLiteral("import"), QStringLiteral("-window"), QStringLiteral("root"), out},
         {},
         {}},
    };
    for (Tool& tool : tools)
        tool.available = !QStandardPaths::findExecutable(tool.command.first()).isEmpty();
    for (int round = 0; round < runs + 1; ++round) {
        for (Tool& tool : tools) {
            if (!tool.available)
                continue;
            const Run run = measure(tool.command, out, env);
            if (!run.ok) {
                std::fprintf(stderr, "bench_capture: %s failed\n", qPrintable(tool.name));
                tool.available = false;
                continue;
            }
            if (round == 0)
                continue; // warm-up
            tool.wall.push_back(run.wall_ms);
            tool.peak.push_back(run.peak_mb);
            tool.bytes = run.bytes;
        }
    }
    const Tool* scrot = nullptr;
    for (const Tool& tool : tools) {
        if (tool.name == QLatin1String("scrot") && tool.available)
            scrot = &tool;
    }
    std::printf("Full-screen capture to PNG, 3840x2160 Xvfb, median of %d runs each (one warm-up):\n", runs);
    std::printf("  %-8s %10s %10s %12s %12s %12s\n", "tool", "wall ms", "peak MB", "bytes", "time/scrot",
                "size/scrot");
    for (const Tool& tool : tools) {
        if (!tool.available) {
            std::printf("  %-8s not installed (scripts/install-deps --bench)\n", qPrintable(tool.name));
            continue;
        }
        const double wall = median(tool.wall);
        std::printf("  %-8s %10.1f %10.1f %12lld", qPrintable(tool.name), wall, median(tool.peak),
                    tool.bytes);
        if (scrot)
            std::printf(" %12.2f %12.2f", wall / median(scrot->wall), double(tool.bytes) / scrot->bytes);
        std::printf("\n");
    }
    // The program's own split: grab and encode.
    std::vector<double> grab, encode;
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
    QProcess variants;
    variants.setProcessEnvironment(env);
    variants.setProcessChannelMode(QProcess::ForwardedChannels);
    variants.start(self, {QStringLiteral("encoders"), dir.path()});
    variants.waitForFinished(300000);

    scene.terminate();
    scene.waitForFinished(3000);
    xvfb.terminate();
    xvfb.waitForFinished(3000);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("scene") || mode == QLatin1String("grab") ||
        mode == QLatin1String("encoders")) {
        QApplication app(argc, argv);
        if (mode == QLatin1String("scene"))
            return scene_mode();
        if (argc < 3)
            return 2;
        return mode == QLatin1String("grab") ? grab_mode(QString::fromLocal8Bit(argv[2]))
                                             : encoders_mode(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    return bench(runs);
}
