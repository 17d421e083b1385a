// The stand-in's shared state: options, tokens, journal, failure rules and the control routes.
#include "core.h"

#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

namespace standin {

// ---- options ----

std::optional<std::string> Options::get(const std::string& name) const
{
    // Every read takes the lock, because the option route can change values while other server
    // threads are reading them.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = values_.find(name);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

std::string Options::text(const std::string& name, const std::string& fallback) const
{
    return get(name).value_or(fallback);
}

bool Options::flag(const std::string& name) const
{
    const auto value = get(name);
    // Any present value other than "no", "false" or "0" counts as set, so an empty value reads as
    // true.
    return value && *value != "no" && *value != "false" && *value != "0";
}

long long Options::integer(const std::string& name, long long fallback) const
{
    const auto value = get(name);
    // Missing, empty or "none" values give the fallback. stoll reads a leading number, so "12abc"
    // gives 12; "abc" or an out-of-range value throws and also gives the fallback.
    if (!value || *value == "none" || value->empty())
        return fallback;
    try {
        return std::stoll(*value);
    } catch (const std::exception&) {
        return fallback;
    }
}

void Options::set(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    values_[name] = value;
}

void Options::unset(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    values_.erase(name);
}

// ---- tokens ----

std::string Tokens::issue(const std::string& account, const std::string& device)
{
    // 24 random bytes give 48 hex digits after the "vt_" prefix; the token is generated before the
    // lock is taken.
    std::string token = "vt_" + random_hex(24);
    std::lock_guard<std::mutex> lock(mutex_);
    tokens_[token] = TokenInfo{account, device};
    return token;
}

std::optional<TokenInfo> Tokens::find(const std::string& token) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = tokens_.find(token);
    if (it == tokens_.end())
        return std::nullopt;
    return it->second;
}

bool Tokens::revoke(const std::string& token)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // erase returns how many entries it removed, so revoking an unknown token returns false.
    return tokens_.erase(token) > 0;
}

nlohmann::json Tokens::list() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [token, info] : tokens_)
        list.push_back({{"token", token}, {"account", info.account}, {"device", info.device}});
    return list;
}

// ---- journal ----

