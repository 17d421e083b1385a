// Readings of the upload-settings and preference answers: what the service sends, checked before use.
#include "core/json_text.h"
#include "service/answers.h"
#include "service/prefsync.h"
#include "service/upload_settings.h"

namespace lumora::account {

namespace {

// Gives the fallback when the answer is no object, the member is absent or it is not an integer:
// 30.0 or "30" yield the fallback.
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

QString refusal_text(const nlohmann::ordered_json& body, long status)
{
    if (body.is_object()) {
        // error_description is preferred; when it is absent or cleans to an empty text, error is
        // tried next.
        for (const char* name : {"error_description", "error"}) {
            // Shown to the user as it is: without the controls a hostile answer could carry.
            const QString text = answers::clean_text(text_member(body, name));
            if (!text.isEmpty())
                return text;
        }
    }
    // With no usable text, for example a 503 with an empty object, this gives "HTTP 503".
    return QStringLiteral("HTTP %1").arg(status);
}

nlohmann::ordered_json answer_object(const http::Response& response)
{
    const QByteArray& bytes = response.body;
    // Parsing without exceptions marks invalid JSON as discarded instead of throwing.
    nlohmann::ordered_json body =
        nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    // An unreadable body is reported whatever the status, so an HTML error page gives this text
    // rather than a refusal text.
    if (body.is_discarded())
        throw SettingsError(QStringLiteral("Unerwartete Antwort vom Server (HTTP %1).").arg(response.status));
    // A JSON refusal is not flagged as revoked; callers check 401 before they get here.
    if (response.status != 200)
        throw SettingsError(refusal_text(body, response.status));
    // JSON that is no object carries none of the members the callers read.
    if (!body.is_object())
        throw SettingsError(QStringLiteral("Unerwartete Antwort vom Server (HTTP %1).").arg(response.status));
    return body;
}

QStringList offered_domains(const nlohmann::ordered_json& answer)
{
    QStringList domains;
    if (!answer.is_object())
        return domains;
    if (const auto it = answer.find("domains"); it != answer.end() && it->is_array()) {
        // Array items that are not strings are skipped.
        for (const auto& item : *it) {
            if (item.is_string())
                domains << answers::clean_text(QString::fromStdString(item.get<std::string>()));
        }
    }
    // The single "domain" member is used only when the array is absent or gave no strings.
    if (domains.isEmpty()) {
        const QString current = answers::clean_text(text_member(answer, "domain"));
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
    // Only a JSON true counts; "true" or 1 give false.
    return it != answer.end() && it->is_boolean() && it->get<bool>();
}

} // namespace lumora::account

namespace lumora::prefsync {

Answer read_answer(const http::Response& response)
{
    Answer answer;
    const nlohmann::ordered_json body = account::answer_object(response);
    // A prefs member that is no object keeps the default empty object, so Answer.prefs is always
    // an object.
    if (const auto prefs = body.find("prefs"); prefs != body.end() && prefs->is_object())
        answer.prefs = *prefs;
    // Null or absent leaves the stamp empty; a non-string stamp is kept as its compact JSON text
    // (1700000000 gives "1700000000"), so decide can compare it as text.
    if (const auto stamp = body.find("updated_at"); stamp != body.end() && !stamp->is_null())
        answer.updated_at = QString::fromStdString(stamp->is_string() ? stamp->get<std::string>()
                                                                      : json_text::compact(*stamp));
    return answer;
}

} // namespace lumora::prefsync
