/*
 * Performs one blocking multipart upload of a file to the account's upload URL and turns every
 * outcome into an UploadResult instead of an exception. The helpers decide which failed answers
 * are worth retrying, read the wait a Retry-After header asks for, and size the total time-out by
 * the file's length; upload_file uses all three.
 */
#include "service/uploader.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>

#include "core/logger.h"
#include "core/native_names.h"
#include "service/answers.h"
#include "service/http.h"

namespace lumora {

bool FileUploader::retryable_status(long status)
{
    // Server errors, 408 and 429 may pass later; any other refusal, such as 413, is final.
    return status >= 500 || status == 408 || status == 429;
}

int FileUploader::retry_after_seconds(const QByteArray& value, const QDateTime& now)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return -1;
    bool number = false;
    const qlonglong seconds = text.toLongLong(&number);
    // Negative seconds give -1; large ones are capped, so 86400 gives 3600.
    if (number)
        return seconds < 0 ? -1 : static_cast<int>(std::min<qlonglong>(seconds, MAX_RETRY_AFTER_S));
    // The other form is an HTTP date ("Wed, 21 Oct 2026 07:28:00 GMT").
    QDateTime when =
        QLocale::c().toDateTime(QString::fromLatin1(text), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!when.isValid())
        return -1;
    // The parsed time carries no zone; this reads the same wall clock as UTC, matching the
    // header's GMT.
    when.setTimeSpec(Qt::UTC);
    // A date already past gives 0; one 90 s after now gives 90.
    return static_cast<int>(std::clamp<qint64>(now.secsTo(when), 0, MAX_RETRY_AFTER_S));
}

QString FileUploader::find_link(const QString& answer)
{
    return answers::find_link(answer);
}

UploadResult FileUploader::upload_file(const QString& path, const std::optional<account::Record>& account,
                                       bool direct, const QString& name)
{
    // With no account or no token the file is not opened and nothing is sent.
    std::optional<QString> token = account ? account::load_token(account->token_ref) : std::nullopt;
    if (!token)
        return UploadResult::failure(QString::fromUtf8(NOT_SIGNED_IN), UploadResult::Status::NotSignedIn);

    http::Response response;
    try {
        QFile file;
        QString error;
        // An unreadable file is thrown as a transport failure so that it shares the single catch
        // path below.
        if (!native_names::open_for_reading(file, path, error))
            throw http::TransportError(
                http::Failure::Other,
                QStringLiteral("%1: %2").arg(native_names::shown(path), error).toStdString());
        http::Fields fields;
        if (direct)
            fields.emplace_back(QStringLiteral("link"), QStringLiteral("direct"));
        http::FilePart part{QStringLiteral("file"),
                            name.isEmpty() ? native_names::shown(QFileInfo(path).fileName()) : name, &file,
                            file.size()};
        http::Options options;
        options.total_timeout = time_limit(file.size());
        response = http::post_multipart(account->upload_url, fields, part, *token, options);
    } catch (const http::TransportError& e) {
        get_logger("uploader").error(QStringLiteral("Upload-Fehler: %1").arg(e.detail()));
        UploadResult failed =
            UploadResult::failure(QStringLiteral("Upload fehlgeschlagen: %1").arg(e.text()));
        // Only a failure that left the service unreachable is marked retryable.
        failed.retryable = e.unreachable();
        return failed;
    }

    if (response.status == 401)
        return UploadResult::failure(QString::fromUtf8(REVOKED), UploadResult::Status::Revoked);
    if (response.status != 200) {
        UploadResult failed = UploadResult::failure(QStringLiteral("Upload fehlgeschlagen (HTTP %1): %2")
                                                        .arg(response.status)
                                                        .arg(answers::clean_text(response.text().left(200))));
        failed.retryable = retryable_status(response.status);
        // Retry-After is read only for retryable statuses; otherwise retry_after stays -1.
        if (failed.retryable)
            failed.retry_after =
                retry_after_seconds(response.header("Retry-After"), QDateTime::currentDateTimeUtc());
        return failed;
    }
    const QString link = find_link(response.text());
    // A 200 without a usable link counts as a failure and is not retryable.
    if (!answers::usable_link(link)) {
        get_logger("uploader")
            .error(QStringLiteral("Upload-Antwort ohne gültigen Link: %1")
                       .arg(answers::clean_text(response.text().left(200))));
        return UploadResult::failure(QString::fromUtf8(NO_ADDRESS));
    }
    return UploadResult::uploaded(link);
}

std::chrono::milliseconds FileUploader::time_limit(qint64 bytes)
{
    // Negative sizes count as zero; one millisecond per 100 bytes, so 5,000,000 bytes give 60 s +
    // 50 s = 110 s.
    return std::chrono::seconds(60) + std::chrono::milliseconds(std::max<qint64>(0, bytes) / 100);
}

} // namespace lumora
