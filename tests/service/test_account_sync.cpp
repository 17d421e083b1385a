// The account's upload settings and preference sync against the service stand-in over real HTTP, with real
// settings stores: one per device.
#include <gtest/gtest.h>

#include <QSettings>
#include <QUuid>
#include <functional>
#include <memory>
#include <type_traits>

#include "core/config.h"
#include "service/prefsync.h"
#include "service/upload_settings.h"
#include "support/standin.h"
#include "support/test_env.h"

using namespace lumora;
using account::SettingsError;
using json = nlohmann::ordered_json;

namespace {

// Every token is issued to ACCOUNT. EXPIRED is the message expected whenever the service refuses a
// token.
const QString ACCOUNT = QString::fromUtf8("Jürgen");
const QString EXPIRED = QString::fromUtf8("Die Anmeldung ist abgelaufen oder das Gerät wurde getrennt.");

// A fresh home with the token store in a file, so each test starts signed out everywhere.
struct Home {
    // Members are built in order and torn down in reverse, so the token-store variable is set only
    // while the fresh home exists.
    test::FreshHome home;
    test::ScopedEnv store{"LUMORA_TOKEN_STORE", QString("file")};
};

// A signed-in device: its account record, with its token in the token store.
account::Record signed_in(const QString& server, const QString& token, const QString& device = "box")
{
    // Each record gets a new random reference, so several devices' tokens can sit side by side in
    // one store.
    const QString ref = QUuid::createUuid().toString(QUuid::Id128);
    account::save_token(ref, token);
    // The upload URL is built from the server text as given, trailing slash included.
    return account::Record{ServiceAddress(server), ACCOUNT, device, server + "/api/upload", ref};
}

account::Record signed_in(test::Standin& standin, const QString& device = "box")
{
    // The token is issued by this standin, so requests made with the record are accepted.
    return signed_in(standin.url(), standin.issue_token(ACCOUNT, device), device);
}

// nlohmann values compare against std::string, so QString texts are converted first.
std::string text_of(const QString& text)
{
    return text.toStdString();
}

// ---- upload settings ----

TEST(UploadSettings, ReadIsAnEmptyPostAndAChangeSendsOnlyTheGivenFields)
{
    Home home;
    test::Standin standin;
    const QString token = standin.issue_token(ACCOUNT, "box");
    // A trailing "/" on the server address is dropped.
    const account::Record record = signed_in(standin.url() + "/", token);

    // A read is a POST with no body and no parameters, carrying the bearer token and the desktop
    // user agent.
    const json read = account::upload_settings(record);
    EXPECT_EQ(nlohmann::json::parse(read.dump()),
              nlohmann::json::parse(R"({"domain": "i.vistrel.example", "retention_days": 30, "premium": false,
                                       "domains": ["i.vistrel.example", "vistrel.example"],
                                       "retention_min": 1, "retention_max": 365})"));
    auto requests = standin.journal("/api/client/settings");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["body_size"], 0);
    EXPECT_EQ(requests[0]["params"], nlohmann::json::object());
    EXPECT_EQ(requests[0]["authorization"], text_of("Bearer " + token));
    EXPECT_TRUE(
        QString::fromStdString(requests[0]["user_agent"].get<std::string>()).startsWith("Lumora-Desktop/"));

    // Each row sends only its given fields, retention as a string such as "90", and the answer
    // shows the kept value beside the new one. Row two expects the 90 that row one set, so the
    // rows depend on their order.
    const struct {
        std::optional<QString> domain;
        std::optional<int> days;
        nlohmann::json sent;
        const char* domain_after;
        int days_after;
    } changes[] = {
        {std::nullopt, 90, {{"retention_days", "90"}}, "i.vistrel.example", 90},
        {QString("vistrel.example"), std::nullopt, {{"domain", "vistrel.example"}}, "vistrel.example", 90},
        {QString("i.vistrel.example"),
         7,
         {{"domain", "i.vistrel.example"}, {"retention_days", "7"}},
         "i.vistrel.example",
         7},
    };
    for (const auto& c : changes) {
        // Clearing before each change lets the journal hold exactly the one request that change
        // made.
        standin.clear_journal();
        const json after = account::upload_settings(record, c.domain, c.days);
        EXPECT_EQ(after["domain"], c.domain_after);
        EXPECT_EQ(after["retention_days"], c.days_after);
        requests = standin.journal("/api/client/settings");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["params"], c.sent);
    }
    // The account keeps them.
    const json again = account::upload_settings(record);
    EXPECT_EQ(again["domain"], "i.vistrel.example");
    EXPECT_EQ(again["retention_days"], 7);
}

