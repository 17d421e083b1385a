#pragma once

#include <QString>
#include <optional>
#include <utility>

#include "service/account.h"

namespace lumora {

inline constexpr const char* NOT_SIGNED_IN =
    "Nicht angemeldet. Bitte in Lumora Desktop mit Vistrel anmelden.";
// The failure text by which callers recognise a sign-in the service no longer accepts.
inline constexpr const char* REVOKED = "Anmeldung abgelaufen oder Gerät getrennt. Bitte neu anmelden.";
// A successful upload whose answer named no address; callers treat it like a link.
inline constexpr const char* NO_ADDRESS = "Upload erfolgreich (keine Adresse erhalten)";

// Sends one file into the signed-in account.
class FileUploader {
public:
    // (true, link) or (false, message for the user). Never throws; blocks until the answer or a time-out.
    static std::pair<bool, QString>
    upload_file(const QString& path, const std::optional<account::Record>& account, bool direct = false);

    // The first "http://" or "https://" address in an answer, up to white space or a character that cannot
    // stand in an address; empty when there is none.
    static QString find_link(const QString& answer);
};

} // namespace lumora
