#pragma once

// The local stand-in of the Vistrel service and the update server, for development and tests.
//
// The core (core.cpp, main.cpp) owns the options, the accounts and tokens, the journal of requests, the
// failure rules (--fail, --slow), TLS and the control routes under "/_standin/". Each feature lives in its
// own file and registers its routes and options with one static `Feature` object:
//
//     static const standin::Feature upload{"upload", {{"no-link", nullptr, "answer uploads without a link"}},
//                                          [](httplib::Server& server, standin::Context& context) { … }};
//
// Handlers read options at request time (context.options), so tests can change them while the stand-in
// runs (POST /_standin/option).

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// Options given on the command line as "--name value" (or "--name" for a flag), changeable at run time.
class Options {
public:
    std::optional<std::string> get(const std::string& name) const;
    std::string text(const std::string& name, const std::string& fallback = {}) const;
    bool flag(const std::string& name) const;
    // The option's integer value, the fallback when unset; "none" counts as unset.
    long long integer(const std::string& name, long long fallback) const;
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

struct TokenInfo {
    std::string account;
    std::string device;
};

// Accounts and device tokens of the stand-in.
class Tokens {
public:
    // A new device token for the account.
    std::string issue(const std::string& account, const std::string& device);
    std::optional<TokenInfo> find(const std::string& token) const;
    bool revoke(const std::string& token);
    nlohmann::json list() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, TokenInfo> tokens_;
};

struct Context {
    Options options;
    Tokens tokens;
    std::string base_url; // "http://127.0.0.1:{port}" or https, known once the port is bound

    // The bearer token's account; answers 401 with a JSON error and gives nothing when there is none.
    std::optional<TokenInfo> require_token(const httplib::Request& request, httplib::Response& response);
    // Adds a member to the journal entry of the request being handled (for what tests should see).
    void note(const std::string& key, const nlohmann::json& value);
};

// A POST route. Its failure rules answer once the request's body has been read, as a real server's
// errors reach the client whole.
void post(httplib::Server& server, Context& context, const std::string& path,
          httplib::Server::Handler handler);
void post(httplib::Server& server, Context& context, const std::string& path,
          httplib::Server::HandlerWithContentReader handler);

// Helpers for answers.
void send_json(httplib::Response& response, int status, const nlohmann::json& body);
void send_error(httplib::Response& response, int status, const std::string& error,
                const std::string& description = {});
void send_page(httplib::Response& response, const std::string& title, const std::string& body_html);
// Ends the connection without a usable answer (a lost answer or a reset, as the client sees it).
void drop_answer(httplib::Response& response);
std::string html_escape(const std::string& text);
std::string url_encode(const std::string& text);
// Random lower-case hex digits.
std::string random_hex(std::size_t bytes);
// The parameter (query or form field), empty when absent.
std::string param(const httplib::Request& request, const char* name);

struct OptionSpec {
    const char* name;
    const char* value; // name of the value in the help text; nullptr for a flag
    const char* help;
};

using RouteSetup = std::function<void(httplib::Server& server, Context& context)>;

// A feature of the stand-in: its options and the routes it adds.
struct Feature {
    Feature(const char* name, std::vector<OptionSpec> options, RouteSetup setup);
    const char* name;
    std::vector<OptionSpec> options;
    RouteSetup setup;
};
const std::vector<const Feature*>& features();

} // namespace standin
