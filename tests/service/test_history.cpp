/*
 * Exercises the history store from thumbnail making through the database and its recovery. It
 * covers thumbnails from make_thumbnail, records written with add and read back newest first by
 * latest, and pruning to KEEP rows. It also covers deduplication by outbox id, WAL journaling,
 * setting a damaged file aside, and concurrent writers across processes and a thread. Each fixture
 * test gets a fresh home from test::FreshHome, so the default History path resolves under that
 * home's config directory. Records built by record() differ only in link, time and outbox id, so
 * ordering and counting checks depend on those alone.
 */
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

#include "service/history.h"
#include "support/test_env.h"

using namespace lumora;

namespace {

// Noise is the hardest picture for JPEG: the size cap has to hold for it.
QImage noise(int width, int height)
{
    // RGB32 stores one quint32 per pixel, which lets the loop below write whole pixels through a
    // reinterpreted scanline.
    QImage image(width, height, QImage::Format_RGB32);
    // A fixed seed makes the noise identical on every run, so a thumbnail that breaks the size cap
    // fails reproducibly.
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        // Valid only because Format_RGB32 lays each row out as width consecutive 32-bit pixels.
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        // Each pixel gets a full alpha byte and 24 random colour bits.
        for (int x = 0; x < width; ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return image;
}

// Pixels, bytes, source and file name are fixed, so two records differ only by link, time and the
// optional outbox id; an empty outbox_id means no outbox entry.
history::Record record(const QString& link, const QDateTime& time, const QString& outbox_id = {})
{
    history::Record r;
    r.link = link;
    r.time = time;
    r.pixels = QSize(1920, 1080);
    r.bytes = 123456;
    r.source = "area";
    r.file_name = "lumora-abc.png";
    r.outbox_id = outbox_id;
    return r;
}

// The home member is rebuilt for each test, so every History opened without a path starts from an
// empty database.
class HistoryTest : public ::testing::Test {
protected:
    test::FreshHome home;
    // A UTC base time; tests add seconds to it to give records a definite order.
    QDateTime start = QDateTime::fromString("2026-12-01T10:00:00Z", Qt::ISODate);
};

} // namespace

TEST(Thumbnail, FitsIn240PixelsAnd24KilobytesWhateverThePicture)
{
    // The sizes are a large landscape, a tall narrow strip, a picture smaller than the edge and a
    // square just above it.
    for (const QSize size : {QSize(3840, 2160), QSize(200, 3000), QSize(100, 50), QSize(241, 241)}) {
        const QByteArray thumb = history::make_thumbnail(noise(size.width(), size.height()));
        ASSERT_FALSE(thumb.isEmpty());
        // Streaming the size into the message names the case that broke the THUMBNAIL_MAX_BYTES
        // cap.
        EXPECT_LE(thumb.size(), history::THUMBNAIL_MAX_BYTES) << size.width() << "x" << size.height();
        QImage shown = QImage::fromData(thumb, "JPEG");
        ASSERT_FALSE(shown.isNull());
        // The longer side is bounded whatever the orientation, so the 200x3000 strip must come out
        // at most THUMBNAIL_EDGE tall.
        EXPECT_LE(std::max(shown.width(), shown.height()), history::THUMBNAIL_EDGE);
        // The shape is kept (within a pixel of rounding).
        if (size.width() >= 240) {
            // Only the cases at least 240 wide are ratio-checked; for 3840x2160 the ratio 1.778
            // must survive within 0.05.
            EXPECT_NEAR(double(shown.width()) / shown.height(), double(size.width()) / size.height(), 0.05);
        }
    }
    // A null image yields empty bytes rather than a failure.
    EXPECT_TRUE(history::make_thumbnail(QImage()).isEmpty());
}

TEST_F(HistoryTest, RecordsComeBackNewestFirstWithEveryField)
{
    // The parameterless constructor places the file under the fresh home's config directory, as
    // the next check asserts.
    history::History db;
    EXPECT_EQ(db.path(), QDir(home.config()).filePath("lumora/history.sqlite"));
    const QString shot = home.path("shot.png");
    noise(800, 600).save(shot, "PNG");
    // describe_file fills pixel size, byte size, file name and thumbnail from the file on disk;
    // time and local path are set by the caller afterwards.
    history::Record described = history::describe_file(shot, "https://v.example/p/1", "window");
    EXPECT_EQ(described.pixels, QSize(800, 600));
    EXPECT_EQ(described.bytes, QFileInfo(shot).size());
    EXPECT_EQ(described.file_name, "shot.png");
    described.time = start;
    described.local_path = shot;
    // add returns the new row id, which is positive on success.
    ASSERT_GT(db.add(described), 0);
    // One minute later than the described file, so it must come first in latest().
    ASSERT_GT(db.add(record("https://v.example/p/2", start.addSecs(60))), 0);

    const auto list = db.latest();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].link, "https://v.example/p/2");
    EXPECT_EQ(list[1].link, "https://v.example/p/1");
    EXPECT_EQ(list[1].time, start);
    EXPECT_EQ(list[1].pixels, QSize(800, 600));
    EXPECT_EQ(list[1].bytes, described.bytes);
    EXPECT_EQ(list[1].source, "window");
    EXPECT_EQ(list[1].file_name, "shot.png");
    EXPECT_EQ(list[1].local_path, shot);
    // The thumbnail blob round-trips byte for byte and still decodes as an image.
    EXPECT_EQ(list[1].thumbnail, described.thumbnail);
    EXPECT_FALSE(QImage::fromData(list[1].thumbnail).isNull());
    // A second argument of false leaves thumbnails out of the rows; thumbnail(id) then fetches one
    // on its own.
    EXPECT_TRUE(db.latest(10, false)[1].thumbnail.isEmpty());
    EXPECT_EQ(db.thumbnail(list[1].id), described.thumbnail);
    // The first argument caps the number of rows returned.
    EXPECT_EQ(db.latest(1).size(), 1u);

    // A file that is no image still has its size and name, no pixel size and no thumbnail.
    test::write_file(home.path("notes.txt"), "Notizen");
    // The text content is 7 bytes long, which is why bytes must equal 7.
    const history::Record text =
        history::describe_file(home.path("notes.txt"), "https://v.example/p/3", "file");
    // A non-image gets an invalid QSize and no thumbnail, and the invalid size survives storage as
    // well.
    EXPECT_FALSE(text.pixels.isValid());
    EXPECT_EQ(text.bytes, 7);
    EXPECT_TRUE(text.thumbnail.isEmpty());
    EXPECT_GT(db.add(text), 0);
    EXPECT_FALSE(db.latest()[0].pixels.isValid());

    // remove reports true only when a row went; a second remove of the same id reports false, and
    // its thumbnail is gone too.
    EXPECT_TRUE(db.remove(list[1].id));
    EXPECT_FALSE(db.remove(list[1].id));
    EXPECT_TRUE(db.thumbnail(list[1].id).isEmpty());
    // Three records were added and one removed.
    EXPECT_EQ(db.count(), 2);
}

