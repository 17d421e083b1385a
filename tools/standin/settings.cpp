// Upload settings of an account: the link domain of new uploads and their retention period, read with an
// empty POST and changed with the fields "domain" and "retention_days".
#include <algorithm>
#include <memory>

#include "standin.h"

namespace standin {

namespace {

struct AccountSettings {
    std::string domain;
    long long retention_days = 0;
};

struct SettingsState {
    std::mutex mutex;
    std::map<std::string, AccountSettings> accounts;
};

// Splits the comma list and skips empty items. Example: "a,,b," gives ["a","b"].
std::vector<std::string> domains(const Context& context)
{
    const std::string list = context.options.text("domains", "i.vistrel.example,vistrel.example");
    std::vector<std::string> out;
    for (std::size_t start = 0;;) {
        const auto comma = list.find(',', start);
        const std::string item = list.substr(start, comma - start);
        if (!item.empty())
            out.push_back(item);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

// A bound as configured: its value, or none when the option says "none" (the member is then left out and
// the service's own default applies).
std::optional<long long> bound(const Context& context, const char* name, long long fallback)
{
    // Any other text goes to integer() with the fallback.
    if (context.options.text(name) == "none")
        return std::nullopt;
    return context.options.integer(name, fallback);
}

bool decimal(const std::string& text)
{
    // Accepts only one to nine digits, so std::stoll below can neither throw nor overflow. Signs
    // such as "-5" or "+5" are rejected.
    return !text.empty() && text.size() < 10 && text.find_first_not_of("0123456789") == std::string::npos;
}

void setup(httplib::Server& server, Context& context)
{
    auto state = std::make_shared<SettingsState>();
    post(server, context, "/api/client/settings",
         [&context, state](const httplib::Request& request, httplib::Response& response) {
             const auto owner = context.require_token(request, response);
             if (!owner)
                 return;
             if (const long long status = context.options.integer("settings-refuse", 0); status > 0)
                 return send_json(response, static_cast<int>(status), nlohmann::json::object());

             // Options are read on every request, so changes made while running take effect on the
             // next request.
             const std::vector<std::string> offered = domains(context);
             const auto minimum = bound(context, "retention-min", 1);
             const auto maximum = bound(context, "retention-max", 365);
             std::lock_guard<std::mutex> lock(state->mutex);
             // try_emplace fills in defaults only on an account's first request. The domain is the
             // first offered one, or "vistrel.example" when the list is empty. The initial
             // retention is not checked against the bounds.
             auto [it, added] = state->accounts.try_emplace(owner->account);
             AccountSettings& settings = it->second;
             if (added) {
                 settings.domain = offered.empty() ? "vistrel.example" : offered.front();
                 settings.retention_days = context.options.integer("retention-days", 30);
             }

             // Everything is checked before anything changes.
             AccountSettings changed = settings;
             if (request.has_param("domain")) {
                 changed.domain = param(request, "domain");
                 // The domain must equal one of the offered domains exactly. It is still checked
                 // when no-domains leaves the list out of the answer.
                 if (std::find(offered.begin(), offered.end(), changed.domain) == offered.end())
                     return send_error(response, 400, "invalid_domain",
                                       "Diese Domain steht dem Konto nicht zur Verfügung.");
             }
             if (request.has_param("retention_days")) {
                 const std::string days = param(request, "retention_days");
                 // A bound set to "none" still limits the value to 1 or 365. Example: with
                 // retention-max none, "400" is refused with a message naming 1 and 365.
                 const long long low = minimum.value_or(1);
                 const long long high = maximum.value_or(365);
                 if (!decimal(days) || std::stoll(days) < low || std::stoll(days) > high)
                     return send_error(response, 400, "invalid_retention",
                                       "Die Aufbewahrung muss zwischen " + std::to_string(low) + " und " +
                                           std::to_string(high) + " Tagen liegen.");
                 changed.retention_days = std::stoll(days);
             }
             // Reached only when every given field passed its check, so a refused request leaves
             // the stored settings unchanged.
             settings = changed;

             nlohmann::json answer = {{"domain", settings.domain}};
             if (!context.options.flag("no-domains"))
                 answer["domains"] = offered;
             answer["retention_days"] = settings.retention_days;
             // A bound appears in the answer only when it is configured, so "none" leaves the
             // member out.
             if (minimum)
                 answer["retention_min"] = *minimum;
             if (maximum)
                 answer["retention_max"] = *maximum;
             answer["premium"] = context.options.flag("premium");
             send_json(response, 200, answer);
         });
}

const Feature settings{
    "settings",
    {
        {"domains", "A,B,...", "domains an account may choose; the first is the initial one"},
        {"no-domains", nullptr, "settings answers without domains (only domain)"},
        {"retention-days", "N", "initial retention period of an account (default 30)"},
        {"retention-min", "N|none", "smallest retention period (default 1; none: leave it out)"},
        {"retention-max", "N|none", "largest retention period (default 365; none: leave it out)"},
        {"premium", nullptr, "accounts may hand out direct links"},
        {"settings-refuse", "STATUS", "answer settings requests with STATUS and an empty JSON object"},
    },
    setup,
};

} // namespace

} // namespace standin