TEST(UploadSettings, AbsentMembersGiveTheServiceDefaults)
{
    Home home;
    // These options leave out the domain list and both retention bounds and mark the account
    // premium. The helpers then give a single offered domain and the bounds 1 and 365.
    test::Standin standin({"--no-domains", "--retention-min", "none", "--retention-max", "none", "--premium",
                           "--domains", "img.vistrel.example,vistrel.example"});
    const json answer = account::upload_settings(signed_in(standin));
    EXPECT_FALSE(answer.contains("domains"));
    EXPECT_EQ(account::offered_domains(answer), QStringList{"img.vistrel.example"});
    EXPECT_EQ(account::retention_min(answer), 1);
    EXPECT_EQ(account::retention_max(answer), 365);
    EXPECT_TRUE(account::premium(answer));

    // Options changed on the running standin apply from the next request on, so the same instance
    // then serves the full answer.
    standin.unset_option("no-domains");
    standin.set_option("retention-min", "3");
    standin.set_option("retention-max", "30");
    standin.unset_option("premium");
    const json full = account::upload_settings(signed_in(standin));
    EXPECT_EQ(account::offered_domains(full), (QStringList{"img.vistrel.example", "vistrel.example"}));
    EXPECT_EQ(account::retention_min(full), 3);
    EXPECT_EQ(account::retention_max(full), 30);
    EXPECT_FALSE(account::premium(full));
}

// Setup runs inside the loop, so an option a row sets takes effect just before that row's call.
// The last row expects the settings unchanged by all the refusals.
TEST(UploadSettings, EveryFailureEndsInItsMessage)
{
    Home home;
    test::Standin standin;
    const account::Record record = signed_in(standin);
    const struct {
        const char* name;
        std::function<account::Record()> setup; // the record to use
        std::optional<QString> domain;
        std::optional<int> days;
        QString message; // a message ending in "…" is a prefix
        bool revoked;
    } cases[] = {
        {"no token",
         [&] {
             // The reference was never saved, so no token is found, the error is marked revoked
             // and no request is sent, as checked below.
             return account::Record{ServiceAddress(standin.url()), ACCOUNT, "box", "", "0123456789abcdef"};
         },
         std::nullopt, std::nullopt, "Nicht angemeldet.", true},
        {"no connection",
         [&] {
             // Loopback port 1 has no listener here, so the transport failure is reported as the
             // unreachable message with its detail after the colon.
             account::Record dead = record;
             dead.server = ServiceAddress("http://127.0.0.1:1");
             return dead;
         },
         std::nullopt, 30, "Vistrel ist gerade nicht erreichbar: …", false},
        {"bad address",
         [&] {
             account::Record bad = record;
             // An address with an unusable scheme ends in the same unreachable message.
             bad.server = ServiceAddress("ftp://vistrel.example");
             return bad;
         },
         std::nullopt, std::nullopt, "Vistrel ist gerade nicht erreichbar: …", false},
        {"token refused", [&] { return signed_in(standin.url(), "vt_never_issued"); }, std::nullopt,
         std::nullopt, EXPIRED, true},
        {"500 with JSON",
         [&] {
             // An error member in a JSON body becomes the message as it stands; the next row shows
             // the status text used without JSON.
             standin.set_option("fail", "/api/client/settings=500x1,error=Wartung");
             return record;
         },
         std::nullopt, std::nullopt, "Wartung", false},
        {"500 without JSON",
         [&] {
             standin.set_option("fail", "/api/client/settings=500x1,text");
             return record;
         },
         std::nullopt, std::nullopt, "Unerwartete Antwort vom Server (HTTP 500).", false},
        {"domain refused", [&] { return record; }, QString("evil.example"), std::nullopt,
         QString::fromUtf8("Diese Domain steht dem Konto nicht zur Verfügung."), false},
        {"period refused", [&] { return record; }, std::nullopt, 366,
         "Die Aufbewahrung muss zwischen 1 und 365 Tagen liegen.", false},
        {"refusal without reason",
         [&] {
             // A refusal without a reason is reported as its bare status.
             standin.set_option("settings-refuse", "403");
             return record;
         },
         std::nullopt, std::nullopt, "HTTP 403", false},
    };
    for (const auto& c : cases) {
        const account::Record used = c.setup();
        standin.clear_journal();
        try {
            account::upload_settings(used, c.domain, c.days);
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const SettingsError& error) {
            // A trailing ellipsis marks a prefix, and chopped(1) removes it before the compare.
            if (c.message.endsWith(QString::fromUtf8("…")))
                EXPECT_TRUE(error.text().startsWith(c.message.chopped(1))) << c.name << ": " << error.what();
            else
                EXPECT_EQ(error.text(), c.message) << c.name;
            EXPECT_EQ(error.revoked(), c.revoked) << c.name;
            // The refused token starts with "vt_", and no message may carry token text.
            EXPECT_FALSE(error.text().contains("vt_")) << c.name;
        }
        // The no-token row must not reach the service at all.
        if (QString(c.name) == "no token") {
            EXPECT_EQ(standin.count("/api/client/settings"), 0);
        }
        // The refusal option is cleared after every row so it affects only its own row.
        standin.unset_option("settings-refuse");
    }
    // A refused change changed nothing.
    EXPECT_EQ(account::upload_settings(record)["domain"], "i.vistrel.example");
    EXPECT_EQ(account::upload_settings(record)["retention_days"], 30);
}

