// The tray instance's preferences against a real settings file: each member under its stored key, the
// schema's defaults, and values outside their choices.
#include <QSettings>
#include <gtest/gtest.h>

#include "app/settings/preferences.h"
#include "core/config.h"
#include "core/settings_schema.h"
#include "support/test_env.h"

using namespace lumora;

namespace {

struct PreferencesTest : ::testing::Test {
    test::FreshHome home;
};

TEST_F(PreferencesTest, AnEmptyStoreReadsAsTheSchemasDefaults)
{
    const Preferences prefs = Preferences::load(Config());
    EXPECT_EQ(prefs, Preferences::defaults());
    EXPECT_EQ(prefs.mode, "Bereich auswählen");
    EXPECT_EQ(prefs.source, "Auto");
    EXPECT_EQ(prefs.update_channel, "stable");
    EXPECT_EQ(prefs.folder, settings_schema::default_save_folder());
    EXPECT_EQ(prefs.pattern, QString::fromUtf8(DEFAULT_FILENAME_PATTERN));
    EXPECT_TRUE(prefs.notify);
    EXPECT_TRUE(prefs.tray);
    EXPECT_TRUE(prefs.sync);
    EXPECT_FALSE(prefs.live);
    EXPECT_EQ(prefs.hotkeys, QStringList({"", "", "", ""}));
}

// Each member lands under the key the file has always used, in the form it has always had.
TEST_F(PreferencesTest, EachMemberIsStoredUnderItsKey)
{
    struct Case {
        const char* key;
        void (*change)(Preferences&);
        QString stored;
    };
    const Case cases[] = {
        {"mode", [](Preferences& p) { p.mode = "Vollbild"; }, "Vollbild"},
        {"delay", [](Preferences& p) { p.delay = 4; }, "4"},
        {"screenshot_tool", [](Preferences& p) { p.source = "grim"; }, "grim"},
        {"region_capture", [](Preferences& p) { p.live = true; }, "live"},
        {"notifications", [](Preferences& p) { p.notify = false; }, "false"},
        {"direct_link", [](Preferences& p) { p.direct_link = true; }, "true"},
        {"tray_minimize", [](Preferences& p) { p.tray = false; }, "false"},
        {"save_locally", [](Preferences& p) { p.save_locally = true; }, "true"},
        {"local_save_path", [](Preferences& p) { p.folder = "/srv/x"; }, "/srv/x"},
        {"filename_pattern", [](Preferences& p) { p.pattern = "<yyyy>.png"; }, "<yyyy>.png"},
        {"auto_update", [](Preferences& p) { p.auto_update = true; }, "true"},
        {"update_channel", [](Preferences& p) { p.update_channel = "ptb"; }, "ptb"},
        {"sync/enabled", [](Preferences& p) { p.sync = false; }, "false"},
        {"hotkey_2", [](Preferences& p) { p.hotkeys[2] = "ctrl+print"; }, "ctrl+print"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Preferences prefs = Preferences::defaults();
        c.change(prefs);
        Config config;
        prefs.save(config);
        EXPECT_EQ(settings()->value(c.key).toString(), c.stored);
        EXPECT_EQ(Preferences::load(config), prefs); // and it reads back as it was
        Preferences::defaults().save(config);
    }
}

// The capture road is the one writer of the last link; the preferences only read it.
TEST_F(PreferencesTest, TheLastLinkIsReadButNeverWritten)
{
    Config config;
    config.set("last_url", "http://127.0.0.1/i/new.png");
    Preferences prefs = Preferences::load(config);
    EXPECT_EQ(prefs.last_link, "http://127.0.0.1/i/new.png");
    prefs.last_link = "http://127.0.0.1/i/old.png";
    prefs.save(config);
    EXPECT_EQ(settings()->value("last_url").toString(), "http://127.0.0.1/i/new.png");
}

TEST_F(PreferencesTest, ValuesOutsideTheirChoicesReadAsDefaults)
{
    Config config;
    config.set("mode", "Quatsch");
    config.set("screenshot_tool", "Paint");
    config.set("update_channel", "nightly");
    config.set("region_capture", "LIVE");
    config.set("delay", "drei");
    config.set("notifications", "ja");
    EXPECT_EQ(Preferences::load(config), [] {
        Preferences expected = Preferences::defaults();
        expected.notify = false; // a flag is true only when it reads "true"
        return expected;
    }());
}

// The last link from the file is shown, copied and handed to the browser: only an http(s) link is taken.
TEST_F(PreferencesTest, OnlyAWebLinkIsTakenAsTheLastLink)
{
    Config config;
    for (const char* stored : {"file:///etc/passwd", "javascript:alert(1)", "/etc/passwd", "https://",
                               "Upload erfolgreich (keine Adresse erhalten)"}) {
        config.set("last_url", stored);
        EXPECT_TRUE(Preferences::load(config).last_link.isEmpty()) << stored;
    }
    config.set("last_url", "https://v.example/p/1");
    EXPECT_EQ(Preferences::load(config).last_link, "https://v.example/p/1");
}

// Numbers outside their control's range read as its nearest end, so a capture always gets a valid delay.
TEST_F(PreferencesTest, ADelayOutsideItsRangeIsClamped)
{
    Config config;
    for (const auto& [stored, expected] :
         {std::pair<const char*, int>{"1000000000", 10}, {"-5", 0}, {"7", 7}}) {
        config.set("delay", stored);
        EXPECT_EQ(Preferences::load(config).delay, expected) << stored;
    }
}

TEST_F(PreferencesTest, KeysOutsideTheSchemaAreNeitherReadNorWritten)
{
    Config config;
    settings_schema::write(config, "notify", true);
    EXPECT_FALSE(config.contains("notify"));
    EXPECT_FALSE(settings_schema::read(config, "notify").isValid());
    settings_schema::write(config, "delay", 3);
    EXPECT_EQ(settings_schema::read(config, "delay"), QVariant(3));
}

} // namespace
