/*
 * Tests the Linux autostart entry and the desktop folders against a fresh home. The tests cover
 * switching autostart on and off, the exact entry text, and the Exec command chosen for a plain
 * binary, a Flatpak or an AppImage. They also cover where the XDG variables place files and how
 * Exec arguments are quoted. Each fixture test gets a Context whose executable path contains a
 * space, so quoting is exercised by default. Entries are checked with desktop-file-validate, and
 * one is launched with gio the way a session would.
 */
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/linux/desktop_integration.h"
#include "platform/platform.h"
#include "support/desktop.h"
#include "support/process.h"
#include "support/test_env.h"

using namespace lumora;
namespace li = platform::linux_integration;

namespace {

// Files are compared with their permissions masked by 0x7077, which keeps Qt's owner, group and
// other bits and drops the User bits that depend on who runs the test.
QFileDevice::Permissions mode_0755()
{
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
           QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
}

// What desktop-file-validate says about a file; empty when it is content.
QString validate(const QString& path)
{
    // An empty result means desktop-file-validate had no complaints. A missing tool is flagged
    // through finished, while the output is still returned.
    auto result = test::run_program("desktop-file-validate", {path});
    EXPECT_TRUE(result.finished) << "desktop-file-validate is missing (desktop-file-utils)";
    return QString::fromUtf8(result.out + result.err).trimmed();
}

class Autostart : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Home comes from the fresh home. The executable path contains a space so the Exec line
        // must quote it.
        context_.home = home_.home();
        context_.executable = "/opt/lumora desktop/bin/lumora-desktop";
    }
    QString folder() const { return home_.path(".config/autostart"); }
    // Hidden files are listed too, so no stray dotfile escapes the exact comparisons.
    QStringList entries() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden); }
    QString entry_text() const
    {
        return QString::fromUtf8(test::read_file(folder() + "/lumora-desktop.desktop"));
    }
    // Returns the first Exec= line, or an empty string when the entry has none.
    QString exec_line() const
    {
        for (const QString& line : entry_text().split('\n'))
            if (line.startsWith("Exec="))
                return line;
        return {};
    }

    test::FreshHome home_;
    li::Context context_;
};

TEST_F(Autostart, OnAndOffTwiceLeavesExactlyTheEntry)
{
    test::write_file(folder() + "/other.desktop", "[Desktop Entry]\n");
    test::write_file(folder() + "/vistrel-framewell.desktop", "[Desktop Entry]\n");
    // An entry under the older file name already makes autostart count as enabled. Enabling
    // removes it and leaves other.desktop alone.
    EXPECT_TRUE(li::is_autostart_enabled(context_)); // the predecessor's entry counts
    for (int round = 0; round < 2; ++round) {
        test::LogCapture log;
        ASSERT_TRUE(li::enable_autostart(context_));
        EXPECT_TRUE(li::is_autostart_enabled(context_));
        EXPECT_EQ(entries(), QStringList({"lumora-desktop.desktop", "other.desktop"}));
        EXPECT_EQ(QFileInfo(folder() + "/lumora-desktop.desktop").permissions() & 0x7077, mode_0755());
        EXPECT_TRUE(log.text().contains("Autostart enabled: " + folder() + "/lumora-desktop.desktop"));
        // The validator's only remark is a hint about two main categories, and the expected text
        // is matched exactly.
        EXPECT_EQ(validate(folder() + "/lumora-desktop.desktop"),
                  "" + folder() +
                      "/lumora-desktop.desktop: hint: value \"Utility;Graphics;\" for key "
                      "\"Categories\" in group \"Desktop Entry\" contains more than one main "
                      "category; application might appear more than once in the application menu");

        ASSERT_TRUE(li::disable_autostart(context_));
        EXPECT_FALSE(li::is_autostart_enabled(context_));
        EXPECT_EQ(entries(), QStringList({"other.desktop"}));
        // Two rounds show that on and off can repeat without leftovers, and that a second disable
        // succeeds.
        ASSERT_TRUE(li::disable_autostart(context_)); // nothing left to do is success too
    }
}

