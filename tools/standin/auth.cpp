// Sign-in: the "/connect" page (authorization code with PKCE), the device grant with its verification page,
// the token grants, revoke, and the gallery page.
#include <openssl/sha.h>

#include <chrono>

#include "standin.h"

namespace standin {

namespace {

using Clock = std::chrono::steady_clock;

// Encodes as base64url without padding. Each full 3-byte group gives 4 characters, a 1-byte tail
// gives 2 and a 2-byte tail gives 3, with no "=". A 32-byte SHA-256 digest is 10 groups plus a
// 2-byte tail, so it becomes 43 characters.
std::string base64url(const unsigned char* data, std::size_t size)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Writing the test as i + 2 < size avoids unsigned wrap-around, so inputs shorter than 3 bytes
    // skip the loop entirely.
    for (; i + 2 < size; i += 3) {
        // The bytes are promoted to int before shifting, so v holds 24 bits, and each 6-bit slice
        // indexes the 64-character alphabet.
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // After the loop, size - i is 0, 1 or 2; a remainder of 0 adds nothing.
    if (size - i == 1) {
        const unsigned v = data[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (size - i == 2) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

// Applies the PKCE S256 transform: base64url of the SHA-256 of the verifier's bytes. The token
// route compares the result as a string with the challenge stored at /connect.
std::string s256(const std::string& verifier)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(digest, sizeof digest);
}

// Loopback redirect addresses only, as a native client's must be.
bool loopback_redirect(const std::string& uri)
{
    // rfind at position 0 only tests the prefix. The port colon is part of each prefix, so a
    // loopback address without an explicit port, or any https address, is refused.
    return uri.rfind("http://127.0.0.1:", 0) == 0 || uri.rfind("http://localhost:", 0) == 0 ||
           uri.rfind("http://[::1]:", 0) == 0;
}

// Kept from /connect until /connect/decide under a random request id, and erased there whichever
// way the user decides.
struct Authorization { // a /connect request waiting for the user's decision
    std::string redirect_uri;
    std::string state;
    std::string challenge;
    std::string device_name;
};

// Copies the request's fields so the token exchange can check redirect_uri and the verifier
// without the request itself.
struct Code { // an issued authorization code
    std::string redirect_uri;
    std::string challenge;
    std::string device_name;
};

// Used is set once tokens have been issued, so any later poll gets invalid_grant.
enum class DeviceState { Pending, Approved, Denied, Used };

struct DeviceGrant {
    std::string user_code;
    std::string device_name;
    Clock::time_point expires;
    DeviceState state = DeviceState::Pending;
    // Counts every poll that passed the expiry check, including those answered with slow_down.
    long polls = 0;
};

// One mutex guards all three maps. Authorizations and codes are erased when used; device grants
// stay in the map and are judged by their state and expiry.
struct AuthState {
    std::mutex mutex;
    std::map<std::string, Authorization> authorizations; // by request id
    std::map<std::string, Code> codes;
    std::map<std::string, DeviceGrant> devices; // by device code
};

std::string redirect_target(const Authorization& request, const std::string& code, const std::string& error)
{
    std::string target =
        request.redirect_uri + (request.redirect_uri.find('?') == std::string::npos ? "?" : "&");
    // An empty code means an error redirect. state is echoed back only when the request carried
    // one.
    target += code.empty() ? "error=" + url_encode(error) : "code=" + url_encode(code);
    if (!request.state.empty())
        target += "&state=" + url_encode(request.state);
    return target;
}

std::string user_code()
{
    static const char* letters = "BCDFGHJKLMNPQRSTVWXZ";
    // Eight random bytes give 16 hex digits. Each pair parses to 0–255, and taking it mod 20 picks
    // one of the 20 letters. A dash goes before the fifth letter, so the result is 9 characters in
    // the form XXXX-XXXX.
    const std::string hex = random_hex(8);
    std::string code;
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == 4)
            code += '-';
        code += letters[std::stoi(hex.substr(i * 2, 2), nullptr, 16) % 20];
    }
    return code;
}

// Issues a fresh token on every call and falls back to a default device name when the given one is
// empty. upload_url is added unless no-upload-url is set, and defaults to base_url +
// "/api/upload".
nlohmann::json token_answer(Context& context, const std::string& device_name)
{
    const std::string account = context.options.text("account", "Jürgen");
    const std::string device = device_name.empty() ? "Gerät" : device_name;
    nlohmann::json answer = {{"access_token", context.tokens.issue(account, device)},
                             {"token_type", "bearer"},
                             {"account", account},
                             {"device", device}};
    if (!context.options.flag("no-upload-url"))
        answer["upload_url"] = context.options.text("upload-url", context.base_url + "/api/upload");
    return answer;
}

// Decides a device grant at a poll; an option may approve it after a number of polls.
void poll_device(Context& context, AuthState& state, const std::string& device_code,
                 httplib::Response& response)
{
    // A unique_lock, so the lock can be released before the token answer is built.
    std::unique_lock<std::mutex> lock(state.mutex);
    const auto it = state.devices.find(device_code);
    if (it == state.devices.end())
        return send_error(response, 400, "invalid_grant");
    DeviceGrant& grant = it->second;
    // A grant that already produced tokens cannot produce a second set.
    if (grant.state == DeviceState::Used)
        return send_error(response, 400, "invalid_grant");
    // Expiry is checked before the poll is counted, so polls after expiry do not raise the count.
    if (Clock::now() > grant.expires)
        return send_error(response, 400, "expired_token");
    // The count includes this poll. With slow-down set to 2, polls 1 and 2 get slow_down and poll
    // 3 goes on to the checks below.
    ++grant.polls;
    if (grant.state == DeviceState::Pending) {
        // Only pending grants are decided here; one already approved or denied on the verification
        // page keeps that decision. deny-device comes first, then slow-down, then approve-after.
        // With approve-after 0, poll 1 approves (1 > 0); with 2, poll 3 approves; the default of
        // -1 never approves. With slow-down 1 and approve-after 0, poll 1 gets slow_down and poll
        // 2 approves.
        if (context.options.flag("deny-device"))
            grant.state = DeviceState::Denied;
        else if (grant.polls <= context.options.integer("slow-down", 0))
            return send_error(response, 400, "slow_down");
        else if (grant.polls > context.options.integer("approve-after", -1) &&
                 context.options.integer("approve-after", -1) >= 0)
            grant.state = DeviceState::Approved;
    }
    if (grant.state == DeviceState::Denied)
        return send_error(response, 400, "access_denied");
    if (grant.state == DeviceState::Pending)
        return send_error(response, 400, "authorization_pending");
    // Marked Used while still locked, so two concurrent polls cannot both get tokens.
    grant.state = DeviceState::Used;
    const std::string name = grant.device_name;
    // The lock is released before token_answer, which reads options and issues a token under their
    // own locks.
    lock.unlock();
    send_json(response, 200, token_answer(context, name));
}

void setup(httplib::Server& server, Context& context)
{
    // Each route lambda holds a copy of the shared_ptr, which keeps the state alive as long as the
    // handlers exist. context is captured by reference, so it must outlive the server.
    auto state = std::make_shared<AuthState>();

    server.Get("/", [&context](const httplib::Request&, httplib::Response& response) {
        send_page(response, "Vistrel",
                  "<p>Lokaler Stand-in des Vistrel-Dienstes.</p><p><a href='/gallery'>Galerie</a></p><p>" +
                      html_escape(context.base_url) + "</p>");
    });
    server.Get("/gallery", [](const httplib::Request&, httplib::Response& response) {
        send_page(response, "Galerie", "<p>Deine Uploads erscheinen hier.</p>");
    });

    server.Get("/connect", [&context, state](const httplib::Request& request, httplib::Response& response) {
        const std::string redirect_uri = param(request, "redirect_uri");
        // All four checks must pass: the fixed client id, a loopback redirect, the S256 method and
        // a non-empty challenge. Otherwise the route answers with a 400 page and stores nothing.
        if (param(request, "client_id") != "lumora-desktop" || !loopback_redirect(redirect_uri) ||
            param(request, "code_challenge_method") != "S256" || param(request, "code_challenge").empty()) {
            send_page(response, "Ungültige Anfrage", "<p>Die Anmeldeanfrage ist unvollständig.</p>");
            response.status = 400;
            return;
        }
        Authorization authorization{redirect_uri, param(request, "state"), param(request, "code_challenge"),
                                    param(request, "device_name")};
        const std::string id = random_hex(16);
        const std::string automatic = context.options.text("connect");
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->authorizations[id] = authorization;
        }
        // With connect set to approve or deny, the page is skipped and the browser goes straight
        // to the decision route, so scripted sign-ins need no click.
        if (automatic == "approve" || automatic == "deny") {
            response.set_redirect("/connect/decide?request=" + id + "&decision=" + automatic);
            return;
        }
        // The id is hex digits, so it can be placed in the attribute without escaping; the device
        // and account names are escaped below.
        const std::string form =
            "<form method=get action='/connect/decide'><input type=hidden name=request value='" + id +
            "'><button name=decision value=approve>Bestätigen</button> " +
            "<button name=decision value=deny>Ablehnen</button></form>";
        send_page(response, "Gerät verbinden",
                  "<p>Soll das Gerät <b>" + html_escape(authorization.device_name) +
                      "</b> mit dem Konto <b>" + html_escape(context.options.text("account", "Jürgen")) +
                      "</b> verbunden werden?</p>" + form);
    });

