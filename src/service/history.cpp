/*
 * Keeps a local SQLite log of uploads with small JPEG thumbnails, and recovers from a damaged
 * database file by moving it aside and starting a new one. describe_image and describe_file build
 * a Record, and make_thumbnail shrinks the image until it fits a byte cap. History stores and
 * reads records through a named connection of its own. Every query method goes through run, which
 * opens the database on first use. When SQLite reports damage, run calls start_over once and
 * repeats the work. add trims the table to the KEEP newest rows.
 */
#include "service/history.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <optional>

#include "core/logger.h"
#include "core/paths.h"

namespace lumora::history {
namespace {

Logger log()
{
    return get_logger("history");
}

// SQLite's codes for a damaged file and for a file that is no database at all.
bool damaged(const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("11") || code == QLatin1String("26");
}

// The buffer writes straight into bytes; a failed save leaves them empty, which make_thumbnail
// treats as a failed attempt.
QByteArray encode_jpeg(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

QImage scaled_to(const QImage& image, int edge)
{
    // Images within edge on both sides are returned unscaled, so this only ever shrinks.
    if (image.width() <= edge && image.height() <= edge)
        return image;
    // A fast step down to twice the size first keeps a 4K capture's smooth scaling cheap.
    QImage step = image;
    // With an edge of 100, a 3840x2160 capture exceeds 400, so it is first cut fast to fit 200x200
    // and then smoothly to fit 100x100; a 300-wide image goes smoothly in one step.
    if (image.width() > 4 * edge || image.height() > 4 * edge)
        step = image.scaled(2 * edge, 2 * edge, Qt::KeepAspectRatio, Qt::FastTransformation);
    return step.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Both statements use IF NOT EXISTS, so open can run them on every start. The index matches the
// ORDER BY used by latest and by the trim in add. outbox_id is UNIQUE, and add stores an empty one
// as NULL, which SQLite lets repeat.
const char* const SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS uploads ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " link TEXT NOT NULL,"
    " time INTEGER NOT NULL,"
    " width INTEGER NOT NULL DEFAULT 0,"
    " height INTEGER NOT NULL DEFAULT 0,"
    " bytes INTEGER NOT NULL DEFAULT 0,"
    " source TEXT NOT NULL DEFAULT '',"
    " file_name TEXT NOT NULL DEFAULT '',"
    " local_path TEXT NOT NULL DEFAULT '',"
    " thumbnail BLOB,"
    " outbox_id TEXT UNIQUE)",
    "CREATE INDEX IF NOT EXISTS uploads_time ON uploads(time DESC, id DESC)",
};

// A null QString binds as SQL NULL; the text columns hold an empty text instead.
QString text(const QString& value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

} // namespace

QByteArray make_thumbnail(const QImage& image)
{
    if (image.isNull())
        return {};
    // JPEG has no transparency: what is clear shows as white, as on a page.
    QImage small(scaled_to(image, THUMBNAIL_EDGE).size(), QImage::Format_RGB32);
    small.fill(Qt::white);
    {
        // The painter is scoped so it has finished before small is encoded; drawImage blends
        // transparent pixels onto the white fill.
        QPainter painter(&small);
        painter.drawImage(0, 0, scaled_to(image, THUMBNAIL_EDGE));
    }
    // Each round shrinks the edge to three quarters with integer division: from 200 that is 150,
    // 112, 84, 63, 47, 35, 26, 19, then 14 ends the loop. At each size, four qualities are tried
    // from best to worst, and the first result within THUMBNAIL_MAX_BYTES wins.
    for (int edge = THUMBNAIL_EDGE; edge >= 16; edge = edge * 3 / 4) {
        const QImage shown = edge == THUMBNAIL_EDGE ? small : scaled_to(small, edge);
        for (int quality : {80, 65, 50, 35}) {
            QByteArray bytes = encode_jpeg(shown, quality);
            if (!bytes.isEmpty() && bytes.size() <= THUMBNAIL_MAX_BYTES)
                return bytes;
        }
    }
    // When nothing fits even at the smallest size and lowest quality, the result is empty, and add
    // then binds the thumbnail as NULL.
    return {};
}

Record describe_image(const QImage& image, qint64 bytes, const QString& link, const QString& source)
{
    Record record;
    record.link = link;
    record.time = QDateTime::currentDateTimeUtc();
    record.pixels = image.size();
    record.bytes = bytes;
    record.source = source;
    record.thumbnail = make_thumbnail(image);
    return record;
}

Record describe_file(const QString& path, const QString& link, const QString& source)
{
    const QFileInfo info(path);
    QImageReader reader(path);
    // size() reads only the header; it is invalid when the format cannot report a size or the file
    // is no image, and then nothing is decoded.
    const QSize size = reader.size();
    QImage image;
    if (size.isValid()) {
        // Formats that can decode smaller (JPEG) do so; the others are decoded whole and scaled.
        reader.setScaledSize(
            size.scaled(2 * THUMBNAIL_EDGE, 2 * THUMBNAIL_EDGE, Qt::KeepAspectRatio).boundedTo(size));
        image = reader.read();
    }
    Record record = describe_image(image, info.size(), link, source);
    // The pixels are the file's full size from the header, not the reduced decode; an unreadable
    // file gets no size.
    record.pixels = image.isNull() ? QSize() : size;
    record.file_name = info.fileName();
    return record;
}

// An empty path means history.sqlite in the data directory. The connection name gets a fresh UUID,
// so each History has its own QSqlDatabase connection and one instance never closes another's.
History::History(QString path)
    : path_(path.isEmpty() ? QDir(paths::data_dir()).filePath(QStringLiteral("history.sqlite"))
                           : std::move(path)),
      connection_(QStringLiteral("history-") + QUuid::createUuid().toString(QUuid::Id128))
{
}

History::~History()
{
    {
        // The handle is scoped so it is released before removeDatabase, which warns when the
        // connection is still in use.
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

bool History::open()
{
    // open runs again after start_over; the connection is then reused, and it is added only the
    // first time.
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.isValid()) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
        if (!db.isValid()) {
            log().error(QStringLiteral("Verlauf: SQLite-Treiber fehlt (libqt5sql5-sqlite)"));
            return false;
        }
    }
    // Creates the data directory on first run; SQLite does not create missing parent directories.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    db.setDatabaseName(path_);
    // Another process may be writing: wait for it rather than fail.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!db.open()) {
        log().error(QStringLiteral("Verlauf nicht zu öffnen: %1").arg(db.lastError().text()));
        return false;
    }
    QSqlQuery query(db);
    for (const char* statement : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"}) {
        if (!query.exec(QString::fromLatin1(statement))) {
            db.close();
            if (damaged(query.lastError()))
                return start_over(query.lastError().text());
            log().error(QStringLiteral("Verlauf nicht zu öffnen: %1").arg(query.lastError().text()));
            return false;
        }
    }
    for (const char* statement : SCHEMA) {
        if (!query.exec(QString::fromLatin1(statement))) {
            db.close();
            if (damaged(query.lastError()))
                return start_over(query.lastError().text());
            log().error(QStringLiteral("Verlauf nicht anzulegen: %1").arg(query.lastError().text()));
            return false;
        }
    }
    // open_ is what run checks; it stays false after any failure, so the next call tries to open
    // again.
    open_ = true;
    return true;
}

bool History::start_over(const QString& why)
{
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        if (db.isValid())
            db.close();
    }
    open_ = false;
    // The suffix carries the UTC time down to the millisecond, so recoveries in different
    // milliseconds get distinct names.
    const QString aside = path_ + QStringLiteral(".damaged-") +
                          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    bool moved = QFile::rename(path_, aside);
    // The journal files belong to the damaged file.
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString part = path_ + QLatin1String(suffix);
        // A journal file that cannot be moved is deleted, so the new database does not start with
        // the old file's journal.
        if (QFileInfo::exists(part) && !QFile::rename(part, aside + QLatin1String(suffix)))
            QFile::remove(part);
    }
    // A failed rename is harmless when there was no file to move; only a file still in place
    // blocks the new start.
    if (!moved && QFileInfo::exists(path_)) {
        log().error(QStringLiteral("Verlauf beschädigt und nicht beiseitelegbar (%1): %2").arg(why, path_));
        return false;
    }
    log().warning(QStringLiteral("Verlauf beschädigt (%1), beiseitegelegt als %2; ein neuer wird angelegt")
                      .arg(why, aside));
    return open();
}

