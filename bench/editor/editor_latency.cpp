// Latency of the editor window on the xcb platform: a recorded pen drag and a drag of an existing mark over a
// 4K screenshot with 50 marks, at scale 1 and at the window's fit scale, replayed through the event loop; the
// time from each move event to its repaint finished. Also the time from opening the window on the 4K image
// to its first paint, and the peak memory of the open editor against the image's bytes.
//   scripts/headless-session build/bench/editor/bench_editor_latency
// Goals: median <= 8 ms and 95th percentile <= 16 ms per move; first paint <= 150 ms; peak memory <= 4x.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/palette.h"
#include "drawings.h"
#include "editor/canvas.h"
#include "editor/editor_window.h"
#include "editor/tool_panel.h"

using namespace lumora;

namespace {

QImage screenshot(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, w, h);
    gradient.setColorAt(0, QColor(30, 40, 60));
    gradient.setColorAt(1, QColor(220, 210, 190));
    painter.fillRect(image.rect(), gradient);
    QRandomGenerator random(7);
    for (int i = 0; i < 200; ++i) {
        painter.fillRect(
            QRect(random.bounded(w), random.bounded(h), 40 + random.bounded(600), 20 + random.bounded(300)),
            QColor::fromRgb(random.generate() | 0xff000000));
        painter.setPen(Qt::black);
        painter.drawText(random.bounded(w), random.bounded(h), QStringLiteral("Lorem ipsum dolor sit amet"));
    }
    return image;
}

// 30 strokes of 100 points, 10 boxed texts and 10 redactions, interleaved as a user would draw them; the
// other 50 marks come from drawings.h.
std::vector<Mark> scene_marks()
{
    std::vector<Mark> all;
    QRandomGenerator random(42);
    for (int i = 0; i < 30; ++i) {
        Stroke stroke{{}, QColor(tools::SWATCHES[i % 12]), 6, std::nullopt};
        QPointF at(200 + random.bounded(3400), 200 + random.bounded(1700));
        for (int p = 0; p < 100; ++p) {
            stroke.points << at;
            at += QPointF(random.bounded(24.0) - 12, random.bounded(24.0) - 12);
        }
        all.emplace_back(stroke);
        if (i % 3 == 0) {
            const int k = i / 3;
            QFont font(QString::fromLatin1(palette::FONT_FAMILY));
            font.setPixelSize(32);
            font.setBold(true);
            all.emplace_back(TextMark{QPointF(100 + 360 * k, 150 + 190 * k),
                                      QStringLiteral("Hinweis %1\nzweite Zeile").arg(k), font, Qt::white,
                                      true});
            const QRect rect(60 + (k % 5) * 760, 200 + (k / 5) * 1000, 400 + k * 3, 300 + k * 2);
            all.emplace_back(Redaction{rect, k % 2 ? marks::BLUR : marks::PIXELATE, 16});
        }
    }
    return all;
}

long rss_kib(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    return 0;
}

struct Figures {
    double median, p95, max;
};

Figures figures(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, size_t(ms.size() * 0.95))], ms.back()};
}

// Sends the pointer through Qt's window-system input and runs the event loop until the repaint is flushed.
double timed_move(Canvas* canvas, QPoint widget_pos)
{
    QElapsedTimer clock;
    clock.start();
    QTest::mouseMove(canvas, widget_pos);
    QCoreApplication::processEvents(); // the move, then the update request: paint and flush
    return clock.nsecsElapsed() / 1e6;
}

// A drag of 300 moves from image point from along a gentle curve, inside the visible part of the view.
std::vector<double> replay_drag(ImageEditor& editor, QPointF from)
{
    Canvas* canvas = editor.canvas;
    editor.scroll->ensureVisible(int(from.x() * canvas->scale()), int(from.y() * canvas->scale()), 400, 300);
    QCoreApplication::processEvents();
    const QPoint start = (from * canvas->scale()).toPoint();
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, start);
    QCoreApplication::processEvents();
    std::vector<double> ms;
    for (int i = 1; i <= 300; ++i) {
        const QPointF offset(i * 0.9, 40 * std::sin(i / 30.0));
        ms.push_back(timed_move(canvas, start + offset.toPoint()));
    }
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, start + QPoint(270, 0));
    QCoreApplication::processEvents();
    return ms;
}

