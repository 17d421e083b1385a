#include "service/upload_settings.h"

namespace lumora::account {

namespace {

int integer_member(const nlohmann::ordered_json& answer, const char* name, int fallback)
{
    if (!answer.is_object())
        return fallback;
    const auto it = answer.find(name);
    if (it == answer.end() || !it->is_number_integer())
        return fallback;
    return it->get<int>();
}

QString text_member(const nlohmann::ordered_json& body, const char* name)
{
    const auto it = body.find(name);
    if (it == body.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

QString service_url(const Record& record, const QString& path)
{
    return strip_slashes(record.server) + path;
}

QString refusal_text(const nlohmann::ordered_json& body, long status)
{
    if (body.is_object()) {
        for (const char* name : {"error_description", "error"}) {
            const QString text = text_member(body, name);
            if (!text.isEmpty())
                return text;
        }
    }
    return QStringLiteral("HTTP %1").arg(status);
}

nlohmann::ordered_json answer_object(const http::Response& response)
{
    const QByteArray& bytes = response.body;
    nlohmann::ordered_json body =
        nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (body.is_discarded())
        throw SettingsError(QStringLiteral("Unerwartete Antwort vom Server (HTTP %1).").arg(response.status));
    if (response.status != 200)
        throw SettingsError(refusal_text(body, response.status));
    // JSON that is no object carries none of the members the callers read.
    if (!body.is_object())
        throw SettingsError(QStringLiteral("Unerwartete Antwort vom Server (HTTP %1).").arg(response.status));
    return body;
}

nlohmann::ordered_json upload_settings(const Record& record, const std::optional<QString>& domain,
                                       const std::optional<int>& retention_days)
{
    const std::optional<QString> token = load_token(record.token_ref);
    if (!token)
        throw SettingsError(QString::fromUtf8(NOT_SIGNED_IN), true);

    http::Fields fields;
    if (domain)
        fields.emplace_back(QStringLiteral("domain"), *domain);
    if (retention_days)
        fields.emplace_back(QStringLiteral("retention_days"), QString::number(*retention_days));

    http::Response response;
    try {
        response = http::post(service_url(record, QStringLiteral("/api/client/settings")), fields, *token);
    } catch (const http::TransportError& error) {
        throw SettingsError(QStringLiteral("Vistrel ist gerade nicht erreichbar: %1").arg(error.text()));
    }
    if (response.status == 401)
        throw SettingsError(QString::fromUtf8(SIGN_IN_EXPIRED), true);

    return answer_object(response);
}

QStringList offered_domains(const nlohmann::ordered_json& answer)
{
    QStringList domains;
    if (!answer.is_object())
        return domains;
    if (const auto it = answer.find("domains"); it != answer.end() && it->is_array()) {
        for (const auto& item : *it) {
            if (item.is_string())
                domains << QString::fromStdString(item.get<std::string>());
        }
    }
    if (domains.isEmpty()) {
        const QString current = text_member(answer, "domain");
        if (!current.isEmpty())
            domains << current;
    }
    return domains;
}

int retention_min(const nlohmann::ordered_json& answer)
{
    return integer_member(answer, "retention_min", DEFAULT_RETENTION_MIN);
}

int retention_max(const nlohmann::ordered_json& answer)
{
    return integer_member(answer, "retention_max", DEFAULT_RETENTION_MAX);
}

bool premium(const nlohmann::ordered_json& answer)
{
    if (!answer.is_object())
        return false;
    const auto it = answer.find("premium");
    return it != answer.end() && it->is_boolean() && it->get<bool>();
}

} // namespace lumora::account
