#include "app/pipeline/capture_job.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <exception>

#include "app/utils.h"
#include "capture/png_writer.h"
#include "core/constants.h"
#include "core/file_names.h"
#include "core/logger.h"
#include "service/outbox.h"
#include "service/outbox_runner.h"

namespace lumora::pipeline {
namespace {

Logger log()
{
    return get_logger("pipeline");
}

// A new empty file in the temporary folder, closed again; empty when none could be made.
QString new_temporary_file()
{
    QTemporaryFile file(
        QDir::temp().filePath(QStringLiteral("lumora_XXXXXX") + QString::fromLatin1(SCREENSHOT_EXTENSION)));
    file.setAutoRemove(false);
    if (!file.open())
        return {};
    const QString path = file.fileName();
    file.close();
    return path;
}

void remove_file(const QString& path)
{
    QFile file(path);
    if (file.exists() && !file.remove())
        log().warning(QStringLiteral("Temporäre Datei nicht gelöscht: %1: %2").arg(path, file.errorString()));
}

// The PNG of the job's picture in path; false (logged) when it cannot be written or is empty.
bool write_picture(const CaptureJob& job, const QString& path)
{
    // Encoded (and the marks rendered) here, off the user-interface thread: a 4K capture takes longer than
    // a frame.
    const QImage image = job.edited ? job.edited->render() : job.image;
    QString cause;
    if (path.isEmpty() || !png::write_png(image, path, &cause)) {
        log().error(QStringLiteral("Temporäre Datei nicht geschrieben: %1").arg(cause));
        return false;
    }
    const QFileInfo info(path);
    if (!info.exists() || info.size() == 0) {
        log().error(QStringLiteral("Keine Screenshot-Datei erhalten"));
        return false;
    }
    return true;
}

// The copy into the user's folder; its path, or the reason (German) why there is none in failure.
QString save_local_copy(const LocalCopy& copy, const QString& path, const QDateTime& now, QString& failure)
{
    if (!QFileInfo(copy.folder).isDir() && copy.create_folder && !copy.folder.isEmpty()) {
        // Only the folder itself: a parent that is missing means the path is not what the user meant.
        if (QDir().mkdir(copy.folder))
            log().info(QStringLiteral("Ordner angelegt: %1").arg(copy.folder));
    }
    if (!QFileInfo(copy.folder).isDir()) {
        log().warning(copy.missing_folder_warning.arg(copy.folder));
        failure = QStringLiteral("Ordner %1 fehlt").arg(copy.folder);
        return {};
    }
    try {
        return ScreenshotFileManager::save_screenshot(path, copy.folder, copy.pattern,
                                                      QStringLiteral("Screenshot"), now);
    } catch (const std::exception& e) {
        log().error(QStringLiteral("Fehler beim lokalen Speichern des Screenshots: %1")
                        .arg(QString::fromUtf8(e.what())));
    }
    if (!folder_writable(copy.folder))
        failure = QStringLiteral("Ordner %1 ist nicht beschreibbar").arg(copy.folder);
    else if (QStorageInfo(copy.folder).bytesAvailable() < QFileInfo(path).size())
        failure = QStringLiteral("kein Platz mehr auf dem Datenträger von %1").arg(copy.folder);
    else
        failure = QStringLiteral("Schreiben in %1 fehlgeschlagen").arg(copy.folder);
    return {};
}

// The picture's name at the service: the pattern's name, as the local copy gets it.
QString upload_name(const QString& pattern, const QDateTime& now)
{
    if (pattern.trimmed().isEmpty())
        return {};
    const QString name = format_screenshot_filename(pattern, QStringLiteral("Screenshot"), now);
    return name == QLatin1String(".") || name == QLatin1String("..") ? QString() : name;
}

} // namespace

QString JobResult::failure() const
{
    return outcome == Outcome::NotUploaded ? upload.message : message;
}

namespace {

// The picture goes into the outbox first, so that neither a failed upload nor the end of the process
// loses it; an outbox that cannot be written leaves the plain upload.
UploadResult upload_through_outbox(const CaptureJob& job, const QString& path, JobResult& result)
{
    const QString& name = result.upload_name;
    outbox::Outbox box;
    outbox::Entry entry;
    entry.time = job.captured.isValid() ? job.captured : QDateTime::currentDateTimeUtc();
    entry.mode = job.mode;
    entry.direct = job.direct;
    entry.account = job.account ? job.account->account : QString();
    entry.local_copy = result.local_copy;
    entry.name = name;
    // Marked as under way from its first write, so the tray's retries leave it to this attempt.
    entry.in_flight = true;
    try {
        entry = box.add(path, entry);
    } catch (const outbox::OutboxError& e) {
        log().error(e.text());
        return FileUploader::upload_file(path, job.account, job.direct, name);
    }
    const UploadResult upload = box.attempt(entry, job.account);
    if (upload.ok())
        outbox::complete(box, entry);
    else
        result.outbox_id = entry.id;
    return upload;
}

} // namespace

JobResult run(const CaptureJob& job, const std::function<void(Stage)>& stage)
{
    auto announce_stage = [&](Stage step) {
        if (stage)
            stage(step);
    };
    const bool own_file = job.file.isEmpty();
    const QString path = own_file ? new_temporary_file() : job.file;
    JobResult result;
    result.captured = job.captured;
    try {
        if (!write_picture(job, path)) {
            result.outcome = JobResult::Outcome::NotWritten;
            result.message = job.write_failure;
        } else {
            const QDateTime now = job.clock();
            if (job.local_copy) {
                announce_stage(Stage::SavingLocally);
                result.local_copy = save_local_copy(*job.local_copy, path, now, result.local_copy_failure);
            }
            result.upload_name = upload_name(job.name_pattern, now);
            announce_stage(Stage::Uploading);
            result.upload = job.keep_in_outbox ? upload_through_outbox(job, path, result)
                                               : FileUploader::upload_file(path, job.account, job.direct,
                                                                           result.upload_name);
            if (result.upload.ok()) {
                result.outcome = JobResult::Outcome::Uploaded;
                log().info(QStringLiteral("Upload erfolgreich: %1").arg(result.upload.link));
            } else {
                result.outcome = JobResult::Outcome::NotUploaded;
                log().error(QStringLiteral("Upload fehlgeschlagen: %1").arg(result.upload.message));
            }
        }
    } catch (const std::exception& e) {
        result.outcome = JobResult::Outcome::Failed;
        result.message = QStringLiteral("Screenshot-Fehler: %1").arg(QString::fromUtf8(e.what()));
        log().error(result.message);
    }
    if (own_file && !path.isEmpty())
        remove_file(path);
    return result;
}

void announce(const JobResult& result, Announcer& announcer, std::function<void(bool copied)> done,
              const QString& note)
{
    if (!result.ok()) {
        announcer.notify(QStringLiteral("Upload fehlgeschlagen"), result.failure(), true);
        return;
    }
    const QString link = result.link();
    const QString body = note.isEmpty() ? link : link + QLatin1Char('\n') + note;
    announcer.copy(link, [&announcer, body, done = std::move(done)](bool copied) {
        announcer.notify(copied ? QStringLiteral("Link kopiert") : QStringLiteral("Hochgeladen"), body,
                         false);
        if (done)
            done(copied);
    });
}

} // namespace lumora::pipeline