// ---- preference sync requests ----

template <typename Failure> QString failure_of(const std::function<void()>& call, bool* revoked = nullptr)
{
    // Returns the text of a Failure thrown by call, or "no failure"; exceptions of other types
    // pass through. revoked is read only for SettingsError, since other types need not have it.
    try {
        call();
    } catch (const Failure& error) {
        if constexpr (std::is_same_v<Failure, SettingsError>) {
            if (revoked)
                *revoked = error.revoked();
        }
        return QString::fromUtf8(error.what());
    }
    return "no failure";
}

TEST(PrefSyncRequest, StoreSendsThePrefsFieldExactlyAndReadsItBack)
{
    Home home;
    test::Standin standin;
    const account::Record record = signed_in(standin);

    // An account that holds nothing answers an empty object and no stamp, and the read itself has
    // no body.
    const prefsync::Answer empty = prefsync::request(record);
    EXPECT_EQ(empty.prefs, json::object());
    EXPECT_TRUE(empty.updated_at.isEmpty());
    EXPECT_FALSE(empty.unsupported);
    auto requests = standin.journal("/api/client/prefs");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["body_size"], 0);
    EXPECT_EQ(requests[0]["params"], nlohmann::json::object());

    json values = json::object();
    values["keys/tool_move"] = "V";
    values["editor/font_family"] = "Chivö";
    standin.clear_journal();
    const prefsync::Answer stored = prefsync::request(record, values);
    requests = standin.journal("/api/client/prefs");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["params"]["prefs"],
              R"({"keys/tool_move": "V", "editor/font_family": "Chiv\u00f6"})");
    EXPECT_EQ(stored.prefs, values);
    // A store returns a stamp, and the following read must return the same one.
    EXPECT_FALSE(stored.updated_at.isEmpty());

    const prefsync::Answer read = prefsync::request(record);
    EXPECT_EQ(read.prefs, values);
    EXPECT_EQ(read.updated_at, stored.updated_at);
}

TEST(PrefSyncRequest, AStoredIntegerThatIsNoNumberTravelsAsItsDefault)
{
    Home home;
    test::Standin standin;
    Config config(settings());
    // "6.5" is no integer, so the test expects 6 in its place, the name's default; "40" parses and
    // goes as 40.
    config.set("editor/pen_width", "6.5");
    config.set("editor/font_size", "40");
    prefsync::request(signed_in(standin), prefsync::collect(config));
    const auto requests = standin.journal("/api/client/prefs");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["params"]["prefs"], R"({"editor/pen_width": 6, "editor/font_size": 40})");
}

TEST(PrefSyncRequest, FailuresReachTheCaller)
{
    Home home;
    test::Standin standin;
    const account::Record record = signed_in(standin);
    const struct {
        const char* name;
        std::function<account::Record()> setup;
        QString message;
        bool revoked;
    } cases[] = {
        {"no token",
         [&] {
             return account::Record{ServiceAddress(standin.url()), ACCOUNT, "box", "", "0123456789abcdef"};
         },
         "Nicht angemeldet.", true},
        {"token refused", [&] { return signed_in(standin.url(), "vt_never_issued"); }, EXPIRED, true},
        {"500 with JSON",
         [&] {
             standin.set_option("fail", "/api/client/prefs=500x2,error=Wartung");
             return record;
         },
         "Wartung", false},
        {"500 without JSON",
         [&] {
             standin.set_option("fail", "/api/client/prefs=500x2,text");
             return record;
         },
         "Unerwartete Antwort vom Server (HTTP 500).", false},
        {"refusal without reason",
         [&] {
             standin.set_option("prefs-refuse", "409");
             return record;
         },
         "HTTP 409", false},
    };
    for (const auto& c : cases) {
        const account::Record used = c.setup();
        // Each row runs once as a read and once as a store. revoked starts opposite to the
        // expected value, so a call that never sets it fails the check.
        for (const bool store : {false, true}) {
            bool revoked = !c.revoked;
            const QString message = failure_of<SettingsError>(
                [&] {
                    prefsync::request(used, store ? std::optional<json>(json{{"keys/undo", "Ctrl+Z"}})
                                                  : std::nullopt);
                },
                &revoked);
            EXPECT_EQ(message, c.message) << c.name << (store ? " (store)" : " (read)");
            EXPECT_EQ(revoked, c.revoked) << c.name;
        }
        standin.unset_option("prefs-refuse");
    }
    // No answer at all: the transport failure itself.
    account::Record dead = record;
    // With no answer at all, the http::TransportError itself reaches the caller, not a
    // SettingsError.
    dead.server = ServiceAddress("http://127.0.0.1:1");
    // Only the fact that it threw is checked, not its text.
    EXPECT_NE(failure_of<http::TransportError>([&] { prefsync::request(dead); }), "no failure");
    // Nothing was stored by any of them.
    EXPECT_TRUE(prefsync::request(record).updated_at.isEmpty());
}

