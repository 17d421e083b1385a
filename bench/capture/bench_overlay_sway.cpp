// Time from a region capture request to every overlay painted with its still image on headless sway: one
// output (1280x720), then two (a second 960x540 at scale 1.5 beside it). Runs inside scripts/wayland-session:
//
//   scripts/wayland-session build/bench/capture/bench_overlay_sway [RUNS]     (default 9)
// Prints the median of each and the ratio two / one; the goal is at most 1.30.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include "capture/capture.h"
#include "capture/layer_shell.h"
#include "capture/screen_overlay.h"
#include "core/logger.h"

namespace {

using lumora::capture::ScreenOverlay;

// Notes when every shown overlay has painted its still image, then cancels the selection.
class Watch : public QObject {
public:
    explicit Watch(QElapsedTimer& clock) : clock_(clock) { qApp->installEventFilter(this); }
    qint64 elapsed = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* overlay = qobject_cast<ScreenOverlay*>(watched);
        if (!overlay || event->type() != QEvent::Paint || overlay->waiting() || elapsed >= 0)
            return false;
        painted_.insert(overlay);
        if (int(painted_.size()) < QGuiApplication::screens().size())
            return false;
        // The paint event is being delivered: what it draws reaches the compositor right after.
        elapsed = clock_.elapsed();
        QTimer::singleShot(0, overlay, [overlay] { overlay->cancel(); });
        return false;
    }

private:
    QElapsedTimer& clock_;
    std::set<QObject*> painted_;
};

void pause_ms(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? double(values[n / 2]) : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double measure(int runs)
{
    std::vector<qint64> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        Watch watch(clock);
        lumora::capture::capture(lumora::capture::Request{lumora::capture::Mode::Area});
        if (watch.elapsed >= 0)
            times.push_back(watch.elapsed);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        pause_ms(200);
    }
    return times.empty() ? -1 : median(times);
}

bool swaymsg(const QStringList& args)
{
    QProcess run;
    run.start(QStringLiteral("swaymsg"), args);
    return run.waitForFinished(5000) && run.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    lumora::setup_logging();
    lumora::capture::layer_shell::request(); // as the program does
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    if (QGuiApplication::platformName() != QLatin1String("wayland")) {
        std::fprintf(stderr, "bench_overlay_sway runs inside scripts/wayland-session\n");
        return 2;
    }
    measure(1); // warms the fonts, the process and sway
    const double one = measure(runs);
    swaymsg({QStringLiteral("create_output")});
    swaymsg({QStringLiteral("output"), QStringLiteral("HEADLESS-1"), QStringLiteral("position"),
             QStringLiteral("0"), QStringLiteral("0")});
    swaymsg({QStringLiteral("output"), QStringLiteral("HEADLESS-2"), QStringLiteral("resolution"),
             QStringLiteral("960x540"), QStringLiteral("position"), QStringLiteral("1280"),
             QStringLiteral("0"), QStringLiteral("scale"), QStringLiteral("1.5")});
    QElapsedTimer wait;
    wait.start();
    while (QGuiApplication::screens().size() < 2 && wait.elapsed() < 10000)
        pause_ms(50);
    pause_ms(1000);
    measure(1);
    const double two = measure(runs);
    std::printf(
        "request -> all overlays painted (%s), median of %d: one output %.0f ms, two outputs %.0f ms, "
        "ratio %.2f (goal <= 1.30)\n",
        lumora::capture::layer_shell::active() ? "layer-shell" : "full-screen windows", runs, one, two,
        one > 0 ? two / one : 0.0);
    return 0;
}
