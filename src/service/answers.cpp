/*
 * Turns raw service answers into checked values: device grants, links from upload answers, upload
 * addresses and token answers. parse_json parses JSON without exceptions. text_member and
 * scalar_member read members as text. Numbers pass through positive_member and bounded_seconds so
 * they land within fixed bounds. Texts meant for the user go through clean_text, which drops what
 * is_control flags. token_result maps an HTTP status and body to a TokenResult or throws a
 * LoginError.
 */
#include "service/answers.h"

#include <QRegularExpression>
#include <QUrl>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "service/account.h"

namespace lumora::answers {

namespace {

// Passing false for exceptions makes a syntax error come back as a discarded value instead of
// throwing; ok reports this, and the returned value is then not usable.
nlohmann::json parse_json(const QByteArray& body, bool& ok)
{
    nlohmann::json value =
        nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    ok = !value.is_discarded();
    return value;
}

// A non-string member is not dropped: a number 123456 comes back as the text "123456" through
// dump(), and an object as its JSON text; only a missing or null member gives an empty text.
QString text_member(const nlohmann::json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return QString();
    return it->is_string() ? QString::fromStdString(it->get<std::string>())
                           : QString::fromStdString(it->dump());
}

// A member given as a number or as decimal text; nothing when absent, not a finite number or not positive.
std::optional<double> positive_member(const nlohmann::json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end())
        return std::nullopt;
    double value = 0;
    if (it->is_number()) {
        value = it->get<double>();
    } else if (it->is_string()) {
        bool ok = false;
        value = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // NaN and infinity are rejected here, so bounded_seconds only ever sees a positive finite
    // number or nothing.
    if (!std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

// A missing value gives fallback, and values at or above high give high. Otherwise the value is
// truncated toward zero and raised to low. With low 1 and high 60: 0.4 gives 1, 7.9 gives 7, and
// 120 gives 60.
long long bounded_seconds(const std::optional<double>& value, long long fallback, long long low,
                          long long high)
{
    if (!value)
        return fallback;
    // Compared as doubles first: 1e300 must not pass through an integer conversion.
    if (*value >= static_cast<double>(high))
        return high;
    return std::max(low, static_cast<long long>(*value));
}

} // namespace

bool is_control(QChar c)
{
    const ushort u = c.unicode();
    // The bidirectional embeddings, overrides and isolates reorder what follows them on screen.
    return u < 0x20 || (u >= 0x7f && u <= 0x9f) || (u >= 0x202a && u <= 0x202e) ||
           (u >= 0x2066 && u <= 0x2069);
}

bool has_control(const QString& text)
{
    return std::any_of(text.begin(), text.end(), is_control);
}

QString clean_text(const QString& text)
{
    // Returning the input as is when nothing needs removing skips building a copy in the common
    // case.
    if (!has_control(text))
        return text;
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        if (!is_control(c))
            clean.append(c);
    }
    return clean;
}

std::optional<DeviceGrant> device_grant(const QByteArray& body)
{
    bool ok = false;
    const nlohmann::json grant = parse_json(body, ok);
    if (!ok || !grant.is_object())
        return std::nullopt;
    DeviceGrant result;
    result.device_code = text_member(grant, "device_code");
    // Without a device code the grant cannot be polled, so the whole answer counts as absent; the
    // other members may still be empty.
    if (result.device_code.isEmpty())
        return std::nullopt;
    result.user_code = clean_text(text_member(grant, "user_code"));
    // The plain address is used only when the complete one is missing, null or empty.
    const QString complete = text_member(grant, "verification_uri_complete");
    result.verification_uri =
        clean_text(complete.isEmpty() ? text_member(grant, "verification_uri") : complete);
    // An interval of 0.5 is positive, truncates to 0 and is raised to MIN_INTERVAL_S; a missing
    // expiry gives DEFAULT_EXPIRES_S, and an expiry of 7200 is cut to MAX_EXPIRES_S.
    result.interval_s = bounded_seconds(positive_member(grant, "interval"), DEFAULT_INTERVAL_S,
                                        MIN_INTERVAL_S, MAX_INTERVAL_S);
    result.expires_s =
        bounded_seconds(positive_member(grant, "expires_in"), DEFAULT_EXPIRES_S, 1, MAX_EXPIRES_S);
    return result;
}

QString find_link(const QString& answer)
{
    // The character class stops a match at white space, quotes, angle brackets, braces, square
    // brackets, pipe, backslash, caret, backtick and C0 or C1 controls; being static, the
    // expression is compiled once.
    static const QRegularExpression link(
        QStringLiteral("https?://[^\\s<>\"'\\[\\]{}|\\\\^`\\x{0}-\\x{1f}\\x{7f}-\\x{9f}]+"),
        QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = link.match(answer);
    if (!match.hasMatch())
        return QString();
    // Ended by a control character that is no white space (an escape sequence, a bell, a backspace): the
    // service hides something there, so what it calls a link is none.
    const int end = match.capturedEnd(0);
    // end is one past the match; when the match runs to the end of the answer there is no
    // following character to check, and the link stands.
    if (end < answer.size() && is_control(answer.at(end)) && !answer.at(end).isSpace())
        return QString();
    return match.captured(0);
}

bool usable_link(const QString& link)
{
    // A plain space or a no-break space is not flagged by is_control, so white space gets its own
    // check.
    if (link.isEmpty() || has_control(link) ||
        std::any_of(link.begin(), link.end(), [](QChar c) { return c.isSpace(); }))
        return false;
    // StrictMode makes QUrl refuse malformed input instead of mending it, and a relative link has
    // no host, so both fail here.
    const QUrl url(link, QUrl::StrictMode);
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

bool upload_url_allowed(const QString& upload_url, const QString& server)
{
    if (has_control(upload_url))
        return false;
    const QUrl url(upload_url, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    // Compared lower-cased, so an upper-case "HTTPS" scheme is accepted too.
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    // Plain http is allowed only when the server address itself uses http; an https server with an
    // http upload address is refused.
    return scheme == QLatin1String("http") && QUrl(server).scheme().toLower() == QLatin1String("http");
}

} // namespace lumora::answers

namespace lumora::account {

namespace {

// A member of a token answer as text: a scalar as QVariant writes it (a number as digits, a boolean as
// "true"), nothing for null, arrays and objects.
QString scalar_member(const nlohmann::json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end())
        return QString();
    switch (it->type()) {
    case nlohmann::json::value_t::string: return QString::fromStdString(it->get<std::string>());
    case nlohmann::json::value_t::boolean: return QVariant(it->get<bool>()).toString();
    case nlohmann::json::value_t::number_integer:
        return QVariant::fromValue<qlonglong>(it->get<qint64>()).toString();
    case nlohmann::json::value_t::number_unsigned:
        return QVariant::fromValue<qulonglong>(it->get<quint64>()).toString();
    case nlohmann::json::value_t::number_float: return QVariant(it->get<double>()).toString();
    default: return QString();
    }
}

// Membership test against http::TRANSIENT_STATUS; any status not in that list falls through to the
// body checks.
bool transient(long status)
{
    return std::find(std::begin(http::TRANSIENT_STATUS), std::end(http::TRANSIENT_STATUS), status) !=
           std::end(http::TRANSIENT_STATUS);
}

} // namespace

TokenResult token_result(const http::Response& response, const ServiceAddress& server)
{
    const long status = response.status;
    // Transient statuses throw before the body is parsed, so an error page in any format gets the
    // retry message.
    if (transient(status))
        throw LoginError(
            QStringLiteral("Der Server ist gerade nicht erreichbar (HTTP %1). Bitte gleich nochmal "
                           "versuchen.")
                .arg(status));
    bool ok = false;
    nlohmann::json body = answers::parse_json(response.body, ok);
    // A body that is not JSON at all throws with the status, whatever that status is, including
    // 200.
    if (!ok)
        throw LoginError(QStringLiteral("Unerwartete Antwort vom Server (HTTP %1).").arg(status));
    // Any status other than 200, or a 200 without access_token, is a failure. For a body like
    // {"error":"access_denied"} the message carries that cleaned error text; otherwise it carries
    // the bare status number.
    if (status != 200 || !body.is_object() || !body.contains("access_token")) {
        const QString error = body.is_object() && body.contains("error") && !body["error"].is_null()
                                  ? answers::clean_text(answers::text_member(body, "error"))
                                  : QString::number(status);
        throw LoginError(QStringLiteral("Anmeldung fehlgeschlagen: %1").arg(error));
    }
    TokenResult result;
    // The token and the upload address are kept exactly as received; only the names that get shown
    // are cleaned.
    result.access_token = scalar_member(body, "access_token");
    // The names are shown on the terminal and in notifications.
    result.account = answers::clean_text(scalar_member(body, "account"));
    result.device = answers::clean_text(scalar_member(body, "device"));
    // The upload address is not checked here; upload_url_allowed is the test for whether it may
    // carry the token.
    result.upload_url = scalar_member(body, "upload_url");
    result.server = server;
    return result;
}

} // namespace lumora::account
