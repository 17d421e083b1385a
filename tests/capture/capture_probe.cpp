// Runs one capture in a process of its own, so a test can choose the X server, the screens' scale factors
// and the session type before Qt starts. Optionally shows known content first.
//
//   capture_probe [--paint|--pattern] [--window X,Y,W,H] [--source NAME] [--live] [--annotate]
//                 [--set KEY=VALUE]... MODE OUT.png
// --paint covers every screen with a window of its own colour and a marker square at logical (10,10)
// 20x20; --pattern covers screen i with pattern_pixel(i, x, y) at every device pixel (x, y) of the screen;
// --live selects a region live; --annotate marks it up in place with the settings store, into which --set
// writes first; --window shows a normal (managed) window of colour #20c040 at the given
// logical geometry and waits until it is active. MODE is a capture mode or label, or "cursor". Prints "screen
// {name} {x} {y} {w} {h} {ratio}" per screen, "overlay painted while waiting" when a deferred overlay paints
// before it has its still image, and "overlays shown {n}" once the region overlays have painted.
// Under Wayland the covering windows are shown full screen (a window cannot be placed there), and a line
// "drag X1 Y1 X2 Y2" on standard input drags on the first screen's overlay with Qt events (headless
// compositors offer no pointer), in its logical coordinates.
// Exit codes: 0 written, 3 no image, 4 failure (text on standard error).
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

#include "../support/pattern.h"
#include "capture/capture.h"
#include "capture/capture_run.h"
#include "capture/layer_shell.h"
#include "capture/png_writer.h"
#include "capture/screen_overlay.h"
#include "core/config.h"
#include "core/logger.h"

namespace {

const QColor SCREEN_COLOURS[] = {QColor(0xd0, 0x30, 0x30), QColor(0x30, 0x30, 0xd0),
                                 QColor(0xd0, 0xd0, 0x30)};
const QColor MARKER(0xff, 0xff, 0xff);

class Filled : public QWidget {
public:
    Filled(const QColor& colour, bool marker) : colour_(colour), marker_(marker) {}
    explicit Filled(QImage pattern) : pattern_(std::move(pattern)) {}
    bool painted = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        if (!pattern_.isNull()) {
            p.drawImage(QPoint(0, 0), pattern_);
        } else {
            p.fillRect(rect(), colour_);
            if (marker_)
                p.fillRect(QRect(10, 10, 20, 20), MARKER);
        }
        painted = true;
    }

private:
    QColor colour_;
    bool marker_ = false;
    QImage pattern_;
};

// Prints "overlays shown {n}" once every region overlay has painted, one of them has the keyboard, and the
// server had time to show them.
class OverlayWatch : public QObject {
public:
    OverlayWatch()
    {
        connect(&poll_, &QTimer::timeout, this, &OverlayWatch::check);
        poll_.start(20);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* overlay = qobject_cast<lumora::capture::ScreenOverlay*>(watched);
        if (overlay && event->type() == QEvent::Paint && overlay->waiting() && !told_waiting_) {
            told_waiting_ = true;
            std::printf("overlay painted while waiting\n");
            std::fflush(stdout);
        }
        if (overlay && event->type() == QEvent::Paint && !overlay->waiting())
            painted_.insert(overlay);
        return false;
    }

private:
    void check()
    {
        int shown = 0;
        bool active = false;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<lumora::capture::ScreenOverlay*>(w) && w->isVisible()) {
                ++shown;
                active = active || w->isActiveWindow();
            }
        }
        if (shown == 0 || !active || int(painted_.size()) < shown)
            return;
        poll_.stop();
        QTimer::singleShot(150, [shown] {
            std::printf("overlays shown %d\n", shown);
            std::fflush(stdout);
        });
    }

    QTimer poll_;
    std::set<QObject*> painted_;
    bool told_waiting_ = false;
};

// "drag X1 Y1 X2 Y2 [SCREEN]" lines on standard input, performed on that screen's visible overlay (the
// first screen's without SCREEN), in its logical coordinates.
class StdinDrags : public QObject {
public:
    StdinDrags() : notifier_(0, QSocketNotifier::Read)
    {
        connect(&notifier_, &QSocketNotifier::activated, this, &StdinDrags::read);
    }

private:
    void read()
    {
        char line[256];
        if (!std::fgets(line, sizeof line, stdin)) {
            notifier_.setEnabled(false);
            return;
        }
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0, screen = 0;
        if (std::sscanf(line, "drag %d %d %d %d %d", &x1, &y1, &x2, &y2, &screen) < 4 || screen < 0 ||
            screen >= QGuiApplication::screens().size())
            return;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* overlay = qobject_cast<lumora::capture::ScreenOverlay*>(w);
            if (!overlay || !overlay->isVisible() ||
                overlay->screen_ref() != QGuiApplication::screens().at(screen))
                continue;
            auto send = [overlay](QEvent::Type type, QPoint pos, Qt::MouseButton button,
                                  Qt::MouseButtons held) {
                QMouseEvent event(type, pos, overlay->mapToGlobal(pos), button, held, Qt::NoModifier);
                QCoreApplication::sendEvent(overlay, &event);
            };
            send(QEvent::MouseButtonPress, {x1, y1}, Qt::LeftButton, Qt::LeftButton);
            send(QEvent::MouseMove, {(x1 + x2) / 2, (y1 + y2) / 2}, Qt::NoButton, Qt::LeftButton);
            send(QEvent::MouseMove, {x2, y2}, Qt::NoButton, Qt::LeftButton);
            send(QEvent::MouseButtonRelease, {x2, y2}, Qt::LeftButton, Qt::NoButton);
            return;
        }
    }

    QSocketNotifier notifier_;
};

