// The cost of recording an upload in the history (on the upload thread, never the user-interface thread),
// and of reading the full history back: a database already holding the 1000 kept entries, each with a
// thumbnail, in a private folder. Medians over repetitions.
#include <QCoreApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "service/history.h"

namespace {

// A capture that looks like a desktop: flat areas, text-like noise in bands.
QImage desktop(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(3);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        const bool text = (y / 24) % 3 == 1;
        for (int x = 0; x < width; ++x)
            line[x] = text && (random.generate() & 3) == 0 ? 0xff202020u : 0xffe8eef4u - (x / 64);
    }
    return image;
}

struct Fixture {
    QTemporaryDir dir;
    QString db_path = dir.filePath("history.sqlite");
    QImage capture = desktop(3840, 2160);
    QString png = dir.filePath("capture.png");

    Fixture()
    {
        capture.save(png, "PNG", 50);
        lumora::history::History db(db_path);
        const lumora::history::Record base = lumora::history::describe_image(capture, 2'000'000, {}, "area");
        for (int i = 0; i < lumora::history::KEEP; ++i) {
            lumora::history::Record record = base;
            record.link = QStringLiteral("https://v.example/p/%1").arg(i);
            db.add(record);
        }
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The window's road: the capture is in memory; thumbnail, then the insert (and the trim to 1000).
void record_from_image(benchmark::State& state)
{
    lumora::history::History db(fixture().db_path);
    int i = 0;
    for (auto _ : state) {
        lumora::history::Record record =
            lumora::history::describe_image(fixture().capture, 2'000'000, {}, "area");
        record.link = QStringLiteral("https://v.example/img/%1").arg(i++);
        benchmark::DoNotOptimize(db.add(record));
    }
}

// The outbox's and the command line's road: the PNG is read back from the disk for the thumbnail.
void record_from_file(benchmark::State& state)
{
    lumora::history::History db(fixture().db_path);
    int i = 0;
    for (auto _ : state) {
        lumora::history::Record record = lumora::history::describe_file(
            fixture().png, QStringLiteral("https://v.example/f/%1").arg(i++), "area");
        benchmark::DoNotOptimize(db.add(record));
    }
}

// The insert alone, with a ready thumbnail.
void record_insert_only(benchmark::State& state)
{
    lumora::history::History db(fixture().db_path);
    const lumora::history::Record base =
        lumora::history::describe_image(fixture().capture, 2'000'000, {}, "area");
    int i = 0;
    for (auto _ : state) {
        lumora::history::Record record = base;
        record.link = QStringLiteral("https://v.example/i/%1").arg(i++);
        benchmark::DoNotOptimize(db.add(record));
    }
}

// What the history window reads when it opens: 1000 entries with thumbnails.
void read_thousand(benchmark::State& state)
{
    lumora::history::History db(fixture().db_path);
    for (auto _ : state)
        benchmark::DoNotOptimize(db.latest(lumora::history::KEEP, true));
}

} // namespace

BENCHMARK(record_from_image)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(record_from_file)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(record_insert_only)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(read_thousand)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    // Nothing reaches the user's own data folder.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
