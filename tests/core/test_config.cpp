#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/config.h"
#include "core/os.h"
#include "core/paths.h"
#include "support/process.h"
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

// Values handed to the background are read back at once, reach the file in the order given and before a
// later set, and values the file already holds are left out (an unchanged editor writes nothing).
TEST(Settings, BackgroundWritesAreReadAtOnceAndReachTheFileInOrder)
{
    test::FreshHome home;
    Config config;
    config.set("editor/pen_width", 6);
    const QString path = config.store().fileName();
    const ino_t unchanged = file_id(path);
    config.set_in_background({{"editor/pen_width", 6}});
    Config::flush_writes();
    EXPECT_EQ(file_id(path), unchanged);

    config.set_in_background({{"editor/pen_color", "#0a84ff"}, {"editor/tool", "text"}});
    config.set_in_background({{"editor/tool", "redact"}});
    EXPECT_EQ(config.text("editor/tool"), "redact");
    EXPECT_TRUE(config.contains("editor/pen_color"));
    config.set("editor/pen_color", "#ff3b30"); // after the background's
    QSettings other(QSettings::NativeFormat, QSettings::UserScope, "Lumora", "Lumora Desktop");
    EXPECT_EQ(other.value("editor/pen_color").toString(), "#ff3b30");
    EXPECT_EQ(other.value("editor/tool").toString(), "redact");
    EXPECT_EQ(config.text("editor/pen_color"), "#ff3b30");
}

// While another process holds the settings file's lock, the caller goes on: the value is read back at
// once and reaches the file when the lock is given up. (A caller that waited would hang here.)
TEST(Settings, ABackgroundWriteNeverWaitsForTheFile)
{
    test::FreshHome home;
    Config config;
    const QString path = config.store().fileName();
    QLockFile lock(path + ".lock");
    ASSERT_TRUE(lock.tryLock(0));
    config.set_in_background({{"editor/font_size", 30}});
    EXPECT_EQ(config.integer("editor/font_size", 0), 30);
    EXPECT_EQ(config.text("delay", "kein Wert"), "kein Wert"); // other reads go on too
    QThread::msleep(200);
    EXPECT_FALSE(test::read_file(path).contains("font_size")) << "written past the lock";
    lock.unlock();
    Config::flush_writes();
    EXPECT_TRUE(test::read_lines(path).contains("font_size=30")) << test::read_file(path).toStdString();
}

// A program that quits right after handing a value over still leaves it in the file.
TEST(Settings, BackgroundWritesAreFinishedWhenTheProgramQuits)
{
    test::FreshHome home;
    const test::RunResult result = test::run_program(SETTINGS_WRITER, {"editor/tool", "arrow"});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exit_code, 0);
    QSettings written(QSettings::NativeFormat, QSettings::UserScope, "Lumora", "Lumora Desktop");
    EXPECT_EQ(written.value("editor/tool").toString(), "arrow");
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

// The settings file may hold anything. A number outside its control's range is read as the nearest end:
// "delay=1000000000" overflowed delay × 1000 and "delay=-5" gave a timer a negative interval, so the
// capture never started.
TEST(Settings, NumbersAreClampedToTheirControlsRange)
{
    test::FreshHome home;
    Config config;
    struct Case {
        const char* key;
        const char* stored;
        int expected;
    };
    const std::vector<Case> cases = {
        {"delay", "1000000000", 10},        {"delay", "-5", 0},
        {"delay", "99999999999999", 0},     {"delay", "7", 7},
        {"editor/pen_width", "0", 1},       {"editor/pen_width", "100000", 120},
        {"editor/font_size", "-3", 8},      {"editor/font_size", "2147483647", 300},
        {"editor/redact_strength", "1", 4}, {"editor/redact_strength", "65", 64},
    };
    for (const Case& c : cases) {
        config.set(c.key, c.stored);
        EXPECT_EQ(config.integer(c.key, 0), c.expected) << c.key << "=" << c.stored;
    }
    // A key outside the schema keeps what it reads.
    config.set("andere/zahl", "-5");
    EXPECT_EQ(config.integer("andere/zahl", 0), -5);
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

int mode_of(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 0777)
                                                                   : -1;
}

// Upload links and account names are not for other users: the data folder is the owner's only, and so are
// the log and the settings file; older, readable ones are tightened when they are next opened.
TEST(Paths, DataFolderLogAndSettingsAreTheOwnersOnly)
{
    test::FreshHome home;
    const QString folder = QFileInfo(paths::log_path()).path();
    ASSERT_EQ(mode_of(folder), 0700);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    paths::data_dir();
    EXPECT_EQ(mode_of(folder), 0700);

    // A log of an older version, readable by everyone.
    const QString log = paths::log_path() + ".probe";
    ASSERT_TRUE(test::write_file(log, "alt\n"));
    ::chmod(QFile::encodeName(log).constData(), 0644);
    std::string error;
    ASSERT_TRUE(os::open_shared_log(log.toStdString(), 1000, 3, error)) << error;
    EXPECT_EQ(mode_of(log), 0600);
    const QString fresh_log = paths::log_path() + ".neu";
    ASSERT_TRUE(os::open_shared_log(fresh_log.toStdString(), 1000, 3, error)) << error;
    EXPECT_EQ(mode_of(fresh_log), 0600);

    // A new settings file, and an existing readable one after a write.
    QString settings_file;
    {
        Config config;
        config.set("last_url", "https://v.example/p/1");
        settings_file = config.store().fileName();
    }
    EXPECT_EQ(mode_of(settings_file), 0600);
    ::chmod(QFile::encodeName(settings_file).constData(), 0644);
    {
        Config config;
        config.set("last_url", "https://v.example/p/2");
    }
    EXPECT_EQ(mode_of(settings_file), 0600);
    EXPECT_TRUE(test::read_file(settings_file).contains("p/2"));
}

// A capture left in the temporary folder by a killed process goes at the next start: only the program's own
// names, only files older than a day, never a link.
TEST(Paths, StaleCapturesAreRemoved)
{
    QTemporaryDir tmp;
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-2);
    struct Case {
        const char* name;
        bool old;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"lumora-AbC123.png", true, true},
        {"lumora_cQOuzU.png", true, true},
        {"lumora-AbC123.png.keep", true, false},
        {"lumora-Young1.png", false, false},
        {"Lumora-AbC123.png", true, false},
        {"lumora-toolong1.png", true, false},
        {"other.png", true, false},
    };
    for (const Case& c : cases) {
        const QString path = tmp.filePath(c.name);
        ASSERT_TRUE(test::write_file(path, "PNG"));
        if (c.old) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(old.toLocalTime(), QFileDevice::FileModificationTime));
        }
    }
    // A link with the program's name pointing at somebody's file: neither it nor its target goes.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(test::write_file(elsewhere.filePath("wichtig.png"), "X"));
    ASSERT_TRUE(QFile::link(elsewhere.filePath("wichtig.png"), tmp.filePath("lumora-Link12.png")));

    EXPECT_EQ(paths::remove_stale_captures(tmp.path(), std::chrono::hours(24)), 2);
    for (const Case& c : cases)
        EXPECT_EQ(QFileInfo::exists(tmp.filePath(c.name)), !c.removed) << c.name;
    EXPECT_TRUE(QFileInfo(tmp.filePath("lumora-Link12.png")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath("wichtig.png")));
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
