// The longest stall of the window's event loop while a full-screen capture is encoded and uploaded: the
// window signs in to a stand-in, takes a full-screen screenshot, the editor is confirmed, and a
// 1 ms timer probe on the user-interface thread records the largest gap between its ticks from the moment
// of confirmation until the status line reports the upload. With "marks", every capture first gets a pen
// stroke, a text and a blurred area, so that the marked-up picture has to be rendered too.
// Resident memory: idle before the first capture, and each second for 10 s after the last run's link; then
// one more capture, to show what giving memory back costs the next one.
// After the link, the probe goes on for AFTER_LINK_MS and reports the longest stall of that time apart: the
// closed editor is given back to the display server then. The next run starts after it.
// Run on a 4K display: bench/app/pipeline_stall.sh [RUNS] [marks].
// With LUMORA_STALL_TRACE=MS set, a watchdog thread prints the user-interface thread's stack every MS
// milliseconds while the probe has not ticked for that long, to find what a stall is made of.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <execinfo.h>
#include <malloc.h>
#include <map>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/main_window.h"
#include "app/shell/idle_trim.h"
#include "app/shell/shell.h"
#include "core/config.h"
#include "core/os.h"
#include "editor/canvas.h"
#include "editor/editor_window.h"
#include "editor/marks.h"
#include "platform/platform.h"
#include "service/account.h"
#include "service/http.h"

using namespace lumora;

namespace {

double resident_mb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Resident KiB per mapped name from /proc/self/smaps; anonymous memory is "(anonymous)".
std::map<QByteArray, long> resident_by_name()
{
    std::map<QByteArray, long> names;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return names;
    QByteArray current;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':')) { // a mapping's header
            current = fields.size() > 5 ? fields.mid(5).join(' ') : QByteArrayLiteral("(anonymous)");
            continue;
        }
        if (fields.size() >= 2 && fields[0] == "Rss:")
            names[current] += fields[1].toLong();
    }
    return names;
}

// Where the resident memory lives: the allocator's main heap, other anonymous memory, shared memory (SysV
// segments, memory files), mapped files (libraries, fonts); with since, the names that grew most.
std::map<QByteArray, long> print_memory_map(const char* when, const std::map<QByteArray, long>& since = {})
{
    const std::map<QByteArray, long> names = resident_by_name();
    long heap = 0, anon = 0, shm = 0, files = 0, other = 0;
    for (const auto& [name, kib] : names) {
        if (name == "[heap]")
            heap += kib;
        else if (name == "(anonymous)")
            anon += kib;
        else if (name.startsWith("/SYSV") || name.startsWith("/memfd:") || name.startsWith("/dev/shm"))
            shm += kib;
        else if (name.startsWith('/'))
            files += kib;
        else
            other += kib;
    }
    std::printf(
        "memory %s: heap %.1f MB, other anonymous %.1f MB, shared %.1f MB, files %.1f MB, rest %.1f MB\n",
        when, heap / 1024.0, anon / 1024.0, shm / 1024.0, files / 1024.0, other / 1024.0);
    if (!since.empty()) {
        std::vector<std::pair<long, QByteArray>> growth;
        for (const auto& [name, kib] : names) {
            const auto before = since.find(name);
            growth.emplace_back(kib - (before == since.end() ? 0 : before->second), name);
        }
        std::sort(growth.rbegin(), growth.rend());
        for (size_t i = 0; i < std::min<size_t>(8, growth.size()) && growth[i].first > 0; ++i)
            std::printf("    %+7.2f MB  %s\n", growth[i].first / 1024.0, growth[i].second.constData());
    }
    const struct mallinfo2 heap_use = mallinfo2();
    std::printf("    allocator: %.1f MB in use, %.1f MB free in its heaps, %.1f MB in blocks of their own\n",
                heap_use.uordblks / 1048576.0, heap_use.fordblks / 1048576.0, heap_use.hblkhd / 1048576.0);
    std::fflush(stdout);
    return names;
}

std::atomic<qint64> last_tick{0};
std::atomic<bool> tracing{false};

