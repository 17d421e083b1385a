/*
 * Keeps captures that wait for upload as pairs of files, "{id}.png" and "{id}.json", in one
 * folder, and performs single upload attempts on them. Every write goes through QSaveFile, and
 * writes and removals follow a fixed order. After a crash there are therefore only whole entries,
 * lone metadata that the next read drops, or lone PNGs that the next read takes back in once they
 * are older than ORPHAN_AGE. entries rereads the folder on every call and does those repairs, so
 * find, count and recover_interrupted all go through them. attempt marks the entry in flight on
 * disk before uploading, and record_failure turns a failed result into the entry's next state and
 * writes it.
 */
#include "service/outbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/logger.h"
#include "core/paths.h"

namespace lumora::outbox {
namespace {

Logger log()
{
    return get_logger("outbox");
}

// Waiting falls through to the shared return, and state_of maps any unknown word back to Waiting,
// so an odd state word never makes an entry unreadable.
const char* state_word(State state)
{
    switch (state) {
    case State::SignIn: return "signin";
    case State::Failed: return "failed";
    case State::Waiting: break;
    }
    return "waiting";
}

State state_of(const std::string& word)
{
    if (word == "signin")
        return State::SignIn;
    if (word == "failed")
        return State::Failed;
    return State::Waiting;
}

// An invalid time is written as an empty string, which time_of reads back as invalid; for next_try
// that means "at once".
QString time_text(const QDateTime& time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : QString();
}

// Times with an offset are converted to UTC. Text that does not parse, the empty string included,
// gives an invalid time.
QDateTime time_of(const std::string& text)
{
    QDateTime time = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
    return time.isValid() ? time.toUTC() : QDateTime();
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// ordered_json keeps the keys in this order in the file. The id is not stored, because it comes
// from the file name.
QByteArray to_json(const Entry& entry)
{
    nlohmann::ordered_json json = {
        {"time", utf8(time_text(entry.time))},
        {"mode", utf8(entry.mode)},
        {"direct", entry.direct},
        {"attempts", entry.attempts},
        {"state", state_word(entry.state)},
        {"next_try", utf8(time_text(entry.next_try))},
        {"error", utf8(entry.error)},
        {"account", utf8(entry.account)},
        {"in_flight", entry.in_flight},
        {"link", utf8(entry.link)},
        {"local_copy", utf8(entry.local_copy)},
        {"name", utf8(entry.name)},
    };
    return QByteArray::fromStdString(json.dump(2) + "\n");
}

// Throws on anything that is not the metadata of an entry.
Entry from_json(const QString& id, const QByteArray& bytes)
{
    // Malformed JSON, a missing or non-string time, or a present field of the wrong type all
    // throw; entries reacts by setting the file aside.
    const nlohmann::json json = nlohmann::json::parse(bytes.toStdString());
    Entry entry;
    entry.id = id;
    entry.time = time_of(json.at("time").get<std::string>());
    if (!entry.time.isValid())
        throw std::runtime_error("time");
    // Missing fields fall back to the same defaults as a new Entry, with mode defaulting to AREA.
    entry.mode = QString::fromStdString(json.value("mode", std::string(AREA)));
    entry.direct = json.value("direct", false);
    // A negative count in the file is raised to 0.
    entry.attempts = std::max(0, json.value("attempts", 0));
    entry.state = state_of(json.value("state", std::string("waiting")));
    entry.next_try = time_of(json.value("next_try", std::string()));
    entry.error = QString::fromStdString(json.value("error", std::string()));
    entry.account = QString::fromStdString(json.value("account", std::string()));
    entry.in_flight = json.value("in_flight", false);
    entry.link = QString::fromStdString(json.value("link", std::string()));
    entry.local_copy = QString::fromStdString(json.value("local_copy", std::string()));
    entry.name = QString::fromStdString(json.value("name", std::string()));
    return entry;
}

// Writes through a temporary file in the same folder that is renamed into place (QSaveFile syncs it to the
// disk first), so the file is either the old one or the new one, never half of it.
bool write_atomically(const QString& path, const QByteArray& bytes, QString& error)
{
    // If any step fails, nothing is committed and the old file at path stays as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

// Copies in blocks of 1 MiB (1 << 20 bytes), so a large PNG is never held whole in memory. An
// empty read ends the loop both at the end of the file and on a read error, which is why
// source.error() is checked afterwards.
bool copy_atomically(const QString& from, const QString& to, QString& error)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        error = source.errorString();
        return false;
    }
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly)) {
        error = target.errorString();
        return false;
    }
    QByteArray block;
    while (!(block = source.read(1 << 20)).isEmpty()) {
        if (target.write(block) != block.size()) {
            error = target.errorString();
            target.cancelWriting();
            return false;
        }
    }
    if (source.error() != QFileDevice::NoError) {
        error = source.errorString();
        target.cancelWriting();
        return false;
    }
    if (!target.commit()) {
        error = target.errorString();
        return false;
    }
    return true;
}