TEST_F(HistoryTest, KeepsTheNewestThousand)
{
    history::History db;
    // KEEP + 5 records one second apart, so the five oldest (links 0 to 4) must be pruned.
    for (int i = 0; i < history::KEEP + 5; ++i)
        ASSERT_GT(db.add(record(QString("https://v.example/p/%1").arg(i), start.addSecs(i))), 0);
    EXPECT_EQ(db.count(), history::KEEP);
    const auto list = db.latest();
    // The newest surviving link is number KEEP + 4 and the oldest is number 5.
    EXPECT_EQ(list.front().link, QString("https://v.example/p/%1").arg(history::KEEP + 4));
    EXPECT_EQ(list.back().link, "https://v.example/p/5");
}

TEST_F(HistoryTest, AnOutboxEntryIsRecordedOnce)
{
    history::History db;
    // Adding the same outbox id again returns the first row's id instead of inserting a second
    // row.
    const qint64 first = db.add(record("https://v.example/p/1", start, "20261201-1"));
    EXPECT_EQ(db.add(record("https://v.example/p/1", start, "20261201-1")), first);
    EXPECT_TRUE(db.contains_outbox("20261201-1"));
    EXPECT_FALSE(db.contains_outbox("20261201-2"));
    EXPECT_EQ(db.count(), 1);
}