namespace {

// Entries are appended in arrival order and referred to by index. After a clear, an old index may
// point past the end, which is why note and the logger check it against size().
std::mutex journal_mutex;
nlohmann::json journal = nlohmann::json::array();
// The journal entry of the request this server thread is handling.
thread_local long current_entry = -1;
// Entries whose request is still being answered; the journal route waits for them briefly, so a client
// that got its answer always finds its request complete.
std::atomic<int> open_entries{0};

// Built from option text. seconds is only used by slow rules, status and drop only by fail rules.
struct Rule {
    std::string path;    // "*" for every path
    int status = 0;      // --fail
    double seconds = 0;  // --slow
    // Counts down once per matching request; the rule is removed when the count reaches 0.
    long remaining = -1; // -1: always
    bool text_body = false;
    bool drop = false;       // "drop": no answer at all, the connection just ends
    std::string retry_after; // Retry-After header of the answer
    std::string error;
};

std::mutex rules_mutex;
std::vector<Rule> fail_rules;
std::vector<Rule> slow_rules;

bool matches(const Rule& rule, const std::string& path)
{
    return rule.path == "*" || rule.path == path;
}

// Takes the first rule for the path and counts it down.
std::optional<Rule> take_rule(std::vector<Rule>& rules, const std::string& path)
{
    // The first matching rule in insertion order wins, so a later rule for the same path only
    // applies once the earlier ones are used up.
    std::lock_guard<std::mutex> lock(rules_mutex);
    for (auto it = rules.begin(); it != rules.end(); ++it) {
        if (!matches(*it, path))
            continue;
        Rule rule = *it;
        // The copy returned is taken before the decrement. With "x2", the first take leaves 1 and
        // the second leaves 0 and erases the rule; -1 never counts down.
        if (it->remaining > 0 && --it->remaining == 0)
            rules.erase(it);
        return rule;
    }
    return std::nullopt;
}

// "PATH=VALUE[xCOUNT][,text][,error=CODE]"
std::optional<Rule> parse_rule(const std::string& text, bool slow, std::string& problem)
{
    // The path must be non-empty, so text starting with "=" is refused.
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        problem = "expected PATH=VALUE: " + text;
        return std::nullopt;
    }
    Rule rule;
    rule.path = text.substr(0, equals);
    std::string rest = text.substr(equals + 1);
    std::vector<std::string> parts;
    // Splits the text after "=" on commas; text without a comma gives a single part.
    for (std::size_t start = 0;;) {
        const auto comma = rest.find(',', start);
        parts.push_back(rest.substr(start, comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    std::string value = parts[0];
    // The count follows an "x": "/api/upload=503x2,text" gives status 503, remaining 2 and an HTML
    // body, and a slow "1.5x3" gives 1.5 s three times.
    const auto times = value.find('x');
    try {
        if (times != std::string::npos) {
            rule.remaining = std::stol(value.substr(times + 1));
            value = value.substr(0, times);
        }
        // stod and stoi read a leading number; input they cannot read throws and is reported as a
        // bad value.
        if (slow)
            rule.seconds = std::stod(value);
        else if (value == "drop")
            rule.drop = true;
        else
            rule.status = std::stoi(value);
    } catch (const std::exception&) {
        problem = "bad value in " + text;
        return std::nullopt;
    }
    // Any unknown extra part rejects the whole rule. Since parts are split on commas, a
    // retry-after value cannot itself contain a comma.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "text")
            rule.text_body = true;
        else if (parts[i].rfind("error=", 0) == 0)
            rule.error = parts[i].substr(6);
        else if (parts[i].rfind("retry-after=", 0) == 0)
            rule.retry_after = parts[i].substr(12);
        else {
            problem = "unknown rule part " + parts[i];
            return std::nullopt;
        }
    }
    return rule;
}

// A failure rule that met a request with a body: answered by the route once the body is read. A server that
// answers and closes the connection over an unread body makes the system reset it, and the client may
// lose the answer before reading it.
thread_local std::optional<Rule> deferred_failure;

// A body counts as present when Content-Length is non-zero or the encoding is chunked.
bool carries_body(const httplib::Request& request)
{
    const std::string length = request.get_header_value("Content-Length");
    return (!length.empty() && length != "0") || request.get_header_value("Transfer-Encoding") == "chunked";
}

void answer_failure(const Rule& fail, httplib::Response& response, Context& context)
{
    // The failure is noted in the request's journal entry before it is answered.
    context.note("failed_by_rule", true);
    if (fail.drop)
        return drop_answer(response);
    if (!fail.retry_after.empty())
        response.set_header("Retry-After", fail.retry_after);
    // The text variant sends a fixed HTML page with the rule's status. Otherwise the JSON error
    // code defaults to "http_" plus the status, so 503 gives "http_503".
    if (fail.text_body) {
        response.status = fail.status;
        response.set_content("<html><body>Wartungsarbeiten</body></html>", "text/html");
    } else {
        send_error(response, fail.status,
                   fail.error.empty() ? "http_" + std::to_string(fail.status) : fail.error);
    }
}

// Answers a failure rule deferred to the route; false when there is none.
bool answer_deferred(httplib::Response& response, Context& context)
{
    // The failure is consumed: it is reset before answering, so the next request handled on this
    // thread starts clean.
    if (!deferred_failure)
        return false;
    const Rule fail = *deferred_failure;
    deferred_failure.reset();
    answer_failure(fail, response, context);
    return true;
}

// Returns empty when the header is missing or does not start with "Bearer " (the match is
// case-sensitive).
std::string bearer(const httplib::Request& request)
{
    const std::string header = request.get_header_value("Authorization");
    if (header.rfind("Bearer ", 0) != 0)
        return {};
    return header.substr(7);
}

} // namespace

// "clear" empties only the list for the given kind; any kind other than "slow" is treated as fail.
bool add_rule(const std::string& kind, const std::string& text, std::string& problem)
{
    const bool slow = kind == "slow";
    if (text == "clear") {
        std::lock_guard<std::mutex> lock(rules_mutex);
        (slow ? slow_rules : fail_rules).clear();
        return true;
    }
    auto rule = parse_rule(text, slow, problem);
    if (!rule)
        return false;
    std::lock_guard<std::mutex> lock(rules_mutex);
    (slow ? slow_rules : fail_rules).push_back(*rule);
    return true;
}

void Context::note(const std::string& key, const nlohmann::json& value)
{
    std::lock_guard<std::mutex> lock(journal_mutex);
    // current_entry is -1 for control routes, so notes made while handling them are dropped.
    if (current_entry >= 0 && current_entry < static_cast<long>(journal.size()))
        journal[static_cast<std::size_t>(current_entry)][key] = value;
}

std::optional<TokenInfo> Context::require_token(const httplib::Request& request, httplib::Response& response)
{
    // Issued tokens always start with "vt_", so the empty bearer returned for a missing or
    // malformed header never matches. On success the token's info is returned for the caller to
    // use.
    const auto info = tokens.find(bearer(request));
    if (!info)
        send_error(response, 401, "invalid_token", "Unbekanntes oder widerrufenes Token.");
    return info;
}

// ---- helpers ----

void send_json(httplib::Response& response, int status, const nlohmann::json& body)
{
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& response, int status, const std::string& error,
                const std::string& description)
{
    nlohmann::json body = {{"error", error}};
    if (!description.empty())
        body["error_description"] = description;
    send_json(response, status, body);
}

void drop_answer(httplib::Response& response)
{
    // A body whose provider fails at once: the server gives up on the connection and closes it, so the
    // client sees the connection end without an answer it can use.
    response.set_chunked_content_provider("application/json",
                                          [](std::size_t, httplib::DataSink&) { return false; });
}

// Both quote characters are escaped, so the result can go inside single- or double-quoted
// attributes.
std::string html_escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string url_encode(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Iterating as unsigned char keeps bytes of 0x80 and above valid for isalnum and for the
    // shifts below.
    for (unsigned char c : text) {
        // Unreserved characters stay as they are; every other byte is percent-encoded in uppercase
        // hex, so the UTF-8 bytes of "ü" become "%C3%BC".
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void send_page(httplib::Response& response, const std::string& title, const std::string& body_html)
{
    response.status = 200;
    // The title is escaped in both places, but body_html goes in unchanged, so callers must escape
    // their own values.
    response.set_content("<!doctype html><html><head><meta charset=utf-8><title>" + html_escape(title) +
                             " – Vistrel (Stand-in)</title></head><body style='font-family:sans-serif'><h1>" +
                             html_escape(title) + "</h1>" + body_html + "</body></html>",
                         "text/html; charset=utf-8");
}

std::string random_hex(std::size_t bytes)
{
    std::vector<unsigned char> buffer(bytes);
    RAND_bytes(buffer.data(), static_cast<int>(buffer.size()));
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : buffer) {
        // Two hex digits per byte, so random_hex(16) gives 32 characters.
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string param(const httplib::Request& request, const char* name)
{
    // Of a repeated name the last value counts, as the program reads it.
    const auto count = request.get_param_value_count(name);
    // A missing parameter and an empty one both come back as an empty string.
    return count ? request.get_param_value(name, count - 1) : std::string();
}

// ---- features ----

namespace {
// A function-local static, so Feature objects constructed during static initialisation in other
// files can register whatever the initialisation order.
std::vector<const Feature*>& registry()
{
    static std::vector<const Feature*> list;
    return list;
}
} // namespace

Feature::Feature(const char* feature_name, std::vector<OptionSpec> feature_options, RouteSetup route_setup)
    : name(feature_name), options(std::move(feature_options)), setup(std::move(route_setup))
{
    // Stores this pointer, so every Feature must live as long as the registry, as the static auth
    // does.
    registry().push_back(this);
}

const std::vector<const Feature*>& features()
{
    return registry();
}

void post(httplib::Server& server, Context& context, const std::string& path,
          httplib::Server::Handler handler)
{
    server.Post(path, [&context, handler = std::move(handler)](const httplib::Request& request,
                                                               httplib::Response& response) {
        // For plain handlers the server has already read the body; a failure deferred on this
        // thread is answered in place of the handler.
        if (!answer_deferred(response, context))
            handler(request, response);
    });
}

void post(httplib::Server& server, Context& context, const std::string& path,
          httplib::Server::HandlerWithContentReader handler)
{
    server.Post(path, [&context, handler = std::move(handler)](const httplib::Request& request,
                                                               httplib::Response& response,
                                                               const httplib::ContentReader& reader) {
        // A content-reader handler only receives the body when it calls reader. To answer a
        // deferred failure, the body is first read and discarded, as multipart or raw data, and
        // then the failure is answered.
        if (!deferred_failure)
            return handler(request, response, reader);
        if (request.is_multipart_form_data())
            reader([](const httplib::MultipartFormData&) { return true; },
                   [](const char*, std::size_t) { return true; });
        else
            reader([](const char*, std::size_t) { return true; });
        answer_deferred(response, context);
    });
}

// ---- the server's shared handlers ----

void install_core(httplib::Server& server, Context& context, bool quiet)
{
    server.set_pre_routing_handler([&context](const httplib::Request& request, httplib::Response& response) {
        // Reset first, because thread_local values carry over between requests served on the same
        // thread.
        current_entry = -1;
        // Control routes are never journaled, slowed or failed.
        if (request.path.rfind("/_standin/", 0) == 0)
            return httplib::Server::HandlerResponse::Unhandled;
        nlohmann::json entry = {
            {"method", request.method},
            {"path", request.path},
            {"content_type", request.get_header_value("Content-Type")},
            {"user_agent", request.get_header_value("User-Agent")},
            {"authorization", request.get_header_value("Authorization")},
        };
        {
            std::lock_guard<std::mutex> lock(journal_mutex);
            journal.push_back(entry);
            current_entry = static_cast<long>(journal.size()) - 1;
        }
        // Counted as open until the logger completes the entry.
        ++open_entries;
        if (const auto slow = take_rule(slow_rules, request.path))
            std::this_thread::sleep_for(std::chrono::duration<double>(slow->seconds));
        // Clears anything left over from an earlier request on this thread.
        deferred_failure.reset();
        if (const auto fail = take_rule(fail_rules, request.path)) {
            // Requests with a body leave the failure to the route. Only routes registered through
            // post() check deferred_failure.
            if (carries_body(request)) {
                deferred_failure = *fail;
                return httplib::Server::HandlerResponse::Unhandled;
            }
            answer_failure(*fail, response, context);
            // Handled means the route's handler never runs; the failure already filled in the
            // response.
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Runs after the answer was sent, when the body has been read: completes the journal entry.
    server.set_logger([quiet](const httplib::Request& request, const httplib::Response& response) {
        // Control routes keep current_entry at -1, so they are not completed here and do not
        // change open_entries.
        if (current_entry >= 0) {
            nlohmann::json params = nlohmann::json::object();
            for (const auto& [name, value] : request.params)
                params[name] = value;
            std::lock_guard<std::mutex> lock(journal_mutex);
            if (current_entry < static_cast<long>(journal.size())) {
                auto& entry = journal[static_cast<std::size_t>(current_entry)];
                entry["params"] = params;
                entry["body_size"] = request.body.size();
                entry["status"] = response.status;
            }
            // Decremented even when the entry no longer exists, so clearing the journal cannot
            // leave the count stuck.
            --open_entries;
        }
        current_entry = -1;
        // Method, path and status only: queries, headers and bodies may hold codes and tokens.
        if (!quiet)
            std::cerr << request.method << ' ' << request.path << ' ' << response.status << std::endl;
    });

    // Control routes for tests.
    server.Get("/_standin/journal", [](const httplib::Request& request, httplib::Response& response) {
        const std::string path = param(request, "path");
        // Waits at most 200 × 10 ms = 2 s for open entries, then answers with whatever is complete
        // by then.
        for (int i = 0; i < 200 && open_entries.load() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        nlohmann::json list = nlohmann::json::array();
        {
            std::lock_guard<std::mutex> lock(journal_mutex);
            for (const auto& entry : journal) {
                // An empty path parameter returns every entry; otherwise the path must match
                // exactly.
                if (path.empty() || entry["path"] == path)
                    list.push_back(entry);
            }
        }
        send_json(response, 200, list);
    });
    server.Post("/_standin/journal/clear", [](const httplib::Request&, httplib::Response& response) {
        std::lock_guard<std::mutex> lock(journal_mutex);
        journal = nlohmann::json::array();
        send_json(response, 200, nlohmann::json::object());
    });
    server.Post("/_standin/option", [&context](const httplib::Request& request, httplib::Response& response) {
        const std::string name = param(request, "name");
        const std::string value = param(request, "value");
        std::string problem;
        // fail and slow add a rule (or clear the list). For any other name, an unset parameter
        // removes the option; otherwise it is set, even to an empty value.
        if (name == "fail" || name == "slow") {
            if (!add_rule(name, value, problem))
                return send_error(response, 400, "bad_option", problem);
        } else if (request.has_param("unset")) {
            context.options.unset(name);
        } else {
            context.options.set(name, value);
        }
        send_json(response, 200, nlohmann::json::object());
    });
    server.Get("/_standin/tokens", [&context](const httplib::Request&, httplib::Response& response) {
        send_json(response, 200, context.tokens.list());
    });
    server.Post("/_standin/tokens", [&context](const httplib::Request& request, httplib::Response& response) {
        const std::string account = param(request, "account");
        // Issues a token without any sign-in flow. The account defaults to the account option, and
        // the device to "test".
        const std::string token =
            context.tokens.issue(account.empty() ? context.options.text("account", "Jürgen") : account,
                                 param(request, "device").empty() ? "test" : param(request, "device"));
        send_json(response, 200, {{"access_token", token}});
    });
}

} // namespace standin