// The UTC capture time to the millisecond, then a dash and the first 8 hex digits of a random
// UUID. Ids thus sort by time, and two captures in the same millisecond still get different ids.
QString new_id(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmsszzz")) + QLatin1Char('-') +
           QUuid::createUuid().toString(QUuid::Id128).left(8);
}

} // namespace

// Doubles FIRST_DELAY once for each attempt after the first and stops at MAX_DELAY. With 3
// attempts the wait goes 10, 20, 40, giving 40 s; 0 or 1 attempts give 10 s. With 8 attempts it
// reaches 640 s and is capped to 600 s. A retry_after of 900 then wins; -1 counts as 0.
std::chrono::seconds backoff(int attempts, int retry_after)
{
    std::chrono::seconds wait = FIRST_DELAY;
    for (int i = 1; i < attempts && wait < MAX_DELAY; ++i)
        wait *= 2;
    wait = std::min(wait, MAX_DELAY);
    return std::max(wait, std::chrono::seconds(std::max(retry_after, 0)));
}

Outbox::Outbox(QString folder)
    : folder_(folder.isEmpty() ? QDir(paths::data_dir()).filePath(QStringLiteral("outbox"))
                               : std::move(folder))
{
}

QString Outbox::png_path(const QString& id) const
{
    return QDir(folder_).filePath(id + QStringLiteral(".png"));
}

QString Outbox::meta_path(const QString& id) const
{
    return QDir(folder_).filePath(id + QStringLiteral(".json"));
}

Entry Outbox::add(const QString& png, Entry entry)
{
    // The time must be set before the id, because the id is built from it.
    if (!entry.time.isValid())
        entry.time = QDateTime::currentDateTimeUtc();
    entry.id = new_id(entry.time);
    QString error;
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder_))
        throw OutboxError(QStringLiteral("Warteschlange nicht anlegbar: %1").arg(folder_));
    // The PNG first: metadata never names a picture that is not there.
    if (!copy_atomically(png, png_path(entry.id), error))
        throw OutboxError(QStringLiteral("Aufnahme nicht in die Warteschlange geschrieben: %1").arg(error));
    // If the metadata cannot be written, the copied PNG is removed, so no later read takes it back
    // in as an orphan.
    if (!write_atomically(meta_path(entry.id), to_json(entry), error)) {
        QFile::remove(png_path(entry.id));
        throw OutboxError(QStringLiteral("Aufnahme nicht in die Warteschlange geschrieben: %1").arg(error));
    }
    return entry;
}

std::vector<Entry> Outbox::entries()
{
    std::vector<Entry> list;
    QDir dir(folder_);
    if (!dir.exists())
        return list;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Temporary files of writes that a crash interrupted (QSaveFile names them "{name}.XXXXXX").
    static const QRegularExpression leftover(QStringLiteral("\\.(png|json)\\.[A-Za-z0-9]{6}$"));
    // Leftovers are deleted only once they are older than ORPHAN_AGE, so a write still going on in
    // another process keeps its temporary file.
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden)) {
        if (leftover.match(info.fileName()).hasMatch() &&
            info.lastModified().toUTC().secsTo(now) > ORPHAN_AGE.count())
            QFile::remove(info.filePath());
    }

    for (const QFileInfo& info : dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files)) {
        // "x.json" gives the id "x". Files set aside as "x.json.damaged" do not match "*.json" and
        // are never read again.
        const QString id = info.completeBaseName();
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue; // removed meanwhile
        const QByteArray bytes = file.readAll();
        file.close();
        try {
            Entry entry = from_json(id, bytes);
            // Metadata without its picture is what a crash inside remove leaves behind, so it is
            // dropped.
            if (!QFileInfo::exists(png_path(id))) {
                log().warning(
                    QStringLiteral("Warteschlange: Eintrag ohne Bild entfernt: %1").arg(info.filePath()));
                QFile::remove(info.filePath());
                continue;
            }
            list.push_back(std::move(entry));
        } catch (const std::exception&) {
            // Any earlier aside with the same name is deleted first, because QFile::rename does
            // not overwrite an existing file.
            const QString aside = info.filePath() + QStringLiteral(".damaged");
            QFile::remove(aside);
            if (QFile::rename(info.filePath(), aside))
                log().warning(
                    QStringLiteral("Warteschlange: unlesbare Metadaten beiseitegelegt: %1").arg(aside));
            else
                log().warning(QStringLiteral("Warteschlange: unlesbare Metadaten nicht beiseitelegbar: %1")
                                  .arg(info.filePath()));
        }
    }

    // Pictures without metadata: a crash between the two writes, or metadata set aside above.
    for (const QFileInfo& info : dir.entryInfoList({QStringLiteral("*.png")}, QDir::Files)) {
        const QString id = info.completeBaseName();
        // Only PNGs with no metadata that are at least ORPHAN_AGE old are taken back in. A picture
        // whose metadata was just set aside gets fresh defaults, so its attempts, account and name
        // start over, and its time is the file's modification time.
        if (QFileInfo::exists(meta_path(id)) || info.lastModified().toUTC().secsTo(now) < ORPHAN_AGE.count())
            continue;
        Entry entry;
        entry.id = id;
        entry.time = info.lastModified().toUTC();
        entry.mode = QString::fromUtf8(AREA);
        QString error;
        // If this write fails, the PNG stays out of the list and is tried again at the next read.
        if (write_atomically(meta_path(id), to_json(entry), error)) {
            log().info(
                QStringLiteral("Warteschlange: Aufnahme ohne Metadaten übernommen: %1").arg(info.filePath()));
            list.push_back(std::move(entry));
        }
    }

    // Ties in capture time are broken by id, so the order is the same on every read.
    std::sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
        return a.time != b.time ? a.time < b.time : a.id < b.id;
    });
    return list;
}