// Covers screen with w: placed on X11, full screen on the screen's output under Wayland.
void show_covering(QWidget& w, QScreen* screen)
{
    w.setGeometry(screen->geometry());
    if (QGuiApplication::platformName() != QLatin1String("wayland")) {
        w.show();
        return;
    }
    w.winId();
    w.windowHandle()->setScreen(screen);
    w.showFullScreen();
}

void settle(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Let the X server finish drawing.
    clock.restart();
    while (clock.elapsed() < 150)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

int main(int argc, char** argv)
{
    lumora::setup_logging();
    lumora::capture::layer_shell::request(); // as the program does
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    bool paint = false;
    bool pattern = false;
    bool live = false;
    bool annotate = false;
    lumora::Config config;
    QString source = QStringLiteral("Auto");
    QRect window_geometry;
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("--paint")) {
            paint = true;
        } else if (option == QLatin1String("--pattern")) {
            pattern = true;
        } else if (option == QLatin1String("--live")) {
            live = true;
        } else if (option == QLatin1String("--annotate")) {
            annotate = true;
        } else if (option == QLatin1String("--set")) {
            const QString pair = args.takeFirst();
            config.set(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        } else if (option == QLatin1String("--source")) {
            source = args.takeFirst();
        } else if (option == QLatin1String("--window")) {
            const QStringList v = args.takeFirst().split(QLatin1Char(','));
            window_geometry =
                QRect(v.value(0).toInt(), v.value(1).toInt(), v.value(2).toInt(), v.value(3).toInt());
        }
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: capture_probe [--paint|--pattern] [--window X,Y,W,H] [--source NAME] "
                             "[--live] MODE OUT\n");
        return 2;
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        const QRect g = screen->geometry();
        std::printf("screen %s %d %d %d %d %g\n", qPrintable(screen->name()), g.x(), g.y(), g.width(),
                    g.height(), screen->devicePixelRatio());
    }
    std::fflush(stdout);

    std::vector<std::unique_ptr<Filled>> windows;
    if (paint) {
        for (int i = 0; i < screens.size(); ++i) {
            auto w = std::make_unique<Filled>(SCREEN_COLOURS[i % 3], true);
            w->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
            show_covering(*w, screens[i]);
            windows.push_back(std::move(w));
        }
    }
    if (pattern) {
        for (int i = 0; i < screens.size(); ++i) {
            auto w = std::make_unique<Filled>(lumora::test::pattern_image(i, screens[i]));
            w->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
            show_covering(*w, screens[i]);
            windows.push_back(std::move(w));
        }
    }
    OverlayWatch watch;
    app.installEventFilter(&watch);
    StdinDrags drags;
    std::unique_ptr<Filled> managed;
    if (window_geometry.isValid()) {
        managed = std::make_unique<Filled>(QColor(0x20, 0xc0, 0x40), false);
        managed->setWindowTitle(QStringLiteral("probe window"));
        managed->setGeometry(window_geometry);
        managed->show();
        managed->activateWindow();
        managed->raise();
    }
    settle(
        [&] {
            for (auto& w : windows) {
                if (!w->painted)
                    return false;
            }
            return !managed || (managed->painted && managed->isActiveWindow());
        },
        5000);

    try {
        std::optional<QImage> image;
        if (args.at(0) == QLatin1String("cursor"))
            image = lumora::capture::grab_screen_at_cursor(source);
        else {
            // The mode as the window's label or as the command line's word.
            std::optional<lumora::capture::Mode> mode = lumora::capture::mode_from_label(args.at(0));
            if (!mode)
                mode = lumora::capture::mode_from_word(args.at(0));
            lumora::capture::Request request;
            request.mode = mode.value_or(lumora::capture::Mode::Area);
            request.source = source;
            request.annotate = annotate;
            request.live = live;
            // Run to the end here rather than through capture(), to see a picture copied or saved instead.
            std::optional<lumora::capture::Outcome> outcome;
            lumora::capture::start(request, &config,
                                   [&outcome](const lumora::capture::Outcome& result) { outcome = result; });
            while (!outcome)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (outcome->failed())
                throw lumora::CaptureError(outcome->error);
            if (!outcome->kept.isEmpty()) {
                std::printf("kept: %s\n", outcome->kept.toUtf8().constData());
                return 5;
            }
            image = outcome->image;
        }
        if (!image)
            return 3;
        QString error;
        if (!lumora::png::write_png(*image, args.at(1), &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 4;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 4;
    }
    return 0;
}
