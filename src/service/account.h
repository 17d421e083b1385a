#pragma once

#include <QMetaType>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

#include "build_settings.h"
#include "service/account_record.h"
#include "service/http.h"
#include "service/service_address.h"

// Signing the device in to a Vistrel account (browser flow with PKCE and a loopback redirect, or a device
// code), keeping the device token in the credential store (or an owner-only file) and the account record
// in "account.json", and signing out again.
namespace lumora::account {

using http::LoginError;

inline constexpr const char* DEFAULT_SERVER = build::DEFAULT_SERVER;
inline constexpr const char* CLIENT_ID = "lumora-desktop";
inline constexpr const char* KEYRING_SERVICE = "Lumora Desktop";
inline constexpr int LOGIN_TIMEOUT_S = 300;
inline constexpr const char* TOKEN_FILE = "tokens.json";

// A successful answer of "/api/client/token": what signing in keeps.
struct TokenResult {
    QString access_token;
    QString account;       // free of control characters
    QString device;        // free of control characters
    QString upload_url;    // empty when the answer named none
    ServiceAddress server; // the address the flow used, never one named in the answer
};

// Choosing another server is allowed in pre-release builds ("-ptb" in the version) and development runs.
bool server_choice_allowed();
bool server_choice_allowed(const QString& version, bool packaged);
// The build's service address.
ServiceAddress default_server();
// The server every sign-in uses: the wanted one where a choice is allowed, else the build's.
ServiceAddress login_server(const QString& wanted);
ServiceAddress login_server(const QString& wanted, bool allowed);

// The host name (or "Mein Rechner"), at most 60 characters.
QString device_name();
QString device_name(const QString& host_name);

// URL-safe Base64 without "=" of random bytes from OpenSSL's generator.
struct Pkce {
    QString verifier;  // 64 random bytes, 86 characters
    QString challenge; // SHA-256 of the verifier, 43 characters
};
Pkce make_pkce();
QString pkce_challenge(const QString& verifier);
QString make_state(); // 24 random bytes, 32 characters

using OpenUrl = std::function<bool(const QString& url)>;
using ShowCode = std::function<void(const QString& user_code, const QString& url)>;
using Clock = std::chrono::steady_clock;
using Now = std::function<Clock::time_point()>;

// Turns the answer of "/api/client/token" into a token result, or throws LoginError.
TokenResult token_result(const http::Response& response, const ServiceAddress& server);

// The authorization-code flow: a loopback server on 127.0.0.1 for this one sign-in, open_url called once
// with the "/connect" address, then the code exchange. `sleep` waits between retries of the exchange.
TokenResult browser_login(const ServiceAddress& server, const OpenUrl& open_url, const QString& name = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(LOGIN_TIMEOUT_S),
                          const std::atomic<bool>* cancelled = nullptr,
                          const http::Sleep& sleep = http::real_sleep);

// The device-authorization flow: show_code called once with the user code and the address to visit, then
// polling. `sleep` waits between polls and retries; `now` is the clock of the code's expiry.
TokenResult device_login(const ServiceAddress& server, const ShowCode& show_code, const QString& name = {},
                         const std::atomic<bool>* cancelled = nullptr,
                         const http::Sleep& sleep = http::real_sleep, const Now& now = Clock::now);

// Asks the service to drop the token; false (and a warning in the log) when it did not confirm.
bool revoke(const ServiceAddress& server, const QString& token);

// The token store: the credential store unless LUMORA_TOKEN_STORE names something other than "keyring",
// with "tokens.json" in the data folder as the fallback.
void save_token(const QString& ref, const QString& token);
std::optional<QString> load_token(const QString& ref);
void delete_token(const QString& ref);

QString token_path();

// Signs out a previous device, stores the token and writes the account file.
Record sign_in(const TokenResult& result);
// Revokes and forgets the token and removes the account file; completes without network. False when the
// device is still connected at the service (no token to revoke, or the revoke failed).
bool sign_out();
// Revokes and deletes the tokens named by staged account records older than `age` that no record holds: a
// sign-in that was killed between storing its token and writing its record. Call before remove_stale_files.
void revoke_stray_tokens(std::chrono::seconds age = std::chrono::seconds(60));

} // namespace lumora::account

// Crosses from the sign-in thread to the window in a queued signal.
Q_DECLARE_METATYPE(lumora::account::TokenResult)
