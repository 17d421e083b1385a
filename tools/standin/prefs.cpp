// Preference sync: each account keeps one set of editor values and shortcuts with the stamp of its last
// store. An empty POST reads them; the form field "prefs" (a JSON object) replaces them.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

#include "standin.h"

namespace standin {

namespace {

// ordered_json keeps keys in insertion order, so stored values come back in the order the client
// sent them.
struct AccountPrefs {
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    std::string updated_at; // empty until the first store
};

struct PrefsState {
    std::mutex mutex;
    std::map<std::string, AccountPrefs> accounts;
    // Microsecond count of the last stamp handed out. next_stamp uses it to keep stamps strictly
    // increasing.
    long long last_micros = 0;
};

// An ISO 8601 time in UTC with microseconds, later than every stamp handed out before.
std::string next_stamp(PrefsState& state)
{
    using namespace std::chrono;
    long long micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // If the clock has not advanced or has gone back, the stamp is the previous one plus one.
    // Example: last 1700000000000005 and now the same gives 1700000000000006.
    if (micros <= state.last_micros)
        micros = state.last_micros + 1;
    state.last_micros = micros;
    const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char fraction[16];
    // Writes the microseconds zero-padded to six digits. Example: 5 gives ".000005Z".
    std::snprintf(fraction, sizeof fraction, ".%06lldZ", micros % 1000000);
    return std::string(text) + fraction;
}

void setup(httplib::Server& server, Context& context)
{
    // The state is shared with the handler, so it lives as long as the registered route.
    auto state = std::make_shared<PrefsState>();
    post(server, context, "/api/client/prefs",
         [&context, state](const httplib::Request& request, httplib::Response& response) {
             // A service without preference sync has no such route at all.
             if (context.options.flag("no-prefs"))
                 return send_error(response, 404, "not_found");
             const auto owner = context.require_token(request, response);
             if (!owner)
                 return;
             // Checked after the token, so a request without a valid token still gets that refusal
             // instead of this status.
             if (const long long status = context.options.integer("prefs-refuse", 0); status > 0)
                 return send_json(response, static_cast<int>(status), nlohmann::json::object());

             std::lock_guard<std::mutex> lock(state->mutex);
             // operator[] creates an empty entry on first use, so a first read answers {} with a
             // null or absent stamp.
             AccountPrefs& stored = state->accounts[owner->account];
             if (request.has_param("prefs")) {
                 // With exceptions disabled, malformed JSON yields a discarded value instead of
                 // throwing. A valid object replaces the stored values whole, with no merging.
                 const auto values = nlohmann::ordered_json::parse(param(request, "prefs"), nullptr, false);
                 if (values.is_discarded() || !values.is_object())
                     return send_error(response, 400, "invalid_prefs", "prefs ist kein JSON-Objekt.");
                 stored.values = values;
                 stored.updated_at = next_stamp(*state);
                 context.note("stored_keys", values.size());
             }

             nlohmann::ordered_json answer = nlohmann::ordered_json::object();
             // prefs-not-object changes only the answer; the stored values stay as they are.
             answer["prefs"] = context.options.flag("prefs-not-object")
                                   ? nlohmann::ordered_json::array({"prefs"})
                                   : stored.values;
             // updated_at is the stamp once stored. Before that it is null, or left out under
             // prefs-omit-stamp.
             if (!stored.updated_at.empty())
                 answer["updated_at"] = stored.updated_at;
             else if (!context.options.flag("prefs-omit-stamp"))
                 answer["updated_at"] = nullptr;
             response.status = 200;
             response.set_content(answer.dump(), "application/json");
         });
}

const Feature prefs{
    "prefs",
    {
        {"no-prefs", nullptr, "answer /api/client/prefs with 404, as a service without preference sync"},
        {"prefs-not-object", nullptr, "preference answers whose prefs member is a list"},
        {"prefs-omit-stamp", nullptr, "leave updated_at out (instead of null) while an account has no prefs"},
        {"prefs-refuse", "STATUS", "answer preference requests with STATUS and an empty JSON object"},
    },
    setup,
};

} // namespace

} // namespace standin
