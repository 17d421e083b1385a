#include "service/answers.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "service/account.h"

namespace lumora::answers {

namespace {

nlohmann::json parse_json(const QByteArray& body, bool& ok)
{
    nlohmann::json value =
        nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    ok = !value.is_discarded();
    return value;
}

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
    if (!std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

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
    return u < 0x20 || (u >= 0x7f && u <= 0x9f);
}

bool has_control(const QString& text)
{
    return std::any_of(text.begin(), text.end(), is_control);
}

QString clean_text(const QString& text)
{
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
    if (result.device_code.isEmpty())
        return std::nullopt;
    result.user_code = clean_text(text_member(grant, "user_code"));
    const QString complete = text_member(grant, "verification_uri_complete");
    result.verification_uri =
        clean_text(complete.isEmpty() ? text_member(grant, "verification_uri") : complete);
    result.interval_s = bounded_seconds(positive_member(grant, "interval"), DEFAULT_INTERVAL_S,
                                        MIN_INTERVAL_S, MAX_INTERVAL_S);
    result.expires_s =
        bounded_seconds(positive_member(grant, "expires_in"), DEFAULT_EXPIRES_S, 1, MAX_EXPIRES_S);
    return result;
}

QString find_link(const QString& answer)
{
    static const QRegularExpression link(
        QStringLiteral("https?://[^\\s<>\"'\\[\\]{}|\\\\^`\\x{0}-\\x{1f}\\x{7f}-\\x{9f}]+"),
        QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = link.match(answer);
    if (!match.hasMatch())
        return QString();
    // Ended by a control character that is no white space (an escape sequence, a bell, a backspace): the
    // service hides something there, so what it calls a link is none.
    const int end = match.capturedEnd(0);
    if (end < answer.size() && is_control(answer.at(end)) && !answer.at(end).isSpace())
        return QString();
    return match.captured(0);
}

bool upload_url_allowed(const QString& upload_url, const QString& server)
{
    if (has_control(upload_url))
        return false;
    const QUrl url(upload_url, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && QUrl(server).scheme().toLower() == QLatin1String("http");
}

} // namespace lumora::answers

namespace lumora::account {

namespace {

QVariant to_variant(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::string: return QString::fromStdString(value.get<std::string>());
    case nlohmann::json::value_t::boolean: return value.get<bool>();
    case nlohmann::json::value_t::number_integer: return QVariant::fromValue<qlonglong>(value.get<qint64>());
    case nlohmann::json::value_t::number_unsigned:
        return QVariant::fromValue<qulonglong>(value.get<quint64>());
    case nlohmann::json::value_t::number_float: return value.get<double>();
    case nlohmann::json::value_t::array: {
        QVariantList list;
        for (const auto& item : value)
            list.append(to_variant(item));
        return list;
    }
    case nlohmann::json::value_t::object: {
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it)
            map.insert(QString::fromStdString(it.key()), to_variant(it.value()));
        return map;
    }
    default: return QVariant();
    }
}

bool transient(long status)
{
    return std::find(std::begin(http::TRANSIENT_STATUS), std::end(http::TRANSIENT_STATUS), status) !=
           std::end(http::TRANSIENT_STATUS);
}

} // namespace

TokenResult token_result(const http::Response& response, const QString& server)
{
    const long status = response.status;
    if (transient(status))
        throw LoginError(
            QStringLiteral("Der Server ist gerade nicht erreichbar (HTTP %1). Bitte gleich nochmal "
                           "versuchen.")
                .arg(status));
    bool ok = false;
    nlohmann::json body = answers::parse_json(response.body, ok);
    if (!ok)
        throw LoginError(QStringLiteral("Unerwartete Antwort vom Server (HTTP %1).").arg(status));
    if (status != 200 || !body.is_object() || !body.contains("access_token")) {
        const QString error = body.is_object() && body.contains("error") && !body["error"].is_null()
                                  ? answers::clean_text(answers::text_member(body, "error"))
                                  : QString::number(status);
        throw LoginError(QStringLiteral("Anmeldung fehlgeschlagen: %1").arg(error));
    }
    // The names are shown on the terminal and in notifications.
    for (const char* name : {"account", "device"}) {
        if (body.contains(name) && body[name].is_string())
            body[name] =
                answers::clean_text(QString::fromStdString(body[name].get<std::string>())).toStdString();
    }
    body["server"] = server.toStdString();
    return to_variant(body).toMap();
}

} // namespace lumora::account
