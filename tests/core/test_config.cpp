#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/config.h"
#include "core/paths.h"
#include "support/test_env.h"

using namespace lumora;

namespace {

TEST(Settings, FirstOpenCopiesTheLegacyStoreOnce)
{
    test::FreshHome home;
    {
        QSettings legacy(QSettings::NativeFormat, QSettings::UserScope, "Vistrel", "Framewell");
        legacy.setValue("delay", 4);
        legacy.setValue("keys/undo", "Ctrl+Y");
        legacy.sync();
    }
    {
        Config config;
        EXPECT_EQ(config.integer("delay", 0), 4);
        EXPECT_EQ(config.text("keys/undo"), "Ctrl+Y");
        EXPECT_TRUE(config.flag("migration_checked", false));
        config.set("delay", 7);
    }
    {
        QSettings legacy(QSettings::NativeFormat, QSettings::UserScope, "Vistrel", "Framewell");
        legacy.setValue("delay", 9);
        legacy.setValue("mode", "Vollbild");
        legacy.sync();
    }
    Config again;
    EXPECT_EQ(again.integer("delay", 0), 7);
    EXPECT_FALSE(again.contains("mode"));
}

TEST(Settings, AStoreWithoutLegacyIsMarkedAndALaterLegacyStoreIsIgnored)
{
    test::FreshHome home;
    {
        Config config;
        EXPECT_TRUE(config.flag("migration_checked", false));
    }
    {
        QSettings legacy(QSettings::NativeFormat, QSettings::UserScope, "Vistrel", "Framewell");
        legacy.setValue("delay", 3);
        legacy.sync();
    }
    Config config;
    EXPECT_FALSE(config.contains("delay"));
    // The store lives in Qt's per-user place, not in the data folder.
    EXPECT_TRUE(QFileInfo::exists(home.config() + "/Lumora/Lumora Desktop.conf"));
}

TEST(Settings, SetWritesThroughForOtherReaders)
{
    test::FreshHome home;
    Config writer;
    writer.set("last_url", "https://v.example/x");
    writer.set("notifications", false);
    QSettings other(QSettings::NativeFormat, QSettings::UserScope, "Lumora", "Lumora Desktop");
    EXPECT_EQ(other.value("last_url").toString(), "https://v.example/x");
    EXPECT_FALSE(to_flag(other.value("notifications")));
}

// The file's identity: every write replaces it by a new file (written beside it, then renamed).
ino_t file_id(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Setting what the file already holds leaves the file alone; anything else is written, also a value that
// only this process's copy of the store still believed to hold after another process changed the file.
TEST(Settings, SetWritesOnlyWhatTheFileDoesNotHoldYet)
{
    struct Case {
        const char* name;
        QVariant first;
        QVariant second;
        bool reopen; // between the two sets, as after a restart: the first value then comes back as text
        bool written;
        const char* line; // as the file then holds it
    };
    const std::vector<Case> cases = {
        {"same text", "Vollbild", "Vollbild", false, false, "value=Vollbild"},
        {"same number", 4, 4, false, false, "value=4"},
        {"same flag after a restart", true, true, true, false, "value=true"},
        {"number stored as text", "4", 4, true, false, "value=4"},
        {"other text", "Vollbild", "Aktuelles Fenster", false, true, "value=Aktuelles Fenster"},
        {"other number", 4, 5, true, true, "value=5"},
        {"text with a leading zero", 4, "04", false, true, "value=04"},
        {"flag against its number", true, 1, true, true, "value=1"},
        {"lists are always written", QStringList{"a", "b"}, QStringList{"a", "b"}, false, true, "value=a, b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FreshHome home;
        auto config = std::make_unique<Config>();
        config->set("value", c.first);
        const QString path = config->store().fileName();
        const ino_t before = file_id(path);
        ASSERT_NE(before, 0u);
        if (c.reopen)
            config = std::make_unique<Config>();
        config->set("value", c.second);
        EXPECT_EQ(file_id(path) != before, c.written);
        EXPECT_TRUE(test::read_lines(path).contains(c.line)) << test::read_file(path).toStdString();
    }

    test::FreshHome home;
    Config config;
    config.set("mode", "Vollbild");
    const QString path = config.store().fileName();
    // Another process rewrites the file meanwhile.
    QByteArray text = test::read_file(path);
    text.replace("mode=Vollbild", "mode=Aktuelles Fenster");
    ASSERT_TRUE(test::write_file(path, text));
    config.set("mode", "Vollbild");
    EXPECT_TRUE(test::read_file(path).contains("mode=Vollbild\n")) << test::read_file(path).toStdString();
}

TEST(Settings, FlagAndIntegerRules)
{
    struct FlagCase {
        QVariant value;
        bool expected;
    };
    const std::vector<FlagCase> flags = {
        {true, true}, {false, false}, {"TRUE", true}, {"True", true}, {"true", true},
        {"1", false}, {"yes", false}, {1, false},     {"", false},    {QVariant(), false},
    };
    for (const auto& c : flags)
        EXPECT_EQ(to_flag(c.value), c.expected) << c.value.toString().toStdString();

    EXPECT_EQ(to_int("12", 0), 12);
    EXPECT_EQ(to_int(12, 0), 12);
    EXPECT_EQ(to_int(" 3 ", 0), 3);
    EXPECT_EQ(to_int("drei", 5), 5);
    EXPECT_EQ(to_int("2.5", 5), 5);

    test::FreshHome home;
    Config config;
    config.set("tray_minimize", "TRUE");
    config.set("save_locally", "yes");
    config.set("delay", "abc");
    EXPECT_TRUE(config.flag("tray_minimize", false));
    EXPECT_FALSE(config.flag("save_locally", true));
    EXPECT_TRUE(config.flag("absent", "True"));
    EXPECT_FALSE(config.flag("absent", "False"));
    EXPECT_EQ(config.integer("delay", 2), 2);
    EXPECT_EQ(config.integer("absent", 9), 9);

    // Typed values come back as text after a restart and still read the same.
    config.set("notifications", true);
    config.set("delay", 6);
    Config reopened;
    EXPECT_TRUE(reopened.flag("notifications", false));
    EXPECT_EQ(reopened.integer("delay", 0), 6);
}

TEST(Paths, DataFolderPerSystemAndFallbacks)
{
    auto env_of = [](std::map<std::string, QString> values) {
        return [values](const char* name) {
            auto it = values.find(name);
            return it == values.end() ? QString() : it->second;
        };
    };
    EXPECT_EQ(paths::data_dir_for(false, env_of({{"XDG_CONFIG_HOME", "/c"}}), "/h"), "/c/lumora");
    EXPECT_EQ(paths::data_dir_for(false, env_of({{"XDG_CONFIG_HOME", ""}}), "/h"), "/h/.config/lumora");
    EXPECT_EQ(paths::data_dir_for(false, env_of({}), "/h"), "/h/.config/lumora");
    EXPECT_EQ(paths::data_dir_for(true, env_of({{"APPDATA", "C:/Users/u/AppData/Roaming"}}), "C:/Users/u"),
              "C:/Users/u/AppData/Roaming/Lumora");
    EXPECT_EQ(paths::data_dir_for(true, env_of({{"APPDATA", ""}}), "C:/Users/u"),
              "C:/Users/u/AppData/Roaming/Lumora");
}

TEST(Paths, DataFolderIsCreatedWhenAskedFor)
{
    test::FreshHome home;
    test::ScopedEnv env("XDG_CONFIG_HOME", QString(""));
    QString dir = paths::data_dir();
    EXPECT_EQ(dir, home.home() + "/.config/lumora");
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_EQ(paths::log_path(), dir + "/lumora.log");
}

TEST(Paths, DevelopmentRunUsesTheSourceResourcesAndStartsItself)
{
    EXPECT_FALSE(paths::is_packaged());
    EXPECT_TRUE(QFileInfo(paths::icon_path("lumora.svg")).isFile());
    EXPECT_TRUE(paths::icon_path().endsWith("/resources/icons/lumora.ico"));
    auto [program, args] = paths::launch_command();
    EXPECT_EQ(program, QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    EXPECT_TRUE(args.isEmpty());
}

} // namespace
