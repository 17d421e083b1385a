// The two sign-in flows and the reading of token answers.
#include <httplib.h>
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

namespace lumora::account {

namespace {

const Logger& logger()
{
    static const Logger instance = get_logger("account");
    return instance;
}

QString base64url(const QByteArray& bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray random_bytes(int count)
{
    QByteArray bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        throw std::runtime_error("Zufallsquelle nicht verfügbar");
    return bytes;
}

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

nlohmann::json parse_json(const QByteArray& body, bool& ok)
{
    nlohmann::json value =
        nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    ok = !value.is_discarded();
    return value;
}

// A JSON member as text: strings as they are, anything else as its JSON form.
QString member_text(const nlohmann::json& value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

// The integer value of a member given as a number or as decimal text, or the fallback.
long long integer_member(const nlohmann::json& object, const char* name, long long fallback)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return fallback;
    if (it->is_number())
        return it->get<long long>();
    if (it->is_string()) {
        bool ok = false;
        const long long value = QString::fromStdString(it->get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            return value;
    }
    return fallback;
}

QString text_member(const nlohmann::json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return QString();
    return member_text(*it);
}

// What the loopback server received for one sign-in. The server thread fills `params` and then sets
// `done`; the flow reads `params` only after seeing `done`.
struct CallbackSlot {
    std::mutex mutex;
    std::condition_variable completed;
    bool done = false;
    std::map<std::string, std::string> params;
};

const char* const PAGE_HEAD =
    "<!doctype html><meta charset=utf-8><title>Lumora Desktop</title><body style='font-family:sans-serif;"
    "background:#080a0c;color:#e6eef2;display:grid;place-items:center;height:90vh'><p>";

// The loopback server of one browser sign-in: 127.0.0.1 only, a port chosen by the system, served by one
// background thread, stopped (socket closed) when the object goes.
class LoopbackServer {
public:
    explicit LoopbackServer(CallbackSlot& slot)
    {
        // One request per connection and short idle limits, so stopping never waits on an idle browser
        // connection.
        server_.set_keep_alive_max_count(1);
        server_.set_keep_alive_timeout(1);
        server_.set_read_timeout(5);
        server_.new_task_queue = [] { return new httplib::ThreadPool(4); };
        server_.Get("/callback", [&slot](const httplib::Request& request, httplib::Response& response) {
            std::map<std::string, std::string> params;
            // Of a repeated name the last value counts; pairs with an empty value are dropped.
            for (const auto& [name, value] : request.params) {
                if (value.empty())
                    continue;
                params[name] = value;
            }
            const bool has_code = params.count("code") > 0;
            const std::string message = has_code
                                            ? "Angemeldet. Du kannst dieses Fenster schließen."
                                            : "Anmeldung abgebrochen. Du kannst dieses Fenster schließen.";
            response.status = 200;
            response.set_content(PAGE_HEAD + message + "</p>", "text/html; charset=utf-8");
            std::lock_guard<std::mutex> lock(slot.mutex);
            slot.params = std::move(params);
        });
        // Called after the answer has been written: only then may the flow stop the server.
        server_.set_logger([&slot](const httplib::Request& request, const httplib::Response&) {
            if (request.path != "/callback")
                return;
            {
                std::lock_guard<std::mutex> lock(slot.mutex);
                slot.done = true;
            }
            slot.completed.notify_all();
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            throw std::system_error(errno, std::generic_category(),
                                    "Lokaler Anmeldeserver kann nicht starten");
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            listen_returned_ = true;
        });
        // stop() only reaches a server that is already listening.
        while (!server_.is_running() && !listen_returned_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~LoopbackServer() { stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }

    void stop()
    {
        if (!thread_.joinable())
            return;
        server_.stop();
        thread_.join();
    }

private:
    httplib::Server server_;
    std::atomic<bool> listen_returned_{false};
    std::thread thread_;
    int port_ = 0;
};

} // namespace

Pkce make_pkce()
{
    Pkce pkce;
    pkce.verifier = base64url(random_bytes(64)).left(86);
    pkce.challenge = pkce_challenge(pkce.verifier);
    return pkce;
}

QString pkce_challenge(const QString& verifier)
{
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

TokenResult token_result(const http::Response& response, const QString& server)
{
    const long status = response.status;
    if (http::is_transient(status))
        throw LoginError(
            QStringLiteral("Der Server ist gerade nicht erreichbar (HTTP %1). Bitte gleich nochmal "
                           "versuchen.")
                .arg(status));
    bool ok = false;
    nlohmann::json body = parse_json(response.body, ok);
    if (!ok)
        throw LoginError(QStringLiteral("Unerwartete Antwort vom Server (HTTP %1).").arg(status));
    if (status != 200 || !body.is_object() || !body.contains("access_token")) {
        const QString error = body.is_object() && body.contains("error") && !body["error"].is_null()
                                  ? member_text(body["error"])
                                  : QString::number(status);
        throw LoginError(QStringLiteral("Anmeldung fehlgeschlagen: %1").arg(error));
    }
    body["server"] = server.toStdString();
    return to_variant(body).toMap();
}

TokenResult browser_login(const QString& server_address, const OpenUrl& open_url, const QString& name,
                          std::chrono::milliseconds timeout, const std::atomic<bool>* cancelled,
                          const http::Sleep& sleep)
{
    const QString server = strip_slashes(server_address);
    const Pkce pkce = make_pkce();
    const QString state = make_state();

    CallbackSlot slot;
    std::map<std::string, std::string> params;
    QString redirect_uri;
    {
        LoopbackServer loopback(slot);
        redirect_uri = QStringLiteral("http://127.0.0.1:%1/callback").arg(loopback.port());
        const QByteArray query = http::form_encode({
            {QStringLiteral("client_id"), QString::fromLatin1(CLIENT_ID)},
            {QStringLiteral("device_name"), name.isEmpty() ? device_name() : name},
            {QStringLiteral("redirect_uri"), redirect_uri},
            {QStringLiteral("state"), state},
            {QStringLiteral("code_challenge"), pkce.challenge},
            {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        });
        open_url(server + QStringLiteral("/connect?") + QString::fromLatin1(query));

        const auto deadline = Clock::now() + timeout;
        std::unique_lock<std::mutex> lock(slot.mutex);
        while (!slot.completed.wait_for(lock, std::chrono::milliseconds(200), [&] { return slot.done; })) {
            if (cancelled && cancelled->load())
                throw LoginError(QStringLiteral("Anmeldung abgebrochen."));
            if (Clock::now() > deadline)
                throw LoginError(
                    QStringLiteral("Keine Bestätigung im Browser erhalten. Bitte erneut versuchen."));
        }
        params = slot.params;
        lock.unlock();
        // The port is free again before the code is exchanged.
        loopback.stop();
    }

    const auto received = [&](const char* key) {
        const auto it = params.find(key);
        return it == params.end() ? QString() : QString::fromStdString(it->second);
    };
    if (!params.count("state") || received("state") != state)
        throw LoginError(QStringLiteral("Die Antwort gehört nicht zu dieser Anmeldung."));
    const QString error = received("error");
    if (!error.isEmpty()) {
        if (error == QLatin1String("access_denied"))
            throw LoginError(QStringLiteral("Die Anmeldung wurde im Browser abgelehnt."));
        throw LoginError(QStringLiteral("Anmeldung fehlgeschlagen: %1").arg(error));
    }
    const http::Response response =
        http::post_retry(server + QStringLiteral("/api/client/token"),
                         {
                             {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                             {QStringLiteral("code"), received("code")},
                             {QStringLiteral("code_verifier"), pkce.verifier},
                             {QStringLiteral("redirect_uri"), redirect_uri},
                         },
                         QString(), sleep);
    return token_result(response, server);
}

TokenResult device_login(const QString& server_address, const ShowCode& show_code, const QString& name,
                         const std::atomic<bool>* cancelled, const http::Sleep& sleep, const Now& now)
{
    const QString server = strip_slashes(server_address);
    const http::Response start =
        http::post_retry(server + QStringLiteral("/api/client/device"),
                         {
                             {QStringLiteral("client_id"), QString::fromLatin1(CLIENT_ID)},
                             {QStringLiteral("device_name"), name.isEmpty() ? device_name() : name},
                         },
                         QString(), sleep);
    if (start.status != 200)
        throw LoginError(QStringLiteral("Server lehnt die Anmeldung ab (HTTP %1).").arg(start.status));
    bool ok = false;
    const nlohmann::json grant = parse_json(start.body, ok);
    const QString device_code = ok && grant.is_object() ? text_member(grant, "device_code") : QString();
    if (device_code.isEmpty())
        throw LoginError(QStringLiteral("Unerwartete Antwort vom Server (HTTP %1).").arg(start.status));

    const QString complete = text_member(grant, "verification_uri_complete");
    show_code(text_member(grant, "user_code"),
              complete.isEmpty() ? text_member(grant, "verification_uri") : complete);
    long long interval = integer_member(grant, "interval", 5);
    const auto deadline = now() + std::chrono::seconds(integer_member(grant, "expires_in", 600));

    const QString token_url = server + QStringLiteral("/api/client/token");
    const http::Fields poll = {
        {QStringLiteral("grant_type"), QStringLiteral("urn:ietf:params:oauth:grant-type:device_code")},
        {QStringLiteral("device_code"), device_code},
    };
    while (now() < deadline) {
        if (cancelled && cancelled->load())
            throw LoginError(QStringLiteral("Anmeldung abgebrochen."));
        sleep(static_cast<double>(interval));
        if (cancelled && cancelled->load()) // a cancel during the wait stops before the next poll
            throw LoginError(QStringLiteral("Anmeldung abgebrochen."));
        http::Response response;
        try {
            response = http::post(token_url, poll);
        } catch (const http::TransportError& error) {
            if (!error.unreachable())
                throw;
            logger().warning(QStringLiteral("Warten auf Freigabe: %1").arg(error.text()));
            continue;
        }
        if (http::is_transient(response.status)) {
            logger().warning(QStringLiteral("Warten auf Freigabe: HTTP %1").arg(response.status));
            continue;
        }
        if (response.status == 200)
            return token_result(response, server);
        QString error;
        if (response.content_type().startsWith(QLatin1String("application/json"))) {
            const nlohmann::json body = parse_json(response.body, ok);
            if (ok && body.is_object())
                error = text_member(body, "error");
        }
        if (error == QLatin1String("authorization_pending"))
            continue;
        if (error == QLatin1String("slow_down")) {
            interval += 5;
            continue;
        }
        if (error == QLatin1String("access_denied"))
            throw LoginError(QStringLiteral("Die Anmeldung wurde abgelehnt."));
        throw LoginError(QStringLiteral("Der Code ist abgelaufen. Bitte erneut anmelden."));
    }
    throw LoginError(QStringLiteral("Der Code ist abgelaufen. Bitte erneut anmelden."));
}

} // namespace lumora::account
