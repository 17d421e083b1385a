#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>

#include "service/account.h"

namespace lumora {

inline constexpr const char* NOT_SIGNED_IN =
    "Nicht angemeldet. Bitte in Lumora Desktop mit Vistrel anmelden.";
// The service no longer accepts the device's token.
inline constexpr const char* REVOKED = "Anmeldung abgelaufen oder Gerät getrennt. Bitte neu anmelden.";
// An answer 200 that names no usable http(s) link: the upload failed, whatever the service stored.
inline constexpr const char* NO_ADDRESS =
    "Upload fehlgeschlagen: Der Server hat keinen gültigen Link geliefert.";

// What became of one upload.
struct UploadResult {
    enum class Status {
        Uploaded,    // `link` is an http(s) address
        NotSignedIn, // no account or no token: nothing was sent
        Revoked,     // the service refused the token: the device has to sign in again
        Failed,      // the file, the connection or the service failed
    };
    Status status = Status::Failed;
    QString link;
    QString message; // for the user, when not uploaded
    // A failure that may pass (no connection, time-out, reset, 5xx, 408, 429): worth trying again later.
    bool retryable = false;
    // Seconds the service asked to wait before the next try (Retry-After), -1 when it named none.
    int retry_after = -1;

    static UploadResult uploaded(const QString& link) { return {Status::Uploaded, link, {}}; }
    static UploadResult failure(const QString& message, Status status = Status::Failed)
    {
        return {status, {}, message};
    }

    bool ok() const { return status == Status::Uploaded; }
    bool revoked() const { return status == Status::Revoked; }
};

// Sends one file into the signed-in account.
class FileUploader {
public:
    // Never throws; blocks until the answer or a time-out. name: the file part's name (the picture's
    // title at the service); empty: the file's own name.
    static UploadResult upload_file(const QString& path, const std::optional<account::Record>& account,
                                    bool direct = false, const QString& name = {});

    // The first "http://" or "https://" address in an answer, up to white space or a character that cannot
    // stand in an address; empty when there is none.
    static QString find_link(const QString& answer);

    // Whether an answer with this status may pass when tried again later (5xx, 408, 429).
    static bool retryable_status(long status);
    // The wait a Retry-After header asks for (seconds or an HTTP date), at most MAX_RETRY_AFTER_S; -1 when
    // the header is absent or cannot be read.
    static int retry_after_seconds(const QByteArray& value, const QDateTime& now);
    // A service that asks for longer is tried again after an hour anyway.
    static constexpr int MAX_RETRY_AFTER_S = 3600;
    // The longest an upload of that many bytes may take as a whole: a minute, and a second more per 100 KB,
    // so that an answer that only drips cannot hold it forever.
    static std::chrono::milliseconds time_limit(qint64 bytes);
};

} // namespace lumora
