// Rendering marks onto a 4K screenshot, as the canvas does on every drag step, and redaction alone.
//   bench_editor [--benchmark_filter=...]
// Each benchmark runs 15 repetitions and reports mean, median and spread; the render_scene median is the
// figure that matters (goal: under 16 ms). The render_* parts split the scene by kind of mark.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

#include "core/palette.h"
#include "drawings.h"
#include "editor/render.h"
#include "editor/tools.h"

using namespace lumora;

namespace {

// A screenshot-like picture: flat panels, gradients and some text, so the scaling has real content to
// average.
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

struct Scene {
    QImage base;
    std::vector<Mark> strokes, texts, redactions, all;
    std::vector<Mark> drawings, hundred; // the drawing tools' marks; all of them with the 50 above
};

const Scene& scene()
{
    static const Scene built = [] {
        Scene s;
        s.base = screenshot(3840, 2160);
        QRandomGenerator random(42);
        for (int i = 0; i < 30; ++i) { // random walks of 100 points
            Stroke stroke{{}, QColor(tools::SWATCHES[i % 12]), 6, std::nullopt};
            QPointF at(200 + random.bounded(3400), 200 + random.bounded(1700));
            for (int p = 0; p < 100; ++p) {
                stroke.points << at;
                at += QPointF(random.bounded(24.0) - 12, random.bounded(24.0) - 12);
            }
            s.strokes.emplace_back(stroke);
        }
        for (int i = 0; i < 10; ++i) {
            QFont font(QString::fromLatin1(palette::FONT_FAMILY));
            font.setPixelSize(32);
            font.setBold(true);
            s.texts.emplace_back(TextMark{QPointF(100 + 360 * i, 150 + 190 * i),
                                          QStringLiteral("Hinweis %1\nzweite Zeile").arg(i), font, Qt::white,
                                          true});
        }
        for (int i = 0; i < 10;
             ++i) { // about 400 x 300, half pixelated, half blurred, spread over the picture
            const QRect rect(60 + (i % 5) * 760, 200 + (i / 5) * 1000, 400 + i * 3, 300 + i * 2);
            s.redactions.emplace_back(Redaction{rect, i % 2 ? marks::BLUR : marks::PIXELATE, 16});
        }
        // Drawn in an interleaved order, as a user would.
        for (int i = 0; i < 30; ++i) {
            s.all.push_back(s.strokes[i]);
            if (i % 3 == 0) {
                s.all.push_back(s.texts[i / 3]);
                s.all.push_back(s.redactions[i / 3]);
            }
        }
        s.drawings = bench::drawing_marks();
        for (size_t i = 0; i < s.all.size(); ++i) { // interleaved again
            s.hundred.push_back(s.all[i]);
            s.hundred.push_back(s.drawings[i]);
        }
        return s;
    }();
    return built;
}

void run_render(benchmark::State& state, const std::vector<Mark>& marks)
{
    const QImage& base = scene().base;
    for (auto _ : state) {
        QImage result = marks::render(base, marks);
        benchmark::DoNotOptimize(result.constBits());
    }
}

void render_scene(benchmark::State& state)
{
    run_render(state, scene().all);
}
// One dot: what the copy of the base costs.
// 100 marks of every kind: the finished picture's budget is 40 ms.
void render_hundred(benchmark::State& state)
{
    run_render(state, scene().hundred);
}
void render_drawings(benchmark::State& state)
{
    run_render(state, scene().drawings);
}
void render_copy(benchmark::State& state)
{
    run_render(state, {Stroke{{QPointF(10, 10)}, Qt::red, 6, std::nullopt}});
}
void render_strokes(benchmark::State& state)
{
    run_render(state, scene().strokes);
}
void render_texts(benchmark::State& state)
{
    run_render(state, scene().texts);
}
void render_redactions(benchmark::State& state)
{
    run_render(state, scene().redactions);
}

void redact_section(benchmark::State& state, const char* mode)
{
    const QImage section = scene().base.copy(0, 0, 1920, 1080);
    for (auto _ : state) {
        QImage result = marks::redact_image(section, QString::fromLatin1(mode), 16);
        benchmark::DoNotOptimize(result.constBits());
    }
}

#define LUMORA_SETTINGS ->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true)

BENCHMARK(render_scene) LUMORA_SETTINGS;
BENCHMARK(render_hundred) LUMORA_SETTINGS;
BENCHMARK(render_drawings) LUMORA_SETTINGS;
BENCHMARK(render_copy) LUMORA_SETTINGS;
BENCHMARK(render_strokes) LUMORA_SETTINGS;
BENCHMARK(render_texts) LUMORA_SETTINGS;
BENCHMARK(render_redactions) LUMORA_SETTINGS;
BENCHMARK_CAPTURE(redact_section, pixelate_1920x1080, marks::PIXELATE) LUMORA_SETTINGS;
BENCHMARK_CAPTURE(redact_section, blur_1920x1080, marks::BLUR) LUMORA_SETTINGS;
BENCHMARK_CAPTURE(redact_section, blackout_1920x1080, marks::BLACKOUT) LUMORA_SETTINGS;

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // fonts and pixmaps need it
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    scene(); // build the scene outside the timings
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
