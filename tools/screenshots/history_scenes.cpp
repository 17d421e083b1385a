// The "Verlauf" window over a history and an outbox of its own: uploads of every source with their
// thumbnails, a capture waiting for the service and one the service refused; once with an upload chosen,
// once with the waiting capture chosen.
#include <QApplication>
#include <QListView>
#include <QPainter>
#include <QTemporaryDir>
#include <QWindow>
#include <memory>

#include "app/shell/history_controller.h"
#include "app/shell/outbox_controller.h"
#include "app/view/history_window.h"
#include "core/config.h"
#include "scenes.h"
#include "service/history.h"
#include "service/outbox.h"

namespace lumora::screenshots {
namespace {

// A made-up screen: a coloured desktop with a window and a few lines of "text".
QImage screen_picture(int seed, QSize size)
{
    // The picture depends only on seed and size: the desktop hue is seed * 47 % 360 (94 for seed
    // 2), and each text bar spans 40 to 80 per cent of the window width. At 1280 x 720 the window
    // is at (160, 120) and measures 800 x 432.
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor::fromHsv(seed * 47 % 360, 90, 170));
    p.setRenderHint(QPainter::Antialiasing);
    const QRect window(size.width() / 8, size.height() / 6, size.width() * 5 / 8, size.height() * 3 / 5);
    p.setBrush(QColor(0xf4, 0xf1, 0xde));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(window, 10, 10);
    p.setBrush(QColor::fromHsv(seed * 91 % 360, 160, 200));
    p.drawRect(window.x(), window.y(), window.width(), size.height() / 16);
    p.setBrush(QColor(0x55, 0x55, 0x55));
    for (int line = 0; line < 6; ++line)
        p.drawRect(window.x() + 24, window.y() + size.height() / 10 + line * size.height() / 22,
                   window.width() * (4 + (seed + line) % 5) / 10, size.height() / 60);
    return image;
}

// The temporary directory is declared first, so it is destroyed last, after the controllers that
// use the database and outbox folder inside it.
struct Stage {
    QTemporaryDir dir;
    Config config;
    std::unique_ptr<OutboxController> outbox;
    std::unique_ptr<HistoryController> history;
};

// Null until the first history scene runs; both scenes share what it holds until
// finish_history_scenes.
std::unique_ptr<Stage> stage;

HistoryWindow* open_window(const Context& context)
{
    // The second scene reuses the window and data of the first; only the selection and the message
    // change.
    if (stage)
        return stage->history->window();
    stage = std::make_unique<Stage>();
    const QString db = stage->dir.filePath(QStringLiteral("history.sqlite"));
    const QString folder = stage->dir.filePath(QStringLiteral("outbox"));
    {
        // records goes out of scope at the closing brace, before the controllers open the same
        // database file.
        history::History records(db);
        const struct {
            const char* source;
            const char* file;
            QSize size;
            qint64 bytes;
        } uploads[] = {
            {history::FILE_SOURCE, "Rechnung März.png", {1240, 1754}, 412000},
            {outbox::WINDOW, "", {1024, 768}, 186000},
            {outbox::FULLSCREEN, "", {1920, 1080}, 1350000},
            {outbox::AREA, "", {640, 360}, 48000},
            {outbox::AREA, "", {800, 450}, 96000},
        };
        // The age is divided by 3 after each record: 1560, 520, 173, 57 and 19 minutes, so the
        // five uploads range from about a day old to a few minutes old.
        int minutes = 60 * 26;
        for (int i = 0; i < 5; ++i, minutes /= 3) {
            // Each URL ends in 0x5e3a91 * (i + 7) written in base 36, giving five different links
            // on the given server.
            history::Record record = history::describe_image(
                screen_picture(i, uploads[i].size), uploads[i].bytes,
                context.server + QStringLiteral("/i/%1.png").arg(QString::number(0x5e3a91 * (i + 7), 36)),
                QString::fromLatin1(uploads[i].source));
            // Only the first upload has a file name; the four captures leave it empty.
            record.file_name = QString::fromUtf8(uploads[i].file);
            record.time = QDateTime::currentDateTimeUtc().addSecs(-60 * minutes);
            records.add(record);
        }
    }
    outbox::Outbox box(folder);
    const QString png = stage->dir.filePath(QStringLiteral("capture.png"));
    // Each call rewrites the same capture.png and then hands it to box.add with the entry.
    const auto keep = [&](int seed, const char* mode, outbox::State state, const char* error, int minutes) {
        screen_picture(seed, {1280, 720}).save(png);
        outbox::Entry entry;
        entry.mode = QString::fromLatin1(mode);
        entry.time = QDateTime::currentDateTimeUtc().addSecs(-60 * minutes);
        entry.state = state;
        entry.attempts = 3;
        entry.error = QString::fromUtf8(error);
        // Only a waiting entry gets a next try, 80 seconds from now; a failed one has none.
        if (state == outbox::State::Waiting)
            entry.next_try = QDateTime::currentDateTimeUtc().addSecs(80);
        box.add(png, entry);
    };
    // The refused capture is 9 minutes old and the waiting one 2 minutes old, each with three
    // attempts behind it.
    keep(11, outbox::WINDOW, outbox::State::Failed, "Die Datei ist zu groß für dein Konto.", 9);
    keep(12, outbox::AREA, outbox::State::Waiting, "Server antwortet nicht (HTTP 503).", 2);
    // The account callback returns an empty optional, so the controller runs without an account
    // record.
    stage->outbox = std::make_unique<OutboxController>(
        stage->config, [] { return std::optional<account::Record>(); }, folder, db);
    stage->history = std::make_unique<HistoryController>(*stage->outbox, db);
    stage->history->show(QIcon());
    HistoryWindow* window = stage->history->window();
    // Pictures are only useful once the window is mapped and exposed on the X server.
    wait_until([window] { return window->isVisible() && window->windowHandle()->isExposed(); });
    // The waiting captures' thumbnails come from a worker.
    wait_until([window] {
        const HistoryModel* model = window->model();
        // The result of wait_until is not checked; if these thumbnails never arrive, the pictures
        // are saved without them.
        return !model->item(model->index(0))->thumbnail.isEmpty() &&
               !model->item(model->index(1))->thumbnail.isEmpty();
    });
    return window;
}

bool scene_history(const Context& context)
{
    HistoryWindow* window = open_window(context);
    // Row 2 is chosen, together with a status message to show.
    window->list()->setCurrentIndex(window->model()->index(2));
    window->set_message(QStringLiteral("Link kopiert."));
    return save(context, window, QStringLiteral("history"));
}

bool scene_history_waiting(const Context& context)
{
    HistoryWindow* window = open_window(context);
    window->list()->setCurrentIndex(window->model()->index(0));
    // The message is cleared because the window is shared with the scene that set one.
    window->set_message({});
    return save(context, window, QStringLiteral("history-waiting"));
}

} // namespace

std::vector<Scene> history_scenes()
{
    // The names given here are the ones main compares against the command line.
    return {{"history", scene_history}, {"history-waiting", scene_history_waiting}};
}

void finish_history_scenes()
{
    // Destroys the controllers, then the config, then the temporary directory with its files.
    stage.reset();
}

} // namespace lumora::screenshots
