#pragma once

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
    // Never throws; blocks until the answer or a time-out.
    static UploadResult upload_file(const QString& path, const std::optional<account::Record>& account,
                                    bool direct = false);

    // The first "http://" or "https://" address in an answer, up to white space or a character that cannot
    // stand in an address; empty when there is none.
    static QString find_link(const QString& answer);

    // The longest an upload of that many bytes may take as a whole: a minute, and a second more per 100 KB,
    // so that an answer that only drips cannot hold it forever.
    static std::chrono::milliseconds time_limit(qint64 bytes);
};

} // namespace lumora