void report(const char* name, const std::vector<double>& ms)
{
    const Figures f = figures(ms);
    std::printf("%-28s median %6.2f ms  p95 %6.2f ms  max %7.2f ms  (%zu moves)\n", name, f.median, f.p95,
                f.max, ms.size());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    {
        // Loads what any editor window needs (fonts, styles) so that memory counts what the image costs.
        ImageEditor warm(screenshot(100, 100));
        warm.show();
        if (!QTest::qWaitForWindowExposed(&warm)) {
            std::fprintf(stderr, "bench_editor_latency: the editor window was not shown\n");
            return 1;
        }
    }
    QCoreApplication::processEvents();
    const long rss_start = rss_kib("VmRSS:");
    const QImage image = screenshot(3840, 2160);
    const double image_mib = image.sizeInBytes() / 1048576.0;

    for (int run = 0; run < 3; ++run) {
        QElapsedTimer open_clock;
        open_clock.start();
        ImageEditor editor(image);
        double first_paint = -1;
        struct PaintWatch : QObject {
            QElapsedTimer* clock;
            double* at;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Paint && *at < 0)
                    *at = 0; // marks the first paint; the time is taken when it returns to the loop
                return false;
            }
        } watch;
        watch.clock = &open_clock;
        watch.at = &first_paint;
        editor.canvas->installEventFilter(&watch);
        editor.show();
        while (first_paint < 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        first_paint = open_clock.nsecsElapsed() / 1e6;
        editor.canvas->removeEventFilter(&watch);
        std::printf("run %d: open on 3840x2160 to first paint: %.1f ms\n", run + 1, first_paint);

        // 100 marks of every kind, interleaved.
        const std::vector<Mark> first = scene_marks();
        const std::vector<Mark> second = bench::drawing_marks();
        for (size_t i = 0; i < first.size(); ++i) {
            editor.canvas->add(first[i]);
            editor.canvas->add(second[i]);
        }
        // A rectangle to select and move, on top, at a known place.
        editor.canvas->add(Shape{Shape::Kind::Rectangle, {1500, 500}, {1900, 800}, Qt::red, 8, false});
        QCoreApplication::processEvents();
        const double fit_scale = editor.canvas->scale();

        for (const qreal scale : {1.0, fit_scale}) {
            editor.set_zoom(scale);
            QCoreApplication::processEvents();
            const QByteArray label = QByteArray::number(scale, 'f', 3);
            editor.panel->select_tool(Tool::Pen);
            report(QByteArray("pen drag @" + label).constData(), replay_drag(editor, {1900, 1100}));
            editor.canvas->undo();
            editor.panel->select_tool(Tool::Rectangle);
            report(QByteArray("rectangle drag @" + label).constData(), replay_drag(editor, {1000, 1200}));
            editor.canvas->undo();
            editor.panel->select_tool(Tool::Arrow);
            report(QByteArray("arrow drag @" + label).constData(), replay_drag(editor, {1000, 1200}));
            editor.canvas->undo();
            // The first text box (index 2 in the list) as the mark to move.
            editor.panel->select_tool(Tool::Move);
            report(QByteArray("move drag @" + label).constData(), replay_drag(editor, {130, 170}));
            editor.canvas->undo();
            // The rectangle, selected by a click on its edge first, then dragged by its edge.
            QTest::mouseClick(editor.canvas, Qt::LeftButton, {},
                              (QPointF(1500, 650) * editor.canvas->scale()).toPoint());
            report(QByteArray("selected move @" + label).constData(), replay_drag(editor, {1500, 650}));
            editor.canvas->undo();
        }
        const double peak = (rss_kib("VmHWM:") - rss_start) / 1024.0;
        std::printf("peak memory with the image and the open editor: %.1f MiB = %.2fx the image's %.1f MiB\n",
                    peak, peak / image_mib, image_mib);
    }
    return 0;
}
