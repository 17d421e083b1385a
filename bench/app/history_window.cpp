// The "Verlauf" window with a full history (1000 uploads with thumbnails): the time from the request to the
// window's first paint (the records read, the model filled, the window shown and painted), and, scrolling
// through the list one step at a time, the longest step from the scroll to its repaint. Medians over RUNS.
// Run under an X server: scripts/headless-session build/bench/app/bench_history_window [RUNS]
#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QListView>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/shell/history_controller.h"
#include "app/shell/outbox_controller.h"
#include "app/view/history_window.h"
#include "core/config.h"
#include "service/history.h"

using namespace lumora;

namespace {

// Counts paints of list views' viewports, wherever they are.
class PaintProbe : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && qobject_cast<QListView*>(object->parent()))
            ++paints;
        return false;
    }
};

// Screens that look like desktops (flat areas, text-like noise in bands), so that each thumbnail comes near
// the size a real one has; a few of them, used in turn.
QImage desktop(int seed)
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    QRandomGenerator random(static_cast<quint32>(seed));
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        const bool text = (y / 24 + seed) % 3 == 1;
        for (int x = 0; x < image.width(); ++x)
            line[x] =
                text && (random.generate() & 3) == 0 ? 0xff202020u : 0xffe8eef4u - (x / 64) * (seed + 1);
    }
    return image;
}

void fill_history(const QString& path)
{
    std::vector<history::Record> kinds;
    qint64 thumbnail_bytes = 0;
    for (int seed = 0; seed < 8; ++seed) {
        kinds.push_back(history::describe_image(desktop(seed), 400000, {}, QStringLiteral("area")));
        thumbnail_bytes += kinds.back().thumbnail.size();
    }
    std::printf("thumbnails of %lld bytes on average\n", static_cast<long long>(thumbnail_bytes / 8));
    history::History db(path);
    for (int i = 0; i < history::KEEP; ++i) {
        history::Record record = kinds[static_cast<std::size_t>(i) % kinds.size()];
        record.link = QStringLiteral("http://127.0.0.1:8765/i/%1").arg(i, 8, 10, QLatin1Char('0'));
        record.time = QDateTime::currentDateTimeUtc().addSecs(-i * 60);
        db.add(record);
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    QApplication app(argc, argv);
    const int runs = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 7;
    const QString db_path = home.filePath("history.sqlite");
    fill_history(db_path);
    Config config;
    OutboxController box(
        config, [] { return std::optional<account::Record>(); }, home.filePath("outbox"), db_path);

    std::vector<double> opens, stalls;
    for (int run = 0; run < runs; ++run) {
        PaintProbe probe;
        app.installEventFilter(&probe);
        QElapsedTimer clock;
        clock.start();
        // As the menu's "Verlauf" does at the first opening: the window made, filled from the database,
        // shown; the time ends when its list has painted.
        HistoryController history(box, db_path);
        history.show(QIcon());
        HistoryWindow& window = *history.window();
        while (probe.paints == 0)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        opens.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (window.model()->rowCount() != history::KEEP) {
            std::fprintf(stderr, "%d lines instead of %d\n", window.model()->rowCount(), history::KEEP);
            return 2;
        }

        // One step at a time through the whole list, each repainted before the next: the first sight of a
        // line decodes its thumbnail.
        QScrollBar* bar = window.list()->verticalScrollBar();
        double longest = 0;
        while (bar->value() < bar->maximum()) {
            const int before = probe.paints;
            clock.restart();
            bar->setValue(bar->value() + bar->singleStep() * 3);
            while (probe.paints == before)
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            longest = std::max(longest, static_cast<double>(clock.nsecsElapsed()) / 1e6);
        }
        stalls.push_back(longest);
        app.removeEventFilter(&probe);
    }
    std::printf("history window, %d entries, %d runs\n", history::KEEP, runs);
    std::printf("  open to first paint: median %.1f ms (goal <= 150 ms)\n", median(opens));
    std::printf("  longest scroll step: median %.1f ms (goal <= 16 ms)\n", median(stalls));
    return 0;
}