TEST(PrefSyncRequest, PrefsThatAreNoObjectBecomeEmpty)
{
    Home home;
    // Prefs that are not an object read as an empty object and the read has no stamp, yet a store
    // still gets one.
    test::Standin standin({"--prefs-not-object", "--prefs-omit-stamp"});
    const account::Record record = signed_in(standin);
    const prefsync::Answer read = prefsync::request(record);
    EXPECT_EQ(read.prefs, json::object());
    EXPECT_TRUE(read.updated_at.isEmpty());
    const prefsync::Answer stored = prefsync::request(record, json{{"editor/bold", false}});
    EXPECT_EQ(stored.prefs, json::object());
    EXPECT_FALSE(stored.updated_at.isEmpty());
}

TEST(PrefSyncRequest, AServiceWithoutPrefsIsUnsupportedAndNeverGetsAStore)
{
    Home home;
    test::Standin standin({"--no-prefs"});
    const account::Record record = signed_in(standin);
    Config config(settings());
    config.set("editor/pen_color", "#af52de");

    // The window's fetch: read, then decide.
    const prefsync::Answer answer = prefsync::request(record);
    // An unsupported answer leads to Unchanged, and neither stamp nor hash is written to the
    // store.
    EXPECT_TRUE(answer.unsupported);
    EXPECT_EQ(answer.prefs, json::object());
    EXPECT_TRUE(answer.updated_at.isEmpty());
    EXPECT_EQ(prefsync::decide(config, answer), prefsync::Decision::Unchanged);
    const auto requests = standin.journal("/api/client/prefs");
    ASSERT_EQ(requests.size(), 1u);
    // The read was the only request, and it carried no prefs parameter.
    EXPECT_FALSE(requests[0]["params"].contains("prefs"));
    EXPECT_FALSE(config.contains(prefsync::STAMP_KEY));
    EXPECT_FALSE(config.contains(prefsync::HASH_KEY));
    // A store that is made anyway meets the same answer.
    EXPECT_TRUE(prefsync::request(record, prefsync::collect(config)).unsupported);
}

// ---- two devices of one account ----

// A device: its own settings folder and store, and its own sign-in to the shared account.
struct Device {
    // Each device has its own file under the shared config folder and signs in under its name.
    Device(test::Standin& standin, const QString& name, const QString& folder)
        : path(folder + "/" + name + "/Lumora Desktop.conf"), record(signed_in(standin, name))
    {
    }
    // The store as this device's next start reads it from disk.
    Config config() const { return Config(std::make_unique<QSettings>(path, QSettings::IniFormat)); }

    // The window's fetch: read, decide, and store when the account holds nothing yet.
    prefsync::Decision fetch() const
    {
        // The store is reopened from disk on every call, so values written through another Config
        // object are seen.
        Config store = config();
        // Push comes back when the account holds nothing yet, and this device's values are then
        // uploaded.
        const prefsync::Decision decision = prefsync::decide(store, prefsync::request(record));
        if (decision == prefsync::Decision::Push)
            push();
        return decision;
    }
    // The window's upload of local changes; false when nothing changed.
    bool push() const
    {
        Config store = config();
        // The answer of the store is remembered, which is what makes changed_since_sync false
        // again afterwards.
        if (!prefsync::changed_since_sync(store))
            return false;
        prefsync::remember(store, prefsync::request(record, prefsync::collect(store)));
        return true;
    }

    // The path is built from the name, so two devices must not share one.
    QString path;
    account::Record record;
};

