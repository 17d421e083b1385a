/*
 * Posts to the account's settings endpoint with only the fields given, so a call with neither
 * reads; every failure leaves as SettingsError.
 */
#include "service/upload_settings.h"

namespace lumora::account {

nlohmann::ordered_json upload_settings(const Record& record, const std::optional<QString>& domain,
                                       const std::optional<int>& retention_days)
{
    // Without a token nothing is sent, and the error is flagged as revoked.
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
        response = http::post(record.server.url(QStringLiteral("/api/client/settings")), fields, *token);
    } catch (const http::TransportError& error) {
        throw SettingsError(QStringLiteral("Vistrel ist gerade nicht erreichbar: %1").arg(error.text()));
    }
    // 401 is checked first because answer_object would report it without the revoked flag.
    if (response.status == 401)
        throw SettingsError(QString::fromUtf8(SIGN_IN_EXPIRED), true);

    return answer_object(response);
}

} // namespace lumora::account
