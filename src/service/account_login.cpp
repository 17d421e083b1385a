// The two sign-in flows and the reading of token answers.
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "core/logger.h"
#include "service/account.h"
#include "service/answers.h"
#include "service/loopback_server.h"

namespace lumora::account {

namespace {

const Logger& logger()
{
    // A function-local static: the logger is created on first use and then shared by both flows.
    static const Logger instance = get_logger("account");
    return instance;
}

QString base64url(const QByteArray& bytes)
{
    // Uses "-" and "_" instead of "+" and "/", with no "=" padding. For example, 32 bytes give 43
    // characters and 24 bytes give 32.
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray random_bytes(int count)
{
    QByteArray bytes(count, '\0');
    // RAND_bytes returns 1 on success. Any other result throws, so callers never receive an
    // unfilled buffer.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        throw std::runtime_error("Zufallsquelle nicht verfügbar");
    return bytes;
}

nlohmann::json parse_json(const QByteArray& body, bool& ok)
{
    // Parses without exceptions. A malformed body yields a discarded value, and ok is set to
    // false.
    nlohmann::json value =
        nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    ok = !value.is_discarded();
    return value;
}

// A JSON member as text: strings as they are, anything else as its JSON form.
QString member_text(const nlohmann::json& value)
{
    // For example, the number 42 becomes "42", and an object becomes its JSON text.
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

QString text_member(const nlohmann::json& object, const char* name)
{
    const auto it = object.find(name);
    // A missing member and a JSON null both come back as an empty string.
    if (it == object.end() || it->is_null())
        return QString();
    return member_text(*it);
}

// What the loopback server received for one sign-in. The server thread fills `params` and then sets
// `done`; the flow reads `params` only after seeing `done`.
struct CallbackSlot {
    // Guards done and params across the loopback server's thread and the waiting flow.
    std::mutex mutex;
    std::condition_variable completed;
    bool done = false;
    std::map<std::string, std::string> params;
};

// The opening of the HTML page the loopback handler sends to the browser. The handler appends its
// message and "</p>".
const char* const PAGE_HEAD =
    "<!doctype html><meta charset=utf-8><title>Lumora Desktop</title><body style='font-family:sans-serif;"
    "background:#080a0c;color:#e6eef2;display:grid;place-items:center;height:90vh'><p>";

} // namespace

Pkce make_pkce()
{
    Pkce pkce;
    // 64 bytes encode to ceil(64 * 4 / 3) = 86 characters without padding, so left(86) keeps all
    // of them.
    pkce.verifier = base64url(random_bytes(64)).left(86);
    pkce.challenge = pkce_challenge(pkce.verifier);
    return pkce;
}

QString pkce_challenge(const QString& verifier)
{
    // The verifier is Base64url text, so its Latin-1 form gives the exact ASCII bytes to hash.
    const QByteArray ascii = verifier.toLatin1();
    QByteArray digest(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(ascii.constData()), static_cast<size_t>(ascii.size()),
           reinterpret_cast<unsigned char*>(digest.data()));
    return base64url(digest);
}

QString make_state()
{
    return base64url(random_bytes(24));
}

TokenResult browser_login(const ServiceAddress& server, const OpenUrl& open_url, const QString& name,
                          std::chrono::milliseconds timeout, const std::atomic<bool>* cancelled,
                          const http::Sleep& sleep)
{
    // Each call makes a fresh verifier and state. The state ties the callback to this sign-in, and
    // the verifier is sent only in the code exchange.
    const Pkce pkce = make_pkce();
    const QString state = make_state();

    CallbackSlot slot;
    std::map<std::string, std::string> params;
    QString redirect_uri;
    {
        LoopbackServer loopback(
            [&state](const LoopbackServer::Params& received) -> std::optional<std::string> {
                // Requests that lack this sign-in's state get no page: the handler returns none
                // for them.
                const auto given = received.find("state");
                if (given == received.end() || given->second != state.toStdString())
                    return std::nullopt;
                // The page's wording depends only on whether a code is present. Whether the
                // sign-in succeeded is decided later from params.
                const std::string message =
                    received.count("code") ? "Angemeldet. Du kannst dieses Fenster schließen."
                                           : "Anmeldung abgebrochen. Du kannst dieses Fenster schließen.";
                return PAGE_HEAD + message + "</p>";
            },
            // Called after the answer has been written: only then may the flow stop the server.
            [&slot](const LoopbackServer::Params& received) {
                {
                    std::lock_guard<std::mutex> lock(slot.mutex);
                    slot.params = received;
                    slot.done = true;
                }
                slot.completed.notify_all();
            });
        // The port is the one the loopback server is listening on. The same redirect_uri must be
        // sent again in the code exchange below.
        redirect_uri = QStringLiteral("http://127.0.0.1:%1/callback").arg(loopback.port());
        const QByteArray query = http::form_encode({
            {QStringLiteral("client_id"), QString::fromLatin1(CLIENT_ID)},
            {QStringLiteral("device_name"), name.isEmpty() ? device_name() : name},
            {QStringLiteral("redirect_uri"), redirect_uri},
            {QStringLiteral("state"), state},
            {QStringLiteral("code_challenge"), pkce.challenge},
            {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        });
        open_url(server.url(QStringLiteral("/connect?") + QString::fromLatin1(query)));

        const auto deadline = Clock::now() + timeout;
        std::unique_lock<std::mutex> lock(slot.mutex);
        // Waits in 200 ms slices so that cancellation and the deadline are checked while no
        // callback has arrived. With 300 s that is about 1500 checks. A throw leaves the block,
        // which releases the lock before the loopback server is destroyed.
        while (!slot.completed.wait_for(lock, std::chrono::milliseconds(200), [&] { return slot.done; })) {
            if (cancelled && cancelled->load())
                throw LoginError(QStringLiteral("Anmeldung abgebrochen."));
            if (Clock::now() > deadline)
                throw LoginError(
                    QStringLiteral("Keine Bestätigung im Browser erhalten. Bitte erneut versuchen."));
        }
        // Copies the parameters out under the lock, so the checks below never touch the slot.
        params = slot.params;
        lock.unlock();
        // The port is free again before the code is exchanged.
        loopback.stop();
    }

    const auto received = [&](const char* key) {
        const auto it = params.find(key);
        return it == params.end() ? QString() : QString::fromStdString(it->second);
    };
    // The state is checked again on the copy the flow acts on, so a missing or different state
    // ends the sign-in here.
    if (!params.count("state") || received("state") != state)
        throw LoginError(QStringLiteral("Die Antwort gehört nicht zu dieser Anmeldung."));
    const QString error = received("error");
    if (!error.isEmpty()) {
        // access_denied gets its own message. Any other error text is cleaned of control
        // characters before it is shown.
        if (error == QLatin1String("access_denied"))
            throw LoginError(QStringLiteral("Die Anmeldung wurde im Browser abgelehnt."));
        throw LoginError(QStringLiteral("Anmeldung fehlgeschlagen: %1").arg(answers::clean_text(error)));
    }
    // The code, the verifier and the same redirect_uri go to the token endpoint, with retries
    // through post_retry. token_result turns the answer into a result or throws LoginError.
    const http::Response response =
        http::post_retry(server.url(QStringLiteral("/api/client/token")),
                         {
                             {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                             {QStringLiteral("code"), received("code")},
                             {QStringLiteral("code_verifier"), pkce.verifier},
                             {QStringLiteral("redirect_uri"), redirect_uri},
                         },
                         QString(), sleep);
    return token_result(response, server);
}

TokenResult device_login(const ServiceAddress& server, const ShowCode& show_code, const QString& name,
                         const std::atomic<bool>* cancelled, const http::Sleep& sleep, const Now& now)
{
    const http::Response start =
        http::post_retry(server.url(QStringLiteral("/api/client/device")),
                         {
                             {QStringLiteral("client_id"), QString::fromLatin1(CLIENT_ID)},
                             {QStringLiteral("device_name"), name.isEmpty() ? device_name() : name},
                         },
                         QString(), sleep);
    // Any status other than 200 ends the flow before a code is shown.
    if (start.status != 200)
        throw LoginError(QStringLiteral("Server lehnt die Anmeldung ab (HTTP %1).").arg(start.status));
    const std::optional<answers::DeviceGrant> grant = answers::device_grant(start.body);
    if (!grant)
        throw LoginError(QStringLiteral("Unerwartete Antwort vom Server (HTTP %1).").arg(start.status));

    show_code(grant->user_code, grant->verification_uri);
    // Grows with each slow_down answer: for example, 5 s becomes 10 s after one.
    long long interval = grant->interval_s;
    // The expiry comes from the injected clock, so the deadline can be driven by the caller.
    const auto deadline = now() + std::chrono::seconds(grant->expires_s);
    const QString device_code = grant->device_code;

    const QString token_url = server.url(QStringLiteral("/api/client/token"));
    const http::Fields poll = {
        {QStringLiteral("grant_type"), QStringLiteral("urn:ietf:params:oauth:grant-type:device_code")},
        {QStringLiteral("device_code"), device_code},
    };
    // Each pass checks for cancellation, waits one interval, checks again, and then polls once.
    while (now() < deadline) {
        if (cancelled && cancelled->load())
            throw LoginError(QStringLiteral("Anmeldung abgebrochen."));
        sleep(static_cast<double>(interval));
        if (cancelled && cancelled->load()) // a cancel during the wait stops before the next poll
            throw LoginError(QStringLiteral("Anmeldung abgebrochen."));
        http::Response response;
        try {
            // A plain post, not post_retry. An unreachable server is logged and polled again after
            // the next wait, while any other transport error propagates.
            response = http::post(token_url, poll);
        } catch (const http::TransportError& error) {
            if (!error.unreachable())
                throw;
            logger().warning(QStringLiteral("Warten auf Freigabe: %1").arg(error.text()));
            continue;
        }
        // Statuses that http::is_transient accepts do not end the flow; the next pass polls again.
        if (http::is_transient(response.status)) {
            logger().warning(QStringLiteral("Warten auf Freigabe: HTTP %1").arg(response.status));
            continue;
        }
        if (response.status == 200)
            return token_result(response, server);
        QString error;
        // The error code is read only from a JSON body. Any other body leaves error empty and ends
        // in the expiry message.
        if (response.content_type().startsWith(QLatin1String("application/json"))) {
            bool ok = false;
            const nlohmann::json body = parse_json(response.body, ok);
            if (ok && body.is_object())
                error = text_member(body, "error");
        }
        // authorization_pending means the user has not confirmed yet, so polling continues at the
        // same interval.
        if (error == QLatin1String("authorization_pending"))
            continue;
        if (error == QLatin1String("slow_down")) {
            interval += 5;
            continue;
        }
        if (error == QLatin1String("access_denied"))
            throw LoginError(QStringLiteral("Die Anmeldung wurde abgelehnt."));
        // Every other answer, including an empty or unknown error, ends with the expiry message.
        throw LoginError(QStringLiteral("Der Code ist abgelaufen. Bitte erneut anmelden."));
    }
    // Reached when the clock passes the code's expiry without a 200 or a final error.
    throw LoginError(QStringLiteral("Der Code ist abgelaufen. Bitte erneut anmelden."));
}

} // namespace lumora::account