// The hotkey and last_url stay local: they never travel and are never overwritten.
TEST(PrefSyncDevices, ValuesTravelBetweenTwoDevicesAndHotkeysStay)
{
    Home home;
    test::Standin standin;
    const Device a(standin, "laptop", home.home.config());
    const Device b(standin, "desktop", home.home.config());
    {
        Config config = a.config();
        config.set("editor/pen_color", "#34c759");
        config.set("editor/pen_width", 12);
        config.set("editor/bold", false);
        config.set("editor/font_family", "Chivö");
        config.set("keys/undo", "Ctrl+U");
        // An empty shortcut is a value that travels, unlike a missing key; on the other device it
        // must read "" and not the fallback "V".
        config.set("keys/tool_pen", ""); // shortcut removed
        config.set("hotkey_0", "ctrl+shift+a");
        config.set("last_url", "https://i.vistrel.example/a");
    }
    {
        Config config = b.config();
        config.set("editor/pen_width", 3);
        config.set("hotkey_0", "alt+x");
    }

    // The account holds nothing: the first device's values become the account's.
    EXPECT_EQ(a.fetch(), prefsync::Decision::Push);
    // The fetch both read and stored, hence two requests, with the store second.
    EXPECT_FALSE(prefsync::changed_since_sync(a.config()));
    const auto stores = standin.journal("/api/client/prefs");
    ASSERT_EQ(stores.size(), 2u);
    // In synced-key order, whatever order they were stored in.
    EXPECT_EQ(stores[1]["params"]["prefs"].get<std::string>(),
              R"({"keys/tool_pen": "", "keys/undo": "Ctrl+U", "editor/pen_color": "#34c759", )"
              R"("editor/pen_width": 12, "editor/font_family": "Chiv\u00f6", "editor/bold": false})");

    // The second device takes them over through its own sign-in.
    EXPECT_EQ(b.fetch(), prefsync::Decision::Apply);
    {
        // Device b's width 3 gives way to 12, while its hotkey stays and last_url never arrives.
        const Config config = b.config();
        EXPECT_EQ(config.text("editor/pen_color"), "#34c759");
        EXPECT_EQ(config.integer("editor/pen_width", 0), 12);
        EXPECT_FALSE(config.flag("editor/bold", true));
        EXPECT_EQ(config.text("editor/font_family"), QString::fromUtf8("Chivö"));
        EXPECT_EQ(config.text("keys/undo"), "Ctrl+U");
        EXPECT_TRUE(config.contains("keys/tool_pen"));
        EXPECT_EQ(config.text("keys/tool_pen", "V"), "");
        EXPECT_EQ(config.text("hotkey_0"), "alt+x");
        EXPECT_FALSE(config.contains("last_url"));
        EXPECT_EQ(prefsync::collect(config), prefsync::collect(a.config()));
        EXPECT_EQ(config.text(prefsync::STAMP_KEY), a.config().text(prefsync::STAMP_KEY));
        // Applying also remembers the stamp, so b has nothing to push.
        EXPECT_FALSE(prefsync::changed_since_sync(config));
    }
    EXPECT_FALSE(b.push()); // nothing changed since

    // A second read with the same stamp changes nothing, even over a local change not yet stored.
    b.config().set("editor/pen_width", 20);
    // The account's stamp is the one b already holds, so its local 20 is kept, not replaced.
    EXPECT_EQ(b.fetch(), prefsync::Decision::Unchanged);
    EXPECT_EQ(b.config().integer("editor/pen_width", 0), 20);

    // The local change goes up, and the first device takes it over; its hotkey stays its own.
    EXPECT_TRUE(b.push());
    // The uploaded 20 reaches a, and a's own hotkey and last_url stay; after that neither device
    // sees anything new.
    EXPECT_EQ(a.fetch(), prefsync::Decision::Apply);
    EXPECT_EQ(a.config().integer("editor/pen_width", 0), 20);
    EXPECT_EQ(a.config().text("hotkey_0"), "ctrl+shift+a");
    EXPECT_EQ(a.config().text("last_url"), "https://i.vistrel.example/a");
    EXPECT_EQ(a.fetch(), prefsync::Decision::Unchanged);
    EXPECT_EQ(b.fetch(), prefsync::Decision::Unchanged);

    // Reads carry no prefs parameter, so value gives "" for them and only stores are searched.
    for (const auto& request : standin.journal("/api/client/prefs")) {
        const std::string prefs = request["params"].value("prefs", "");
        EXPECT_EQ(prefs.find("hotkey"), std::string::npos) << prefs;
        EXPECT_EQ(prefs.find("last_url"), std::string::npos) << prefs;
    }
}

} // namespace