TEST_F(Autostart, EntryTextOfADevelopmentRun)
{
    ASSERT_TRUE(li::enable_autostart(context_));
    EXPECT_EQ(entry_text(), "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=Lumora Desktop\n"
                            "Comment=Screenshot tool with upload functionality\n"
                            "Exec=\"/opt/lumora desktop/bin/lumora-desktop\"\n"
                            "Icon=camera-photo\n"
                            "Terminal=false\n"
                            "Categories=Utility;Graphics;\n"
                            "StartupNotify=false\n"
                            "X-GNOME-Autostart-enabled=true\n");
    // A path without reserved characters is written bare. Enabling again rewrites the entry.
    context_.executable = "/usr/bin/lumora-desktop";
    ASSERT_TRUE(li::enable_autostart(context_));
    EXPECT_EQ(exec_line(), "Exec=/usr/bin/lumora-desktop");
}

// Started by the session (here gio launch, as a session manager would), the program runs on the session's
// own display: the entry names none.
TEST_F(Autostart, TheEntryStartsOnTheSessionsDisplay)
{
    QTemporaryDir apps;
    const QString seen = apps.filePath("display");
    // The executable is a script that writes its DISPLAY into a file, which shows the display the
    // launched program received.
    context_.executable = apps.filePath("lumora-desktop");
    ASSERT_TRUE(test::write_file(context_.executable,
                                 QString("#!/bin/sh\nprintf '%s' \"$DISPLAY\" > '%1'\n").arg(seen).toUtf8()));
    ASSERT_TRUE(QFile::setPermissions(context_.executable, mode_0755()));
    ASSERT_TRUE(li::enable_autostart(context_));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", ":83");
    const auto launch = test::run_program("gio", {"launch", folder() + "/lumora-desktop.desktop"}, env);
    ASSERT_TRUE(launch.finished);
    // The shell makes the file before it writes into it.
    ASSERT_TRUE(test::wait_until([&] { return !test::read_file(seen).isEmpty(); }));
    EXPECT_EQ(test::read_file(seen), ":83");
}

// The autostart entry goes under XDG_CONFIG_HOME, the service menu under XDG_DATA_HOME; a relative value is
// ignored as the XDG rules say.
TEST(DesktopFolders, FollowTheXdgVariables)
{
    test::FreshHome home;
    QTemporaryDir elsewhere;
    test::ScopedEnv env("XDG_CONFIG_HOME", elsewhere.filePath("konfig"));
    env.set("XDG_DATA_HOME", elsewhere.filePath("daten"));
    // Both variables are absolute, so current_context follows them. Enabling through
    // AutostartManager writes there and leaves the home's .config untouched.
    li::Context context = li::current_context();
    EXPECT_EQ(li::autostart_path(context), elsewhere.filePath("konfig/autostart/lumora-desktop.desktop"));
    EXPECT_EQ(li::service_menu_dir(context), elsewhere.filePath("daten/kio/servicemenus"));
    ASSERT_TRUE(platform::AutostartManager::enable_autostart());
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath("konfig/autostart/lumora-desktop.desktop")));
    EXPECT_FALSE(QFileInfo::exists(home.path(".config/autostart/lumora-desktop.desktop")));

    // A relative XDG_CONFIG_HOME and an unset XDG_DATA_HOME both fall back to the folders under
    // the home.
    env.set("XDG_CONFIG_HOME", QString("relativ/konfig"));
    env.set("XDG_DATA_HOME", std::nullopt);
    context = li::current_context();
    EXPECT_EQ(li::autostart_path(context), home.path(".config/autostart/lumora-desktop.desktop"));
    EXPECT_EQ(li::service_menu_dir(context), home.path(".local/share/kio/servicemenus"));
}

TEST_F(Autostart, FlatpakCommandCarriesNoDisplay)
{
    context_.flatpak_id = "example.vistrel.Lumora";
    context_.appimage = test::lumora_binary(); // Flatpak wins
    ASSERT_TRUE(li::enable_autostart(context_));
    // Exec runs flatpak with the id, and no AppImage is copied into .local/bin.
    EXPECT_EQ(exec_line(), "Exec=flatpak run example.vistrel.Lumora");
    EXPECT_FALSE(QFileInfo::exists(home_.path(".local/bin/lumora-desktop.AppImage")));
}