qint64 now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void dump_stack(int)
{
    void* frames[64];
    const int count = backtrace(frames, 64);
    char line[64];
    const int length = std::snprintf(line, sizeof line, "--- stalled %lld ms\n",
                                     static_cast<long long>((now_ns() - last_tick.load()) / 1000000));
    if (write(2, line, length) < 0)
        return;
    backtrace_symbols_fd(frames, count, 2);
}

void start_stall_tracer(int threshold_ms)
{
    void* warm[1];
    backtrace(warm, 1); // loads the unwinder now, not inside the signal handler
    std::signal(SIGPROF, dump_stack);
    const pthread_t ui = pthread_self();
    std::thread([ui, threshold_ms] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(threshold_ms));
            if (tracing && now_ns() - last_tick.load() > threshold_ms * 1000000LL)
                pthread_kill(ui, SIGPROF);
        }
    }).detach();
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("LUMORA_TOKEN_STORE", "file");
    os::return_large_blocks_at_once(); // as the program does at its start
    platform::configure_qt();          // no GL driver (a software one is LLVM, tens of megabytes)
    QApplication app(argc, argv);
    // As in the tray instance: closing the editor must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    const int runs = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 3;
    const bool with_marks = argc > 2 && QLatin1String(argv[2]) == QLatin1String("marks");

    QProcess standin;
    standin.setProcessChannelMode(QProcess::MergedChannels);
    standin.start(QStringLiteral(STANDIN_BINARY), {"--port", "0", "--quiet"});
    if (!standin.waitForReadyRead(10000))
        return 2;
    const QString line = QString::fromUtf8(standin.readLine()).trimmed();
    const QString server = line.mid(line.indexOf("http://"));
    const http::Response issued =
        http::post(server + "/_standin/tokens", {{"account", "bench"}, {"device", "bench"}});
    const QString token = QJsonDocument::fromJson(issued.body).object().value("access_token").toString();
    if (token.isEmpty()) {
        std::fprintf(stderr, "stand-in at %s gave no token\n", qPrintable(server));
        return 2;
    }
    account::TokenResult result;
    result.access_token = token;
    result.server = ServiceAddress(server);
    result.account = "bench";
    result.device = "bench";
    account::sign_in(result);
    Config config;
    config.set("delay", 0);
    config.set("notifications", false);
    config.set("sync/enabled", false);

    Shell shell;
    LumoraWindow& window = shell.window();
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>())
        if (button->text() == QLatin1String("Vollbild") && button->isCheckable())
            button->click();
    auto* status = window.findChild<QLabel*>("status");
    const QSize screen =
        QGuiApplication::primaryScreen()->size() * QGuiApplication::primaryScreen()->devicePixelRatio();
    std::printf("screen %dx%d, %d runs%s\n", screen.width(), screen.height(), runs,
                with_marks ? ", with marks" : "");

    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    bool probing = false;
    constexpr qint64 AFTER_LINK_MS = 2000;
    qint64 worst_after = 0;
    qint64 after_until = -1; // while the time after a link is watched
    std::vector<double> maxima;
    std::vector<double> maxima_after;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (probing)
            worst = std::max(worst, now - last);
        if (after_until >= 0)
            worst_after = std::max(worst_after, now - last);
        last = now;
        last_tick = now_ns();
    });
    probe.start();
    if (const int threshold = qEnvironmentVariableIntValue("LUMORA_STALL_TRACE"); threshold > 0)
        start_stall_tracer(threshold);

    int run = 0;
    qint64 confirmed = 0;
    double idle_mb = 0;
    bool after_trim = false;
    std::map<QByteArray, long> idle_map;
    // The editor is confirmed as a person would: after it has been on screen for a moment, so that its first
    // paint (and the marks') has reached the X server and is not counted as the pipeline's.
    QPointer<ImageEditor> prepared;
    QElapsedTimer on_screen;
    QTimer driver;
    driver.setInterval(5);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* editor = qobject_cast<ImageEditor*>(QApplication::activeModalWidget());
        if (editor && editor->isVisible() && !probing && prepared != editor) {
            prepared = editor;
            if (with_marks) {
                QVector<QPointF> points;
                for (int i = 0; i <= 40; ++i)
                    points << QPointF(200 + 80 * i, 300 + (i % 2) * 120);
                editor->canvas->add(Stroke{points, QColor("#ff3b30"), 6, std::nullopt});
                QFont font(QStringLiteral("DejaVu Sans"));
                font.setPixelSize(48);
                editor->canvas->add(
                    TextMark{{400, 900}, QStringLiteral("Bitte prüfen"), font, Qt::white, true});
                editor->canvas->add(
                    Redaction{QRect(1200, 1000, 1600, 900), QString::fromLatin1(marks::BLUR), 12});
            }
            on_screen.start();
            return;
        }
        if (editor && editor == prepared && !probing && editor->windowHandle() &&
            editor->windowHandle()->isExposed() && on_screen.elapsed() >= 500) {
            clock.start();
            last = 0;
            worst = 0;
            probing = true;
            last_tick = now_ns();
            tracing = true;
            confirmed = clock.nsecsElapsed();
            editor->accept();
            return;
        }
        if (probing && status->property("state").toString() == QLatin1String("ok")) {
            probing = false;
            tracing = false;
            if (after_trim) {
                std::printf(
                    "capture after the idle trim: longest stall %.1f ms, confirmation to link %.0f ms\n",
                    worst / 1e6, (clock.nsecsElapsed() - confirmed) / 1e6);
                QApplication::quit();
                return;
            }
            std::printf("run %d: longest stall %.1f ms, confirmation to link %.0f ms\n", run + 1, worst / 1e6,
                        (clock.nsecsElapsed() - confirmed) / 1e6);
            std::fflush(stdout);
            maxima.push_back(worst / 1e6);
            worst_after = 0;
            after_until = clock.nsecsElapsed() + AFTER_LINK_MS * 1000000;
            tracing = true;
            return;
        }
        if (after_until >= 0 && clock.nsecsElapsed() >= after_until) {
            after_until = -1;
            tracing = false;
            maxima_after.push_back(worst_after / 1e6);
            std::printf("       the %lld ms after the link: longest stall %.1f ms\n",
                        static_cast<long long>(AFTER_LINK_MS), worst_after / 1e6);
            std::fflush(stdout);
            if (++run == runs) {
                const auto median = [](std::vector<double> values) {
                    std::sort(values.begin(), values.end());
                    return values[values.size() / 2];
                };
                std::printf("median of the runs' longest stalls: %.1f ms until the link, %.1f ms after it\n",
                            median(maxima), median(maxima_after));
                driver.stop();
                // The link came AFTER_LINK_MS ago; the memory is read until 10 s after it.
                auto* sampler = new QTimer(&shell);
                sampler->setInterval(1000);
                QObject::connect(sampler, &QTimer::timeout, [&, sampler, second = 2]() mutable {
                    std::printf("resident %d s after the link: %.1f MB (idle before: %.1f MB)\n", ++second,
                                resident_mb(), idle_mb);
                    std::fflush(stdout);
                    if (second == 10) {
                        sampler->stop();
                        print_memory_map("10 s after the link", idle_map);
                        // One more, now that what the program gives back when idle is gone.
                        after_trim = true;
                        window.set_status({});
                        driver.start();
                        shell.take_screenshot();
                    }
                });
                sampler->start();
                return;
            }
            window.set_status({});
            QTimer::singleShot(200, &shell, &Shell::take_screenshot);
        } else if (probing && status->property("state").toString() == QLatin1String("error")) {
            std::printf("failed: %s\n", qPrintable(status->text()));
            QApplication::exit(1);
        }
    });
    // Idle first, as the tray instance sits before its first capture, after the trim that follows its start.
    {
        QEventLoop settle;
        QTimer::singleShot(IdleTrim::QUIET_MS + 1000, &settle, &QEventLoop::quit);
        settle.exec();
    }
    idle_mb = resident_mb();
    std::printf("resident when idle: %.1f MB\n", idle_mb);
    idle_map = print_memory_map("when idle");
    driver.start();
    QTimer::singleShot(0, &shell, &Shell::take_screenshot);
    const int code = QApplication::exec();
    standin.kill();
    standin.waitForFinished();
    return code;
}
