// Preference sync on the real settings store: which keys travel, their types, the fingerprint's exact form,
// taking values over, and the decision after a read.
#include <gtest/gtest.h>

#include <functional>

#include "core/config.h"
#include "service/prefsync.h"
#include "support/test_env.h"

using namespace lumora;
using json = nlohmann::ordered_json;

namespace {

// Reference fingerprint for an object with no values; the table below checks it against
// json::object(), and the collect test checks that a fresh store gives it too.
const char* const EMPTY_FINGERPRINT = "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a";

// The store read back from disk, as the next start of the program sees it.
Config reopened()
{
    // Each call builds its own Config over settings(); the tests call it after the writing Config
    // has gone out of scope, so the read goes through the stored form.
    return Config(settings());
}

// synced_keys lists every key-map entry before every editor setting, and is_synced_key turns down
// names outside that list, even ones that share a keys/ or editor/ prefix.
TEST(PrefSync, SyncedKeysAreTheKeyMapThenTheToolSettings)
{
    // The whole QStringList is compared, so the order of the names is checked as well as the set:
    // moving one key fails this test.
    const QStringList expected{
        "keys/tool_move",     "keys/tool_pen",      "keys/tool_text",
        "keys/tool_redact",   "keys/undo",          "keys/redo",
        "keys/delete",        "keys/size_up",       "keys/size_down",
        "keys/upload",        "keys/cancel",        "keys/zoom_in",
        "keys/zoom_out",      "keys/zoom_fit",      "keys/wheel_modifier",
        "keys/drag_modifier", "editor/tool",        "editor/pen_color",
        "editor/pen_width",   "editor/font_family", "editor/font_size",
        "editor/bold",        "editor/italic",      "editor/text_color",
        "editor/text_box",    "editor/redact_mode", "editor/redact_strength",
    };
    EXPECT_EQ(prefsync::synced_keys(), expected);
    // The hotkey_N names, the sync/ keys and an unrelated key are refused, and so are unknown
    // names that only share a synced prefix; the failure message names the key.
    for (const char* key : {"hotkey_0", "hotkey_3", "sync/enabled", "sync/updated_at", "sync/last_hash",
                            "keys/no_such_action", "editor/no_such_setting", "last_url"})
        EXPECT_FALSE(prefsync::is_synced_key(key)) << key;
}

// Each value set maps to fixed fingerprint text, so any change in how fingerprint reads the values
// shows up as a mismatch.
TEST(PrefSync, FingerprintsMatchTheReferenceValues)
{
    // ordered_json keeps insertion order, so both and reversed hold the same three pairs in
    // opposite orders; their equal reference values prove that fingerprint ignores that order.
    json both = json::object();
    both["editor/bold"] = true;
    both["editor/pen_width"] = 6;
    both["keys/undo"] = "Ctrl+Z";
    json reversed = json::object();
    reversed["keys/undo"] = "Ctrl+Z";
    reversed["editor/pen_width"] = 6;
    reversed["editor/bold"] = true;
    // Each case pairs a value object with the exact fingerprint text it must produce.
    const struct {
        json values;
        const char* hash;
    } cases[] = {
        {json::object(), EMPTY_FINGERPRINT},
        {both, "e58876ac802a3d0bfb61890116d55e8f49bb3cd622bdb9be6d1b917c9c801a34"},
        // The order the values were collected in does not count.
        {reversed, "e58876ac802a3d0bfb61890116d55e8f49bb3cd622bdb9be6d1b917c9c801a34"},
        // The type does: the text "true" is not the flag true.
        {json{{"editor/bold", "true"}}, "786bda6b34e18b7e2de5254036c66e88898907860f54dac81c6143c0a0edf7a4"},
        {json{{"editor/bold", true}}, "14f2f0049db638958c79bf33957adef86a914bc5a5699743766db1b93de8397a"},
    };
    // The dump in the failure message shows which value object gave the wrong fingerprint.
    for (const auto& c : cases)
        EXPECT_EQ(prefsync::fingerprint(c.values), c.hash) << c.values.dump();
}

TEST(PrefSync, PrefsFieldKeepsTheMapOrderAndEscapesNonAscii)
{
    json values = json::object();
    values["keys/tool_move"] = "V";
    values["editor/font_family"] = "Chivö";
    EXPECT_EQ(prefsync::prefs_field(values),
              R"({"keys/tool_move": "V", "editor/font_family": "Chiv\u00f6"})");
}

// typed converts a stored value to the JSON type of the key's default. "True" counts as true but
// "yes" does not, an integer is read after trimming spaces, and text that is no integer gives the
// default, as "6.5" giving 6 and "stark" giving 16 show.
TEST(PrefSync, StoredValuesTravelAsTheTypeOfTheirDefault)
{
    // stored is the QVariant written into the store; travels is the JSON value it must be sent as.
    const struct {
        const char* key;
        QVariant stored;
        json travels;
    } cases[] = {
        {"editor/bold", "True", true},
        {"editor/bold", "false", false},
        {"editor/bold", "yes", false},
        {"editor/text_box", true, true},
        {"editor/italic", false, false},
        {"editor/pen_width", "6", 6},
        {"editor/pen_width", " 7 ", 7},
        {"editor/pen_width", "6.5", 6}, // no integer: the default
        {"editor/redact_strength", "stark", 16},
        {"editor/font_size", 40, 40},
        {"editor/pen_color", "#34c759", "#34c759"},
        {"editor/font_family", "Chivö", "Chivö"},
        {"editor/tool", "text", "text"},
        {"keys/undo", "", ""}, // a removed shortcut travels as removed
        {"keys/size_up", "+", "+"},
        {"keys/wheel_modifier", "alt", "alt"},
    };
    for (const auto& c : cases) {
        // A fresh home for each case, so collect sees only the one key this case writes.
        test::FreshHome home;
        // The temporary Config is gone at the end of this statement, before reopened() reads the
        // store back.
        Config(settings()).set(c.key, c.stored);
        // typed gets the QVariant as written, which may still be a bool or an int. The collect
        // check below sees the same key after it has been read back as text, and both must give
        // the same JSON.
        EXPECT_EQ(prefsync::typed(c.key, c.stored), c.travels) << c.key;
        // Read back from disk, where every value has become text.
        const json collected = prefsync::collect(reopened());
        // For {"editor/pen_width", " 7 "}, typed gives 7 and collecting the reopened store gives
        // {"editor/pen_width": 7}; any other synced key in the result would also fail this
        // comparison.
        EXPECT_EQ(collected, (json{{c.key, c.travels}})) << c.key << " " << c.stored.toString().toStdString();
    }
}

TEST(PrefSync, CollectTakesOnlyStoredSyncedKeysInTheirOrder)
{
    test::FreshHome home;
    // An empty store collects to an empty object, not null, and that object gives the reference
    // empty fingerprint.
    EXPECT_EQ(prefsync::collect(reopened()), json::object());
    EXPECT_EQ(prefsync::fingerprint(prefsync::collect(reopened())), EMPTY_FINGERPRINT);
    {
        // Written in a block so this Config is gone before the store is reopened; the mix hides
        // three synced keys among legacy, sync, unknown and unrelated ones.
        Config config(settings());
        config.set("keys/undo", "Ctrl+Z");
        config.set("hotkey_0", "ctrl+shift+a");
        config.set("editor/pen_width", 6);
        config.set("sync/enabled", true);
        config.set("keys/no_such_action", "Q");
        config.set("editor/bold", true);
        config.set("last_url", "https://i.vistrel.example/a");
    }
    const json collected = prefsync::collect(reopened());
    // Comparing the dump() text checks order as well as content: only the three synced keys
    // remain, in synced_keys order.
    EXPECT_EQ(collected.dump(), R"({"keys/undo":"Ctrl+Z","editor/pen_width":6,"editor/bold":true})");
    // This is the same reference value as both in the fingerprint test, so values read back from
    // disk fingerprint like the typed values they were written from.
    EXPECT_EQ(prefsync::fingerprint(collected),
              "e58876ac802a3d0bfb61890116d55e8f49bb3cd622bdb9be6d1b917c9c801a34");
}

TEST(PrefSync, ApplyWritesSyncedKeysOnlyAndCountsThem)
{
    test::FreshHome home;
    json values = json::object();
    values["hotkey_0"] = "ctrl+alt+x";
    values["sync/enabled"] = "false";
    values["keys/no_such_action"] = "Q";
    values["editor/no_such_setting"] = 1;
    values["editor/pen_width"] = 9;
    values["keys/undo"] = "Ctrl+U";
    values["editor/bold"] = false;
    values["keys/redo"] = "";
    values["editor/font_family"] = "Chivö";
    values["editor/pen_color"] = nullptr;        // no value a setting can hold
    values["editor/text_color"] = json::array(); // neither
    {
        Config config(settings());
        // Of the eleven entries, apply writes five. hotkey_0, sync/enabled and the two unknown
        // names are not synced, and the null and array values are skipped, which leaves pen_width,
        // undo, bold, redo and font_family.
        EXPECT_EQ(prefsync::apply(config, values), 5);
        // A JSON array in place of an object writes nothing and counts zero.
        EXPECT_EQ(prefsync::apply(config, json::array({"editor/bold"})), 0);
    }
    Config config = reopened();
    // None of the refused entries reach the store, not even as empty values.
    for (const char* key : {"hotkey_0", "sync/enabled", "keys/no_such_action", "editor/no_such_setting",
                            "editor/pen_color", "editor/text_color"})
        EXPECT_FALSE(config.contains(key)) << key;
    EXPECT_EQ(config.integer("editor/pen_width", 0), 9);
    EXPECT_EQ(config.text("keys/undo"), "Ctrl+U");
    EXPECT_FALSE(config.flag("editor/bold", true));
    // The empty shortcut is stored as a value: contains is true, and text returns it in place of
    // the "unset" fallback.
    EXPECT_TRUE(config.contains("keys/redo"));
    EXPECT_EQ(config.text("keys/redo", "unset"), "");
    EXPECT_EQ(config.text("editor/font_family"), QString::fromUtf8("Chivö"));
    // apply received pen_width, undo, bold, redo and font_family in that order; collect returns
    // them in synced_keys order, key-map entries first.
    EXPECT_EQ(prefsync::collect(config).dump(),
              R"({"keys/undo":"Ctrl+U","keys/redo":"","editor/pen_width":9,"editor/font_family":"Chivö",)"
              R"("editor/bold":false})");
}

// enabled reads ENABLED_KEY. An absent key counts as switched on, and the stored text "0" counts
// as off, like "false".
TEST(PrefSync, EnabledUnlessSwitchedOff)
{
    const struct {
        QVariant stored; // invalid: absent
        bool enabled;
    } cases[] = {{QVariant(), true}, {"true", true}, {"TRUE", true}, {true, true},
                 {"false", false},   {false, false}, {"0", false}};
    // Each case starts from a fresh home and is read through reopened(), so the value is judged
    // after it has been stored as text.
    for (const auto& c : cases) {
        test::FreshHome home;
        if (c.stored.isValid())
            Config(settings()).set(prefsync::ENABLED_KEY, c.stored);
        EXPECT_EQ(prefsync::enabled(reopened()), c.enabled) << c.stored.toString().toStdString();
    }
}

// Builds an answer carrying a stamp and account values; unsupported keeps the Answer default.
prefsync::Answer answer_with(const QString& stamp, const json& prefs = json::object())
{
    prefsync::Answer answer;
    answer.updated_at = stamp;
    answer.prefs = prefs;
    return answer;
}

TEST(PrefSync, DecideAfterARead)
{
    using prefsync::Decision;
    // hotkey_1 is not a synced key, so even an applied answer must leave the local hotkey_1 at f8,
    // which every case checks below.
    const json account_values{{"editor/pen_width", 12}, {"keys/undo", "Ctrl+U"}, {"hotkey_1", "f9"}};
    prefsync::Answer unsupported;
    unsupported.unsupported = true;
    unsupported.updated_at = "2024-05-01T10:00:00Z"; // never looked at
    unsupported.prefs = account_values;
    // One synced local value (pen_width 3) and one unsynced value, with no stamp stored.
    const std::function<void(Config&)> local_values = [](Config& config) {
        config.set("editor/pen_width", 3);
        config.set("hotkey_1", "f8");
    };
    // Only the unsynced key, so collect finds nothing to push.
    const std::function<void(Config&)> nothing_synced = [](Config& config) { config.set("hotkey_1", "f8"); };
    // Local state with a stored stamp, equal to the account's stamp in the "same stamp" case.
    const std::function<void(Config&)> seen_stamp = [](Config& config) {
        config.set("editor/pen_width", 3);
        config.set("hotkey_1", "f8");
        config.set(prefsync::STAMP_KEY, "2024-05-01T10:00:00Z");
    };
    // The cases trace the rules. An empty account stamp gives Push when synced values exist
    // locally and Unchanged otherwise. A stamp equal to the stored one gives Unchanged, even
    // though the account values differ. A different stamp, or no stored stamp at all, gives Apply,
    // so the account's 12 replaces the local 3.
    const struct {
        const char* name;
        std::function<void(Config&)> local;
        prefsync::Answer answer;
        Decision decision;
    } cases[] = {
        {"unsupported", local_values, unsupported, Decision::Unchanged},
        {"account empty, local values", local_values, answer_with({}), Decision::Push},
        {"account empty, nothing local", nothing_synced, answer_with({}), Decision::Unchanged},
        {"same stamp", seen_stamp, answer_with("2024-05-01T10:00:00Z", account_values), Decision::Unchanged},
        {"new stamp", seen_stamp, answer_with("2024-05-02T08:00:00Z", account_values), Decision::Apply},
        {"first read", local_values, answer_with("2024-05-01T10:00:00Z", account_values), Decision::Apply},
    };
    for (const auto& c : cases) {
        test::FreshHome home;
        {
            // Local state is written in its own scope, so decide works on a Config read from the
            // store.
            Config config(settings());
            c.local(config);
        }
        // Taken before decide, so the non-Apply branch can show that the stamp was not touched.
        const QString stamp_before = reopened().text(prefsync::STAMP_KEY);
        Config config(settings());
        EXPECT_EQ(prefsync::decision_name(prefsync::decide(config, c.answer)),
                  prefsync::decision_name(c.decision))
            << c.name;
        Config after = reopened();
        EXPECT_EQ(after.text("hotkey_1"), "f8") << c.name;
        // After Apply the account values and stamp are stored, and HASH_KEY holds the fingerprint
        // of what collect now finds, so changed_since_sync reports no local change.
        if (c.decision == Decision::Apply) {
            EXPECT_EQ(after.integer("editor/pen_width", 0), 12) << c.name;
            EXPECT_EQ(after.text("keys/undo"), "Ctrl+U") << c.name;
            EXPECT_EQ(after.text(prefsync::STAMP_KEY), c.answer.updated_at) << c.name;
            EXPECT_EQ(after.text(prefsync::HASH_KEY), prefsync::fingerprint(prefsync::collect(after)))
                << c.name;
            EXPECT_FALSE(prefsync::changed_since_sync(after)) << c.name;
        } else {
            // Nothing taken over, no state written.
            EXPECT_FALSE(after.contains("keys/undo")) << c.name;
            // Either the local 3 or absent (0), but not the account's 12.
            EXPECT_NE(after.integer("editor/pen_width", 0), 12) << c.name;
            EXPECT_EQ(after.text(prefsync::STAMP_KEY), stamp_before) << c.name;
            // In these cases decide writes no hash, not even for Push.
            EXPECT_FALSE(after.contains(prefsync::HASH_KEY)) << c.name;
        }
    }
}

TEST(PrefSync, RememberMakesTheLocalValuesUnchangedUntilASyncedValueChanges)
{
    test::FreshHome home;
    Config config(settings());
    // Before any sync, even with nothing stored.
    EXPECT_TRUE(prefsync::changed_since_sync(config));
    config.set("editor/pen_color", "#0a84ff");
    EXPECT_TRUE(prefsync::changed_since_sync(config));

    // remember stores the answer's stamp and takes the current synced values as the synced state.
    prefsync::remember(config, answer_with("2024-05-01T10:00:00Z"));
    EXPECT_EQ(reopened().text(prefsync::STAMP_KEY), "2024-05-01T10:00:00Z");
    // Checked on a reopened store, so the remembered state survives a restart.
    EXPECT_FALSE(prefsync::changed_since_sync(reopened()));

    // Keys that do not travel change nothing.
    config.set("hotkey_0", "ctrl+shift+a");
    config.set("delay", 3);
    EXPECT_FALSE(prefsync::changed_since_sync(config));
    // Writing the same value again is no change either.
    config.set("editor/pen_color", "#0a84ff");
    EXPECT_FALSE(prefsync::changed_since_sync(config));

    config.set("editor/pen_color", "#ff9500");
    EXPECT_TRUE(prefsync::changed_since_sync(config));
    // An answer without a stamp keeps the one last seen.
    prefsync::remember(config, answer_with({}));
    // remember with an empty stamp still takes the current values as synced, so the new pen colour
    // no longer counts as changed.
    EXPECT_FALSE(prefsync::changed_since_sync(config));
    EXPECT_EQ(reopened().text(prefsync::STAMP_KEY), "2024-05-01T10:00:00Z");
}

} // namespace
