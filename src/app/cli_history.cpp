/*
 * Writes uploads into the history database, keeps failed uploads in the outbox and prints the
 * history for the command line. record and print each start by creating a CoreApplication, because
 * the history's SQLite access needs a Qt application object; the helper makes one only when none
 * exists, and it is destroyed when the call returns. keep_in_outbox first adds the file to the
 * outbox and then records the failed first attempt against the entry that add returned.
 */
#include "app/cli_history.h"

#include <QCoreApplication>
#include <QLocale>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/console.h"
#include "core/logger.h"
#include "service/outbox.h"

namespace lumora::cli_history {
namespace {

Logger log()
{
    return get_logger("cli");
}

// Below 1024 the raw byte count is printed. Below 1 MiB the value is rounded to the nearest KB by
// adding 512 before dividing, so 1535 B gives 1 KB and 1536 B gives 2 KB. Larger values get one
// decimal in German notation, so 2621440 bytes gives "2,5 MB".
QString bytes_text(qint64 bytes)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg((bytes + 512) / 1024);
    return german.toString(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

// Qt loads the SQLite driver only with an application object; a command that has none yet gets one for
// the moment it needs the history.
class CoreApplication {
public:
    // An existing application is left alone and app_ stays empty, so destroying this helper then
    // deletes nothing.
    CoreApplication()
    {
        if (!QCoreApplication::instance())
            app_ = std::make_unique<QCoreApplication>(argc_, argv_);
    }

private:
    // These are members, not locals, because QCoreApplication keeps references to argc and argv
    // for its whole life; name_ is writable storage for argv[0].
    int argc_ = 1;
    char name_[15] = "lumora-desktop";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

} // namespace

void record(const QString& file, const QString& link, const QString& source, const QString& local_path)
{
    CoreApplication app;
    history::Record record = history::describe_file(file, link, source);
    record.local_path = local_path;
    history::History db;
    // A result of zero or less is taken as not stored, and only a warning is logged.
    if (db.add(record) <= 0)
        log().warning(QStringLiteral("Upload nicht im Verlauf vermerkt: %1").arg(record.link));
}

QString keep_in_outbox(const QString& file, const QString& mode, bool direct, const account::Record& account,
                       const QString& local_copy, const UploadResult& failure, const QString& name)
{
    outbox::Outbox box;
    outbox::Entry entry;
    entry.mode = mode;
    entry.direct = direct;
    entry.account = account.account;
    entry.local_copy = local_copy;
    entry.name = name;
    try {
        // The entry returned by add replaces the local one, so it carries the id that png_path
        // uses below.
        entry = box.add(file, entry);
    } catch (const outbox::OutboxError& e) {
        log().error(e.text());
        return {};
    }
    // This process made the first attempt; the tray application makes the next ones.
    entry.attempts = 1;
    box.record_failure(entry, failure, QDateTime::currentDateTimeUtc());
    log().info(QStringLiteral("Aufnahme in der Warteschlange: %1").arg(box.png_path(entry.id)));
    return box.png_path(entry.id);
}

QString size_text(const history::Record& record)
{
    if (!record.pixels.isValid())
        return bytes_text(record.bytes);
    return QStringLiteral("%1×%2, %3")
        .arg(record.pixels.width())
        .arg(record.pixels.height())
        .arg(bytes_text(record.bytes));
}

bool print(int limit, bool json)
{
    CoreApplication app;
    history::History db;
    const auto records = db.latest(limit, false);
    // JSON output prints nothing at all for an empty history, so a reader of JSON lines never gets
    // a plain-text line.
    if (records.empty() && !json) {
        console::out_line(QStringLiteral("Noch nichts hochgeladen."));
        return true;
    }
    for (const history::Record& r : records) {
        if (json) {
            // Records without a valid pixel size get 0 for width and height.
            nlohmann::ordered_json line = {
                {"time", r.time.toUTC().toString(Qt::ISODate).toStdString()},
                {"link", r.link.toStdString()},
                {"width", r.pixels.isValid() ? r.pixels.width() : 0},
                {"height", r.pixels.isValid() ? r.pixels.height() : 0},
                {"bytes", r.bytes},
                {"source", r.source.toStdString()},
                {"file_name", r.file_name.toStdString()},
                {"local_path", r.local_path.toStdString()},
            };
            console::out_line(QString::fromStdString(line.dump()));
        } else {
            console::out_line(QStringLiteral("%1  %2  %3")
                                  .arg(r.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                                       r.link, size_text(r)));
        }
    }
    return true;
}

} // namespace lumora::cli_history