    server.Get("/connect/decide", [state](const httplib::Request& request, httplib::Response& response) {
        Authorization authorization;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            // The lookup and the erase happen under one lock, so a request id is good for exactly
            // one decision. A reused or unknown id gets the 404 page.
            const auto it = state->authorizations.find(param(request, "request"));
            if (it == state->authorizations.end()) {
                send_page(response, "Abgelaufen", "<p>Diese Anfrage ist nicht mehr gültig.</p>");
                response.status = 404;
                return;
            }
            authorization = it->second;
            state->authorizations.erase(it);
        }
        // Anything other than "approve", including a missing decision, counts as a denial.
        if (param(request, "decision") != "approve")
            return response.set_redirect(redirect_target(authorization, {}, "access_denied"));
        // The code is stored before the redirect is sent, so the client can exchange it as soon as
        // it follows the redirect.
        const std::string code = random_hex(16);
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->codes[code] =
                Code{authorization.redirect_uri, authorization.challenge, authorization.device_name};
        }
        response.set_redirect(redirect_target(authorization, code, {}));
    });

    post(server, context, "/api/client/device",
         [&context, state](const httplib::Request& request, httplib::Response& response) {
             if (param(request, "client_id") != "lumora-desktop")
                 return send_error(response, 400, "invalid_client");
             const std::string device_code = random_hex(20);
             const std::string code = user_code();
             // The grant's numbers are sent as given (any JSON value: 0.5, -1, "abc", 1e300); the stand-in's
             // own expiry takes a usable number of seconds from them, else 600.
             const auto raw_member = [&context](const char* name) {
                 const std::string text = context.options.text(name);
                 nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
                 return value.is_discarded() ? nlohmann::json(text) : value;
             };
             const nlohmann::json expires_value = raw_member("device-expires");
             // Only numbers from 1 up to (but not including) 1e6 are used, truncated to whole
             // seconds, so 90.9 gives 90. Values such as 0.5, -1, "abc" or 1e300 fall back to 600.
             const long long expires = expires_value.is_number() && expires_value.get<double>() >= 1 &&
                                               expires_value.get<double>() < 1e6
                                           ? static_cast<long long>(expires_value.get<double>())
                                           : 600;
             {
                 std::lock_guard<std::mutex> lock(state->mutex);
                 state->devices[device_code] = DeviceGrant{code, param(request, "device_name"),
                                                           Clock::now() + std::chrono::seconds(expires)};
             }
             nlohmann::json answer = {{"device_code", device_code},
                                      {"user_code", code},
                                      {"verification_uri", context.base_url + "/device"}};
             // With no-complete-uri, the member is sent as an empty string rather than left out.
             answer["verification_uri_complete"] = context.options.flag("no-complete-uri")
                                                       ? ""
                                                       : context.base_url + "/device?user_code=" + code;
             const std::string interval = context.options.text("device-interval");
             // "none" leaves interval out, empty text sends 5, and any other text is sent as the
             // raw JSON value.
             if (interval != "none")
                 answer["interval"] = interval.empty() ? nlohmann::json(5) : raw_member("device-interval");
             const std::string expires_text = context.options.text("device-expires");
             // The value sent can differ from the expiry actually used: "1e300" is sent as given,
             // while the grant still expires after 600 s.
             if (expires_text != "none")
                 answer["expires_in"] = expires_text.empty() ? nlohmann::json(600) : expires_value;
             send_json(response, 200, answer);
         });

    server.Get("/device", [](const httplib::Request& request, httplib::Response& response) {
        const std::string code = param(request, "user_code");
        // The code from the query is escaped before it goes into the single-quoted value
        // attribute.
        send_page(response, "Gerät bestätigen",
                  "<form method=get action='/device/decide'><p>Code: <input name=user_code value='" +
                      html_escape(code) +
                      "'></p><button name=decision value=approve>Bestätigen</button> "
                      "<button name=decision value=deny>Ablehnen</button></form>");
    });

    server.Get("/device/decide", [state](const httplib::Request& request, httplib::Response& response) {
        const std::string code = param(request, "user_code");
        std::lock_guard<std::mutex> lock(state->mutex);
        // Searches linearly by user code and only matches pending grants, so a code that was
        // already decided or used gets the same 404 as an unknown one.
        for (auto& [device_code, grant] : state->devices) {
            if (grant.user_code != code || grant.state != DeviceState::Pending)
                continue;
            const bool approve = param(request, "decision") == "approve";
            grant.state = approve ? DeviceState::Approved : DeviceState::Denied;
            return send_page(response, approve ? "Bestätigt" : "Abgelehnt",
                             approve ? "<p>Das Gerät ist jetzt verbunden.</p>"
                                     : "<p>Die Anmeldung wurde abgelehnt.</p>");
        }
        send_page(response, "Unbekannter Code", "<p>Dieser Code ist nicht gültig.</p>");
        response.status = 404;
    });

    post(server, context, "/api/client/token",
         [&context, state](const httplib::Request& request, httplib::Response& response) {
             const std::string grant_type = param(request, "grant_type");
             // Device-code polls go to poll_device; apart from that, only authorization_code is
             // accepted.
             if (grant_type == "urn:ietf:params:oauth:grant-type:device_code")
                 return poll_device(context, *state, param(request, "device_code"), response);
             if (grant_type != "authorization_code")
                 return send_error(response, 400, "unsupported_grant_type");
             Code code;
             {
                 std::lock_guard<std::mutex> lock(state->mutex);
                 // The code is erased before the checks below, so a mismatched redirect or
                 // verifier still uses the code up.
                 const auto it = state->codes.find(param(request, "code"));
                 if (it == state->codes.end())
                     return send_error(response, 400, "invalid_grant");
                 code = it->second;
                 state->codes.erase(it); // a code is good for one exchange
             }
             // redirect_uri must match exactly the one given at /connect.
             if (code.redirect_uri != param(request, "redirect_uri"))
                 return send_error(response, 400, "invalid_grant", "redirect_uri stimmt nicht");
             if (s256(param(request, "code_verifier")) != code.challenge)
                 return send_error(response, 400, "invalid_grant", "code_verifier stimmt nicht");
             send_json(response, 200, token_answer(context, code.device_name));
         });

    post(server, context, "/api/client/revoke",
         [&context](const httplib::Request& request, httplib::Response& response) {
             // require_token has already sent the 401 when it fails.
             if (!context.require_token(request, response))
                 return;
             const std::string header = request.get_header_value("Authorization");
             // require_token only succeeds for headers starting with "Bearer ", so substr(7)
             // removes exactly that prefix.
             context.tokens.revoke(header.substr(7));
             send_json(response, 200, {{"revoked", true}});
         });
}

// Constructed during static initialisation, where the Feature constructor adds it to the global
// registry; the option list describes the names this file's routes read.
const Feature auth{
    "auth",
    {
        {"account", "NAME", "account name in token answers (default Jürgen)"},
        {"upload-url", "URL", "upload_url in token answers (default {address}/api/upload)"},
        {"no-upload-url", nullptr, "token answers without upload_url"},
        {"connect", "approve|deny", "decide every /connect request at once (redirect without a page)"},
        {"device-interval", "JSON|none",
         "interval of device grants, any JSON value (default 5; none: leave it out)"},
        {"device-expires", "JSON|none",
         "expires_in of device grants, any JSON value (default 600; none: leave it out)"},
        {"no-complete-uri", nullptr, "device grants with an empty verification_uri_complete"},
        {"approve-after", "N", "approve a device code by itself at poll N+1 (0: at the first poll)"},
        {"slow-down", "N", "answer the first N polls of a device code with slow_down"},
        {"deny-device", nullptr, "answer polls with access_denied"},
    },
    setup,
};

} // namespace

} // namespace standin
