#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>
#include <utility>
#include <vector>

class QSqlQuery;

// The local record of the user's uploads: an SQLite database in the data folder (Qt SQL with the SQLite
// driver), in WAL mode so that the command line and the tray application write at the same time without
// losing an entry. Only the newest KEEP records are kept. A file that SQLite finds damaged is moved aside
// with a log line and a new one is started: the history never stops the program.
namespace lumora::history {

inline constexpr int KEEP = 1000;
inline constexpr int THUMBNAIL_EDGE = 240;
inline constexpr int THUMBNAIL_MAX_BYTES = 24 * 1024;

// Where an upload came from.
inline constexpr const char* FILE_SOURCE = "file"; // besides the capture modes "area", "fullscreen", "window"

struct Record {
    qint64 id = 0;
    QString link;
    QDateTime time; // UTC
    QSize pixels;   // invalid when the file is no image
    qint64 bytes = 0;
    QString source;
    QString file_name;    // the uploaded file's name
    QString local_path;   // the local copy or the uploaded file itself, when there is one
    QByteArray thumbnail; // JPEG, at most THUMBNAIL_EDGE px and THUMBNAIL_MAX_BYTES; empty without image
    QString outbox_id;    // the outbox entry it came from: one entry is recorded once
};

// A thumbnail of the image: JPEG, longest edge at most THUMBNAIL_EDGE, at most THUMBNAIL_MAX_BYTES.
QByteArray make_thumbnail(const QImage& image);
// A record for an uploaded file, its size, pixel size and thumbnail read from the file (any thread).
Record describe_file(const QString& path, const QString& link, const QString& source);
// The same for an image already in memory, which saves reading the file again.
Record describe_image(const QImage& image, qint64 bytes, const QString& link, const QString& source);

// One connection to the database; use it on the thread that made it. Nothing here throws: a failure is
// logged and reported by the result.
class History {
public:
    // The file "history.sqlite" in the data folder unless another is given.
    explicit History(QString path = {});
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    QString path() const { return path_; }
    // Adds the record (its time: now when unset) and drops the oldest beyond KEEP; a record of an outbox
    // entry already recorded is not added again. Returns the new record's id, 0 when nothing was written.
    qint64 add(Record record);
    // The newest records first.
    std::vector<Record> latest(int limit = KEEP, bool thumbnails = true);
    // One record's thumbnail, empty when it has none or is gone: a list reads them as its lines come into
    // sight rather than all at once.
    QByteArray thumbnail(qint64 id);
    bool remove(qint64 id);
    bool contains_outbox(const QString& outbox_id);
    int count();

private:
    bool open();
    // Moves a damaged file aside and starts a new one.
    bool start_over(const QString& why);
    template <class Work> auto run(Work&& work) -> decltype(work(std::declval<QSqlQuery&>()));

    QString path_;
    QString connection_;
    bool open_ = false;
};

} // namespace lumora::history
