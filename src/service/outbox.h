#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

#include "service/account.h"
#include "service/uploader.h"

// Captures whose upload has not succeeded yet. Each waits as two files in a folder of the data folder: the
// PNG "{id}.png" and its metadata "{id}.json", both written to a temporary file and renamed into place, so
// after a crash or a power loss either file is whole or absent. An entry exists once its metadata does; a
// PNG without metadata is taken back in (with fresh metadata) once it is old enough not to be one that
// another process is still writing.
namespace lumora::outbox {

// The capture's source, as the history records it.
inline constexpr const char* AREA = "area";
inline constexpr const char* FULLSCREEN = "fullscreen";
inline constexpr const char* WINDOW = "window";

// Waits before the next try: 10 s after the first failure, doubling up to 10 min.
inline constexpr std::chrono::seconds FIRST_DELAY{10};
inline constexpr std::chrono::seconds MAX_DELAY{600};
// A PNG without metadata younger than this may still be in the middle of its write by another process.
inline constexpr std::chrono::seconds ORPHAN_AGE{60};

enum class State {
    Waiting, // tried again when next_try has come
    SignIn,  // the sign-in was missing or refused: waits for the next sign-in
    Failed,  // the service refused it for good (other 4xx, too large): waits for the user
};

struct Entry {
    QString id;
    QDateTime time; // of the capture, UTC
    QString mode;   // AREA, FULLSCREEN, WINDOW
    bool direct = false;
    int attempts = 0;
    State state = State::Waiting;
    QDateTime next_try; // invalid: at once
    QString error;      // the last failure's text for the user
    QString account;    // the account the capture was made under
    // An attempt was started and its outcome not yet written: the process ended during the upload.
    bool in_flight = false;
    // Set once the service answered with the link, before the entry is removed.
    QString link;
    QString local_copy; // the local copy's path, when one was saved
    QString name;       // the picture's name towards the service; empty: the stored file's

    bool due(const QDateTime& now) const
    {
        return state == State::Waiting && !in_flight && link.isEmpty() &&
               (!next_try.isValid() || next_try <= now);
    }
};

// The failure of an outbox write, with the German text for the user.
class OutboxError : public std::runtime_error {
public:
    explicit OutboxError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

// The wait after `attempts` failed attempts; a longer Retry-After (seconds, -1: none) wins.
std::chrono::seconds backoff(int attempts, int retry_after = -1);

class Outbox {
public:
    // The folder "outbox" in the data folder unless another is given.
    explicit Outbox(QString folder = {});

    QString folder() const { return folder_; }
    QString png_path(const QString& id) const;
    QString meta_path(const QString& id) const;

    // Copies the PNG at `png` into the outbox with the metadata of `entry` (its id is made here). Throws
    // OutboxError when either file cannot be written; nothing is left behind then.
    Entry add(const QString& png, Entry entry);
    // Every entry, oldest capture first. Metadata that cannot be read is moved aside ("{id}.json.damaged")
    // with a log line; its PNG and every other orphan old enough get fresh metadata.
    std::vector<Entry> entries();
    // Makes entries whose attempt was under way when the last process ended due at once; returns how many.
    // Only the one process that retries calls it, at its start.
    int recover_interrupted();
    std::optional<Entry> find(const QString& id);
    std::size_t count();
    // Writes the metadata anew; false (and a log line) when it cannot be written.
    bool save(const Entry& entry);
    // Removes both files; false when one stays.
    bool remove(const QString& id);

    // One upload attempt of the entry with the given account (blocking, any thread). The attempt is
    // written before it starts, so a process that ends during it leaves an entry that is due again; that
    // repeat may upload the capture a second time when the service had stored it and only its answer was
    // lost. On success the link is written into the metadata before returning, so a crash before `remove`
    // does not upload it again.
    UploadResult attempt(Entry& entry, const std::optional<account::Record>& account);
    // Applies a failed result to the entry: the next try for a failure that may pass, a wait for the
    // sign-in, or a failure for good; and writes it.
    void record_failure(Entry& entry, const UploadResult& result, const QDateTime& now);

    // The time of the earliest try among waiting entries; invalid when none waits.
    static QDateTime next_try(const std::vector<Entry>& entries);

private:
    QString folder_;
};

} // namespace lumora::outbox
