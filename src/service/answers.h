#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <optional>

// Reading what the service answers. Everything here treats the answer as hostile: sizes are capped, numbers
// clamped, texts freed of control characters before anyone prints, copies, logs or shows them.
namespace lumora::answers {

// Largest answer body that is read into memory and parsed (the update manifest keeps its own cap).
inline constexpr std::size_t MAX_ANSWER_BYTES = 1024 * 1024;

// Device grants: polls never come faster than once a second; a missing, non-numeric or non-positive
// interval is the grant standard's default. The expiry is bounded both ways.
inline constexpr long long DEFAULT_INTERVAL_S = 5;
inline constexpr long long MIN_INTERVAL_S = 1;
inline constexpr long long MAX_INTERVAL_S = 60;
inline constexpr long long DEFAULT_EXPIRES_S = 600;
inline constexpr long long MAX_EXPIRES_S = 3600;

// True for C0 controls, DEL, C1 controls and the bidirectional embeddings, overrides and isolates
// (U+202A–U+202E, U+2066–U+2069): characters that steer a terminal or reorder text instead of showing.
bool is_control(QChar c);
bool has_control(const QString& text);
// The text with every control character removed.
QString clean_text(const QString& text);

struct DeviceGrant {
    QString device_code;
    QString user_code;
    QString verification_uri; // verification_uri_complete when given, else verification_uri
    long long interval_s = DEFAULT_INTERVAL_S;
    long long expires_s = DEFAULT_EXPIRES_S;
};
// The answer of "/api/client/device"; nothing when it is not a JSON object with a device code.
std::optional<DeviceGrant> device_grant(const QByteArray& body);

// The first "http://" or "https://" address in an upload answer, up to white space or a character that
// cannot stand in an address; empty when there is none or when a control character other than white space
// ends it (an escape sequence or backspaces there would show another text than the one copied).
QString find_link(const QString& answer);

// A link fit to be shown, copied and opened: an absolute http or https address with a host, without
// control characters or white space.
bool usable_link(const QString& link);

// An upload address from a token answer may carry the bearer token: https only, unless the service itself
// is reached over plain http (a local stand-in).
bool upload_url_allowed(const QString& upload_url, const QString& server);

} // namespace lumora::answers