TEST_F(HistoryTest, UsesWriteAheadLogging)
{
    history::History db;
    db.add(record("https://v.example/p/1", start));
    // The raw file is read after a write, so the journal mode is already recorded in its header.
    QFile file(db.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray header = file.read(20);
    // Bytes 18 and 19 of an SQLite file are 2 in WAL mode.
    EXPECT_EQ(int(header[18]), 2);
    EXPECT_EQ(int(header[19]), 2);
}

// A damaged file is set aside with a log line and a new one starts: the history never blocks the program.
TEST_F(HistoryTest, ADamagedFileIsSetAsideAndANewOneStarted)
{
    // The file sits in the home root and is opened through the path constructor, not the default
    // config location.
    const QString path = home.path("history.sqlite");
    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    const std::vector<Case> cases = {
        {"not a database", [&] { test::write_file(path, QByteArray(8192, 'x')); }},
        {"pages overwritten",
         [&] {
             {
                 // A real database of 300 rows, closed at the end of this block, so the file spans
                 // more than eight 4096-byte pages before damage.
                 history::History db(path);
                 for (int i = 0; i < 300; ++i)
                     db.add(record(QString("https://v.example/p/%1").arg(i), start.addSecs(i)));
             }
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_GT(file.size(), 8 * 4096);
             // Overwrites four pages starting at the second, leaving the first page and its header
             // intact so the file still looks like SQLite.
             file.seek(4096);
             file.write(QByteArray(4 * 4096, '\xa5'));
         }},
    };
    for (const Case& c : cases) {
        // Removes the main file and any companion files a previous case left, so each case starts
        // from nothing.
        for (const QString& name : QDir(home.home()).entryList({"history.sqlite*"}, QDir::Files))
            QFile::remove(home.path(name));
        c.damage();
        history::History db(path);
        // Opening a damaged file yields an empty history rather than an error, and adding to it
        // works straight away.
        const auto before = db.latest();
        EXPECT_TRUE(before.empty()) << c.name;
        EXPECT_GT(db.add(record("https://v.example/p/neu", start)), 0) << c.name;
        EXPECT_EQ(db.latest().size(), 1u) << c.name;
        // Exactly one set-aside file whose name ends in a digit; the digit filter leaves out
        // companion files such as a -wal or -shm suffix.
        EXPECT_EQ(QDir(home.home())
                      .entryList({"history.sqlite.damaged-*"}, QDir::Files)
                      .filter(QRegExp("\\d$"))
                      .size(),
                  1)
            << c.name;
        EXPECT_TRUE(test::process_log().contains("Verlauf beschädigt")) << c.name;
        // Clears the set-aside files so the next case's count starts at zero.
        for (const QString& name : QDir(home.home()).entryList({"history.sqlite.damaged-*"}, QDir::Files))
            QFile::remove(home.path(name));
    }
}

// The command line and the tray application write at the same time: processes and threads, none loses one.
TEST_F(HistoryTest, WritersAtTheSameTimeLoseNothing)
{
    // Two processes and one thread each write 150 records to the same file at once.
    const QString path = home.path("history.sqlite");
    const int per_writer = 150;
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int p = 0; p < 2; ++p) {
        auto process = std::make_unique<QProcess>();
        // The tool gets the database path, a record count and a label for its records.
        process->start(HISTORY_TOOL, {path, QString::number(per_writer), QString("proc%1").arg(p)});
        processes.push_back(std::move(process));
    }
    // The thread opens its own History on the same path while the processes run.
    std::thread writer([&] {
        history::History db(path);
        for (int i = 0; i < per_writer; ++i)
            EXPECT_GT(db.add(record(QString("https://v.example/thread/%1").arg(i), start.addSecs(i))), 0);
    });
    for (auto& process : processes) {
        // A process still running after 60 s fails the test instead of hanging it.
        ASSERT_TRUE(process->waitForFinished(60000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    }
    writer.join();
    history::History db(path);
    // 3 × 150 = 450 rows, so every writer's records must all be present.
    EXPECT_EQ(db.count(), 3 * per_writer);
}