// Runs work (which returns an optional) on an open database; when SQLite reports the file damaged, the file
// is moved aside and work runs once more on a new one.
template <class Work> auto History::run(Work&& work) -> decltype(work(std::declval<QSqlQuery&>()))
{
    // At most two rounds: the first may end in start_over, and the second runs on the new file,
    // where damage just ends in nothing.
    for (int round = 0; round < 2; ++round) {
        if (!open_ && !open())
            return std::nullopt;
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        QSqlQuery query(db);
        // Any result, even an empty list or false, ends the loop; only nothing counts as failure
        // and is checked for damage.
        auto result = work(query);
        if (result)
            return result;
        const QSqlError error = query.lastError();
        // Errors other than damage are logged and not retried.
        if (!damaged(error)) {
            log().error(QStringLiteral("Verlauf: %1").arg(error.text()));
            return std::nullopt;
        }
        if (round == 0 && !start_over(error.text()))
            return std::nullopt;
    }
    return std::nullopt;
}

qint64 History::add(Record record)
{
    // An invalid time defaults to now, so the time ordering in latest and in the trim always has a
    // value.
    if (!record.time.isValid())
        record.time = QDateTime::currentDateTimeUtc();
    const auto added = run([&](QSqlQuery& query) -> std::optional<qint64> {
        // IMMEDIATE takes the write lock at once, so two writers queue instead of failing on the upgrade
        // from reading to writing.
        if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return std::nullopt;
        // On a query of its own, so that the failed query keeps its error for run.
        auto rollback = [this]() {
            QSqlQuery(QSqlDatabase::database(connection_, false)).exec(QStringLiteral("ROLLBACK"));
        };
        // An upload already recorded under the same outbox id returns that row's id instead of
        // adding a second row, so add can be repeated for one outbox entry.
        if (!record.outbox_id.isEmpty()) {
            query.prepare(QStringLiteral("SELECT id FROM uploads WHERE outbox_id = ?"));
            query.addBindValue(record.outbox_id);
            if (!query.exec()) {
                rollback();
                return std::nullopt;
            }
            if (query.next()) {
                const qint64 existing = query.value(0).toLongLong();
                // finish releases the SELECT on this query object before the same object runs
                // COMMIT.
                query.finish();
                query.exec(QStringLiteral("COMMIT"));
                return existing;
            }
        }
        query.prepare(QStringLiteral("INSERT INTO uploads (link, time, width, height, bytes, source, "
                                     "file_name, local_path, thumbnail, "
                                     "outbox_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        query.addBindValue(text(record.link));
        // Stored as milliseconds since the epoch in UTC; latest reads it back the same way.
        query.addBindValue(record.time.toMSecsSinceEpoch());
        query.addBindValue(record.pixels.isValid() ? record.pixels.width() : 0);
        query.addBindValue(record.pixels.isValid() ? record.pixels.height() : 0);
        query.addBindValue(record.bytes);
        query.addBindValue(text(record.source));
        query.addBindValue(text(record.file_name));
        query.addBindValue(text(record.local_path));
        // Typed null variants bind as SQL NULL; an empty outbox id must be NULL, since the UNIQUE
        // column would let only one row hold the empty text.
        query.addBindValue(record.thumbnail.isEmpty() ? QVariant(QVariant::ByteArray)
                                                      : QVariant(record.thumbnail));
        query.addBindValue(record.outbox_id.isEmpty() ? QVariant(QVariant::String)
                                                      : QVariant(record.outbox_id));
        if (!query.exec()) {
            rollback();
            return std::nullopt;
        }
        const qint64 id = query.lastInsertId().toLongLong();
        // Within the same transaction the table is trimmed to the KEEP newest rows by time, then
        // id: with KEEP at 100, the 101st row pushes out the oldest. A failed trim or commit rolls
        // back the insert too.
        if (!query.exec(QStringLiteral("DELETE FROM uploads WHERE id NOT IN "
                                       "(SELECT id FROM uploads ORDER BY time DESC, id DESC LIMIT %1)")
                            .arg(KEEP)) ||
            !query.exec(QStringLiteral("COMMIT"))) {
            rollback();
            return std::nullopt;
        }
        return id;
    });
    // 0 means nothing was added; AUTOINCREMENT row ids start at 1.
    return added.value_or(0);
}

std::vector<Record> History::latest(int limit, bool thumbnails)
{
    const auto records = run([&](QSqlQuery& query) -> std::optional<std::vector<Record>> {
        // Forward-only lets the driver step through rows without caching them all.
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT id, link, time, width, height, bytes, source, file_name, "
                                       "local_path, %1, outbox_id FROM uploads ORDER BY time DESC, id DESC "
                                       "LIMIT %2")
                            .arg(thumbnails ? QStringLiteral("thumbnail") : QStringLiteral("NULL"))
                            .arg(std::max(0, limit))))
            return std::nullopt;
        std::vector<Record> list;
        while (query.next()) {
            Record r;
            r.id = query.value(0).toLongLong();
            r.link = query.value(1).toString();
            r.time = QDateTime::fromMSecsSinceEpoch(query.value(2).toLongLong(), Qt::UTC);
            const QSize size(query.value(3).toInt(), query.value(4).toInt());
            // Rows stored as 0x0 read back as an invalid size, matching what add stores for a
            // record without one.
            r.pixels = size.isEmpty() ? QSize() : size;
            r.bytes = query.value(5).toLongLong();
            r.source = query.value(6).toString();
            r.file_name = query.value(7).toString();
            r.local_path = query.value(8).toString();
            r.thumbnail = query.value(9).toByteArray();
            r.outbox_id = query.value(10).toString();
            list.push_back(std::move(r));
        }
        // A damaged page shows up while stepping through the rows.
        if (query.lastError().isValid())
            return std::nullopt;
        return list;
    });
    return records.value_or(std::vector<Record>{});
}