TEST_F(Autostart, AppImageIsCopiedOnceAndAgainAfterAnUpdate)
{
    QTemporaryDir downloads;
    const QString image = downloads.filePath("Lumora Desktop.AppImage");
    const QString copy = home_.path(".local/bin/lumora-desktop.AppImage");
    ASSERT_TRUE(test::write_file(image, "version 1"));
    QFile source(image);
    ASSERT_TRUE(source.open(QIODevice::ReadWrite));
    // The source is backdated two days, and the copy must carry the same modification time.
    const QDateTime first = QDateTime::currentDateTime().addDays(-2);
    ASSERT_TRUE(source.setFileTime(first, QFileDevice::FileModificationTime));
    source.close();
    context_.appimage = image;

    test::LogCapture log;
    ASSERT_TRUE(li::enable_autostart(context_));
    EXPECT_TRUE(log.text().contains("Copying AppImage from " + image + " to " + copy));
    EXPECT_TRUE(log.text().contains("Autostart: Using installed AppImage: " + copy));
    EXPECT_EQ(exec_line(), "Exec=\"" + copy + "\"");
    EXPECT_EQ(test::read_file(copy), "version 1");
    EXPECT_EQ(QFileInfo(copy).lastModified().toSecsSinceEpoch(), first.toSecsSinceEpoch());
    // The copy is executable with rwxr-xr-x, whatever mode the source had.
    EXPECT_EQ(QFileInfo(copy).permissions() & 0x7077, mode_0755());

    // The same image again: no copy. A later image replaces the copy.
    test::LogCapture again;
    ASSERT_TRUE(li::enable_autostart(context_));
    EXPECT_TRUE(again.text().contains("AppImage already installed at " + copy));
    EXPECT_FALSE(again.text().contains("Copying AppImage"));
    ASSERT_TRUE(test::write_file(image, "version 2"));
    // Rewriting the source gives it a new modification time, and enabling replaces the copy with
    // version 2.
    ASSERT_TRUE(li::enable_autostart(context_));
    EXPECT_EQ(test::read_file(copy), "version 2");
    // After the update, .local/bin holds exactly one file, so the copy is replaced and not kept
    // beside a new one.
    EXPECT_TRUE(QDir(home_.path(".local/bin")).entryList(QDir::Files | QDir::Hidden) ==
                QStringList{"lumora-desktop.AppImage"});

    // An AppImage that is gone is treated like a development run.
    context_.appimage = downloads.filePath("weg.AppImage");
    // A missing AppImage falls back to the executable path, quoted because of its space.
    ASSERT_TRUE(li::enable_autostart(context_));
    EXPECT_EQ(exec_line(), "Exec=\"/opt/lumora desktop/bin/lumora-desktop\"");
}

TEST_F(Autostart, UnwritableFolderIsReportedAsFalse)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    // The owner can only read and enter the folder. Root can still write there, so in that case
    // the test skips. The mode is restored at the end.
    ASSERT_TRUE(QFile::setPermissions(folder(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    if (QFileInfo(folder()).isWritable())
        GTEST_SKIP() << "root writes anywhere";
    test::LogCapture log;
    EXPECT_FALSE(li::enable_autostart(context_));
    EXPECT_TRUE(log.text().contains("Failed to enable autostart: "));
    QFile::setPermissions(folder(), mode_0755());
}

// Plain paths and non-ASCII letters pass unchanged, and a space forces double quotes. Inside
// quotes, $ and " get a backslash that is itself doubled for the file's string escaping, so $
// becomes \\$. A % is doubled as a field-code escape. The second argument forces quotes even on a
// plain path.
TEST(ExecArgument, QuotesOnlyWhatTheFormatReserves)
{
    const std::vector<std::pair<QString, QString>> cases{
        {"/usr/bin/lumora-desktop", "/usr/bin/lumora-desktop"},
        {"/home/jürgen/Bilder/x", "/home/jürgen/Bilder/x"},
        {"/opt/a b/x", "\"/opt/a b/x\""},
        {"/opt/$HOME/x", "\"/opt/\\\\$HOME/x\""},
        {"/opt/100%/x", "/opt/100%%/x"},
        {"/opt/\"q\"/x", "\"/opt/\\\\\"q\\\\\"/x\""},
    };
    for (const auto& [argument, expected] : cases)
        EXPECT_EQ(li::exec_argument(argument), expected) << argument.toStdString();
    EXPECT_EQ(li::exec_argument("/usr/bin/x", true), "\"/usr/bin/x\"");
}

} // namespace