int Outbox::recover_interrupted()
{
    int count = 0;
    for (Entry& entry : entries()) {
        // Entries with a link were uploaded already; the runner completes them, so they are not
        // made due again.
        if (!entry.in_flight || !entry.link.isEmpty())
            continue;
        // The process ended during this attempt; whether the service stored the capture is unknown, so
        // the next try may upload it a second time. That is the price of losing nothing.
        log().info(QStringLiteral("Warteschlange: unterbrochener Upload wird wiederholt: %1").arg(entry.id));
        // Any state, SignIn or Failed included, becomes Waiting. attempts is kept, so the next
        // failure's back-off counts this attempt too.
        entry.in_flight = false;
        entry.state = State::Waiting;
        entry.next_try = QDateTime();
        save(entry);
        ++count;
    }
    return count;
}

std::optional<Entry> Outbox::find(const QString& id)
{
    // Each call rereads and repairs the whole folder, and the same goes for count.
    for (Entry& entry : entries()) {
        if (entry.id == id)
            return std::move(entry);
    }
    return std::nullopt;
}

std::size_t Outbox::count()
{
    return entries().size();
}

bool Outbox::save(const Entry& entry)
{
    QString error;
    if (write_atomically(meta_path(entry.id), to_json(entry), error))
        return true;
    log().error(
        QStringLiteral("Warteschlange: Metadaten nicht geschrieben: %1: %2").arg(meta_path(entry.id), error));
    return false;
}

bool Outbox::remove(const QString& id)
{
    // The picture first. Entries are removed once uploaded or discarded: metadata left alone by a crash is
    // dropped at the next read, while a picture left alone would be taken back in and uploaded once more.
    const bool png = !QFileInfo::exists(png_path(id)) || QFile::remove(png_path(id));
    // Metadata is removed only after the picture is gone. A file that is already missing counts as
    // removed, so a second remove of the same id returns true.
    const bool meta = png && (!QFileInfo::exists(meta_path(id)) || QFile::remove(meta_path(id)));
    if (!meta || !png)
        log().warning(QStringLiteral("Warteschlange: Eintrag nicht entfernt: %1").arg(id));
    return meta && png;
}

UploadResult Outbox::attempt(Entry& entry, const std::optional<account::Record>& account)
{
    entry.attempts += 1;
    entry.in_flight = true;
    // If the in-flight mark cannot be written, no upload starts and both counters are put back, so
    // the entry in memory matches its file. The result is retryable so that the entry waits rather
    // than fails.
    if (!save(entry)) {
        entry.attempts -= 1;
        entry.in_flight = false;
        UploadResult failed =
            UploadResult::failure(QStringLiteral("Upload fehlgeschlagen: Warteschlange nicht beschreibbar"));
        failed.retryable = true;
        return failed;
    }
    // Blocks for the whole upload and uses the entry's own name and direct flag.
    const UploadResult result =
        FileUploader::upload_file(png_path(entry.id), account, entry.direct, entry.name);
    entry.in_flight = false;
    if (result.ok()) {
        entry.link = result.link;
        entry.error.clear();
        save(entry);
    } else {
        record_failure(entry, result, QDateTime::currentDateTimeUtc());
    }
    return result;
}

void Outbox::record_failure(Entry& entry, const UploadResult& result, const QDateTime& now)
{
    // Example: a third failure that is retryable with retry_after -1 gives state Waiting and
    // next_try = now + 40 s. NotSignedIn and Revoked lead to SignIn whatever retryable says.
    entry.in_flight = false;
    entry.error = result.message;
    if (result.status == UploadResult::Status::NotSignedIn ||
        result.status == UploadResult::Status::Revoked) {
        entry.state = State::SignIn;
        entry.next_try = QDateTime();
    } else if (result.retryable) {
        entry.state = State::Waiting;
        entry.next_try = now.addSecs(backoff(entry.attempts, result.retry_after).count());
    } else {
        entry.state = State::Failed;
        entry.next_try = QDateTime();
    }
    save(entry);
}

QDateTime Outbox::next_try(const std::vector<Entry>& entries)
{
    QDateTime earliest;
    for (const Entry& entry : entries) {
        if (entry.state != State::Waiting)
            continue;
        // An entry without next_try counts from its capture time, which lies in the past, so a
        // timer set from it fires at once.
        const QDateTime when = entry.next_try.isValid() ? entry.next_try : entry.time;
        if (!earliest.isValid() || when < earliest)
            earliest = when;
    }
    return earliest;
}

} // namespace lumora::outbox
