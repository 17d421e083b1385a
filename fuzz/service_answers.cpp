// Arbitrary answers of the service into everything that reads them: the token answer, the device grant,
// the upload answer's link rule, the upload address rule, the upload-settings and preference answers.
//
// Input: one selector byte (the HTTP status and which server address the rules compare with), then the
// answer's body. Checks beyond "no crash": no text that reaches the user keeps a control character, a
// device grant's numbers stay in their bounds, and a link found is an http(s) address without controls.
#include <cstdint>
#include <cstdlib>

#include "service/account.h"
#include "service/answers.h"
#include "service/prefsync.h"
#include "service/upload_settings.h"

using namespace lumora;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void require_clean(const QString& text)
{
    require(!answers::has_control(text));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const long statuses[] = {200, 200, 200, 200, 201, 400, 401, 404, 500, 503};
    http::Response response;
    response.status = statuses[data[0] % 10];
    response.body = QByteArray(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const QString server =
        data[0] & 0x80 ? QStringLiteral("http://127.0.0.1:8765") : QStringLiteral("https://vistrel.example");

    try {
        const account::TokenResult result = account::token_result(response, ServiceAddress(server));
        require(result.server.text() == server);
        require_clean(result.account);
        require_clean(result.device);
        answers::upload_url_allowed(result.upload_url, server);
    } catch (const account::LoginError& error) {
        require_clean(error.text());
    }

    if (const auto grant = answers::device_grant(response.body)) {
        require(!grant->device_code.isEmpty());
        require(grant->interval_s >= answers::MIN_INTERVAL_S && grant->interval_s <= answers::MAX_INTERVAL_S);
        require(grant->expires_s >= 1 && grant->expires_s <= answers::MAX_EXPIRES_S);
        require_clean(grant->user_code);
        require_clean(grant->verification_uri);
    }

    const QString text = response.text();
    const QString link = answers::find_link(text);
    if (!link.isEmpty()) {
        require(link.startsWith(QLatin1String("http://")) || link.startsWith(QLatin1String("https://")));
        require_clean(link);
    }
    answers::upload_url_allowed(text, server);
    require_clean(answers::clean_text(text));

    try {
        const nlohmann::ordered_json settings = account::answer_object(response);
        for (const QString& domain : account::offered_domains(settings))
            require_clean(domain);
        account::retention_min(settings);
        account::retention_max(settings);
        account::premium(settings);
    } catch (const account::SettingsError& error) {
        require_clean(error.text());
    }
    try {
        prefsync::read_answer(response);
    } catch (const account::SettingsError&) {
    }
    return 0;
}