QByteArray History::thumbnail(qint64 id)
{
    return run([&](QSqlQuery& query) -> std::optional<QByteArray> {
               query.prepare(QStringLiteral("SELECT thumbnail FROM uploads WHERE id = ?"));
               query.addBindValue(id);
               if (!query.exec())
                   return std::nullopt;
               // An unknown id and a row without a thumbnail both give an empty array; only a
               // query failure goes on to run's damage check.
               return query.next() ? query.value(0).toByteArray() : QByteArray();
           })
        .value_or(QByteArray());
}

bool History::remove(qint64 id)
{
    return run([&](QSqlQuery& query) -> std::optional<bool> {
               query.prepare(QStringLiteral("DELETE FROM uploads WHERE id = ?"));
               query.addBindValue(id);
               if (!query.exec())
                   return std::nullopt;
               // False for an id that does not exist, as well as on failure.
               return query.numRowsAffected() > 0;
           })
        .value_or(false);
}

bool History::contains_outbox(const QString& outbox_id)
{
    return run([&](QSqlQuery& query) -> std::optional<bool> {
               query.prepare(QStringLiteral("SELECT 1 FROM uploads WHERE outbox_id = ?"));
               query.addBindValue(outbox_id);
               if (!query.exec())
                   return std::nullopt;
               return query.next();
           })
        .value_or(false);
}

int History::count()
{
    return run([&](QSqlQuery& query) -> std::optional<int> {
               if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM uploads")) || !query.next())
                   return std::nullopt;
               return query.value(0).toInt();
           })
        .value_or(0);
}

} // namespace lumora::history
