#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "service/account.h"

// The account's upload settings (the link domain of new uploads and their retention period): one call that
// reads or changes them, and the failure that this call and preference sync share.
namespace lumora::account {

inline constexpr int DEFAULT_RETENTION_MIN = 1;
inline constexpr int DEFAULT_RETENTION_MAX = 365;

// Failure texts shared with preference sync (UTF-8).
inline constexpr char NOT_SIGNED_IN[] = "Nicht angemeldet.";
inline constexpr char SIGN_IN_EXPIRED[] = "Die Anmeldung ist abgelaufen oder das Gerät wurde getrennt.";

// A failed settings or sync request, with the German text callers show unchanged. `revoked` says that the
// device has no token or the service refused it (401).
class SettingsError : public std::runtime_error {
public:
    explicit SettingsError(const QString& message, bool revoked = false)
        : std::runtime_error(message.toStdString()), revoked_(revoked)
    {
    }
    bool revoked() const { return revoked_; }
    QString text() const { return QString::fromUtf8(what()); }

private:
    bool revoked_;
};

// Reads the account's upload settings (an empty POST), or changes the given ones and returns the settings
// as they are afterwards. The answer is the service's JSON object, passed on whole. One attempt, 30 s.
// Throws SettingsError.
nlohmann::ordered_json upload_settings(const Record& record,
                                       const std::optional<QString>& domain = std::nullopt,
                                       const std::optional<int>& retention_days = std::nullopt);

// Readings of an answer with the service's defaults for absent members.
// The domains the account may choose from; only the current domain when the answer names none.
QStringList offered_domains(const nlohmann::ordered_json& answer);
int retention_min(const nlohmann::ordered_json& answer);
int retention_max(const nlohmann::ordered_json& answer);
bool premium(const nlohmann::ordered_json& answer);

// The service's reason for refusing a request: `error_description`, else `error`, else "HTTP {status}".
QString refusal_text(const nlohmann::ordered_json& body, long status);
// The JSON object of an answer with status 200; throws SettingsError for a body that is no JSON object
// ("Unerwartete Antwort vom Server (HTTP {status}).") and for any other status (refusal_text).
nlohmann::ordered_json answer_object(const http::Response& response);

} // namespace lumora::account
