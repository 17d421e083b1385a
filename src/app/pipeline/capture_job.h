#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>
#include <functional>
#include <optional>

#include "editor/editor_window.h"
#include "service/account.h"
#include "service/uploader.h"

// The one road from a captured picture to a link, for the window and the command line alike: the temporary
// PNG, the local copy, the upload. A job is a plain value and runs on any thread; what the user is told
// afterwards (clipboard, notification) goes through an Announcer of the caller's.
namespace lumora::pipeline {

// An upload that ends later than this after its capture leaves the clipboard alone: by then the user's
// clipboard holds something else.
inline constexpr int CLIPBOARD_WINDOW_S = 60;

// Where a copy of the picture goes besides the upload.
struct LocalCopy {
    QString folder;
    QString pattern; // used as it is: the caller decides about blanks and the default
    // The warning when the folder does not exist; the window and the command line word it differently.
    QString missing_folder_warning = QStringLiteral("Ungültiger lokaler Speicherpfad: %1");
    // A missing folder is made (the user's default "Pictures" in a fresh home); its parent must exist.
    bool create_folder = false;
};

struct CaptureJob {
    // The picture: an image, or the editor's picture with its marks, rendered by the job.
    QImage image;
    std::optional<EditedImage> edited;
    // The PNG to write into. Empty: the job makes a temporary file and removes it at the end; a given file
    // stays the caller's to remove.
    QString file;
    // The failure text when the PNG cannot be written.
    QString write_failure = QStringLiteral("Screenshot konnte nicht gespeichert werden");
    std::optional<account::Record> account;
    bool direct = false;
    std::optional<LocalCopy> local_copy;
    // The file-name pattern the picture's name at the service is made from, as the local copy's; empty (or
    // a name that comes out empty): the PNG's own name.
    QString name_pattern;
    // The window's road: the picture waits in the outbox before its first attempt, and stays there when it
    // fails; a success goes into the history. mode: the capture's mode word, for both.
    bool keep_in_outbox = false;
    QString mode;
    // When the picture was handed to the upload.
    QDateTime captured;
    // The time the local copy's name is made from.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
};

struct JobResult {
    enum class Outcome {
        NotWritten,  // the PNG could not be written: `message` is the job's write_failure
        Uploaded,    // `upload.link` is the link
        NotUploaded, // `upload.message` tells why (revoked included)
        Failed,      // anything else: `message` is "Screenshot-Fehler: {text}"
    };
    Outcome outcome = Outcome::Failed;
    UploadResult upload;
    QString message;
    QString local_copy;  // where the copy landed, empty when none was made
    QString upload_name; // the file part's name sent to the service; empty: the PNG's own
    // Why a copy that was asked for was not made (German, for the user); empty when it was made.
    QString local_copy_failure;
    QString outbox_id;  // the outbox entry the picture waits in after a failed upload; empty otherwise
    QDateTime captured; // the job's

    bool ok() const { return outcome == Outcome::Uploaded; }
    bool revoked() const { return outcome == Outcome::NotUploaded && upload.revoked(); }
    QString link() const { return ok() ? upload.link : QString(); }
    // What the user is told on failure.
    QString failure() const;
};

// Steps of a job that the command line announces as they begin.
enum class Stage { SavingLocally, Uploading };

// Runs the job on the calling thread; never throws. stage: called on the same thread as each step begins.
JobResult run(const CaptureJob& job, const std::function<void(Stage)>& stage = {});

// What the window and the command line each do with a result: the clipboard and a notification.
class Announcer {
public:
    virtual ~Announcer() = default;
    // Puts text on the clipboard; done gets whether the clipboard took it, at once or later on the same
    // thread.
    virtual void copy(const QString& text, std::function<void(bool copied)> done) = 0;
    // failure: the notification tells of a failed upload.
    virtual void notify(const QString& title, const QString& body, bool failure) = 0;
};

// A link goes to the clipboard and into a notification titled by whether the clipboard took it (note, when
// given, on a line of its own below the link); a failure into a notification "Upload fehlgeschlagen". done
// (optional) gets whether the link was copied.
void announce(const JobResult& result, Announcer& announcer, std::function<void(bool copied)> done = {},
              const QString& note = {});

} // namespace lumora::pipeline
