/*
 * Checks how the Linux desktop integration writes its files for a given DesktopContext. The
 * context names the data folder, whether the build is packaged, the AppImage path, the desktop
 * name, the running executable and the resource folder. From it, ensure_desktop_entry copies an
 * icon, writes a hidden KWin entry that grants the screenshot interface to the executable, and
 * writes a visible launcher entry that starts the AppImage. Each written entry is followed by a
 * detached kbuildsycoca6 run, whose fake records every start, so the tests count rebuilds and read
 * the exact file contents.
 */
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/constants.h"
#include "platform/linux/linux_desktop.h"
#include "platform/platform.h"
#include "support/desktop.h"

using namespace lumora;
using platform::linux_desktop::DesktopContext;

namespace {

// The default context is a packaged AppImage on KDE, which leads to both entries being written.
// Tests change single fields from there.
class DesktopEntries : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A recording fake, so rebuilds can be counted without touching the real cache.
        path_.add_fake("kbuildsycoca6");
        path_.set_env();
        context_.data = dir_.filePath("data");
        context_.packaged = true;
        context_.appimage = "/home/u/Apps/Lumora.AppImage";
        context_.current_desktop = "KDE";
        // The executable lies inside the AppImage's mount folder. The KWin entry's Exec uses this
        // path, while the launcher entry uses appimage.
        context_.executable = "/tmp/.mount_Lumora1/usr/bin/lumora-desktop";
        // Holds icons/lumora.svg, which the code copies byte for byte into the hicolor theme under
        // data.
        context_.resource_dir = QStringLiteral(LUMORA_SOURCE_DIR) + "/resources";
    }

    QString kwin_entry() const
    {
        return context_.data + "/applications/" + QString::fromStdString(platform::KWIN_ENTRY());
    }
    QString app_entry() const { return context_.data + "/applications/" + QString(APP_ID) + ".desktop"; }
    QString icon() const
    {
        return context_.data + "/icons/hicolor/scalable/apps/" + QString(APP_ID) + ".svg";
    }

    // How many cache rebuilds were recorded, once every one started so far has ended: a rebuild is running
    // before the call that starts it returns, and records itself before it ends.
    size_t rebuilds()
    {
        // Encoded in the file system's byte form, so it compares directly with the bytes of
        // /proc/<pid>/cmdline.
        const QByteArray fake = QFile::encodeName(path_.bin() + "/kbuildsycoca6");
        // A rebuild still running after 10 s is reported as a failure, but the count is returned
        // anyway.
        EXPECT_TRUE(test::wait_until([&] { return !running(fake); }, 10000)) << "a rebuild does not end";
        return path_.records("kbuildsycoca6").size();
    }

    // Whether a live process was started as program (a zombie has no command line).
    static bool running(const QByteArray& program)
    {
        // Entries such as "self" give 0 from toInt and are skipped.
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            // cmdline holds argv separated by NUL bytes, and value(0) compares the first one. A
            // file that cannot be read gives an empty array, which never matches.
            if (pid.toInt() > 0 &&
                test::read_file("/proc/" + pid + "/cmdline").split('\0').value(0) == program)
                return true;
        }
        return false;
    }

    // Every path in the context lies under this folder, so each test's files go away with the
    // fixture.
    QTemporaryDir dir_;
    test::TestPath path_;
    DesktopContext context_;
};

TEST_F(DesktopEntries, AppImageOnKdeWritesBothEntriesOnceAndRebuildsTheCache)
{
    test::LogCapture log;
    platform::linux_desktop::ensure_desktop_entry(context_);

    // With the resource present, the icon is an exact copy, and both entries name it by its full
    // path.
    EXPECT_EQ(test::read_file(icon()), test::read_file(context_.resource_dir + "/icons/lumora.svg"));
    const QString id = APP_ID;
    // Hidden (NoDisplay) and restricted to the KWin ScreenShot2 interface, with Exec pointing at
    // the binary inside the mount.
    EXPECT_EQ(QString::fromUtf8(test::read_file(kwin_entry())),
              "[Desktop Entry]\nType=Application\nName=Lumora Desktop\n"
              "Exec=\"/tmp/.mount_Lumora1/usr/bin/lumora-desktop\"\nIcon=" +
                  icon() +
                  "\nNoDisplay=true\nTerminal=false\n"
                  "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n");
    // The visible launcher starts the AppImage itself and sets StartupWMClass to the application
    // id.
    EXPECT_EQ(QString::fromUtf8(test::read_file(app_entry())),
              "[Desktop Entry]\nType=Application\nName=Lumora Desktop\nGenericName=Framewell\n"
              "Comment=Bildschirmfotos aufnehmen und zu Vistrel hochladen\n"
              "Exec=\"/home/u/Apps/Lumora.AppImage\"\nIcon=" +
                  icon() +
                  "\nTerminal=false\nCategories=Utility;Graphics;\n"
                  "Keywords=screenshot;upload;vistrel;lumora;\nStartupWMClass=" +
                  id + "\n");
    EXPECT_TRUE(log.text().contains(" - INFO - Desktop-Eintrag angelegt: " + app_entry() + "\n"));
    // One rebuild after each written entry, started detached with the cleaned environment.
    EXPECT_EQ(rebuilds(), 2u);
    // The first rebuild gets no arguments and its stdout goes to /dev/null.
    auto record = path_.records("kbuildsycoca6")[0];
    EXPECT_TRUE(test::record_values(record, "arg").isEmpty());
    EXPECT_TRUE(record.contains("fd=1:/dev/null"));

    // A second start with the same AppImage writes nothing and starts no rebuild.
    // Dated back, so that a rewrite shows whatever the file system's time resolution.
    const QDateTime written = QDateTime(QDate(2020, 1, 1), QTime(12, 0), Qt::UTC);
    {
        QFile entry(kwin_entry());
        // ReadWrite is opened only so setFileTime can be applied; opening does not truncate the
        // content.
        ASSERT_TRUE(entry.open(QIODevice::ReadWrite));
        ASSERT_TRUE(entry.setFileTime(written, QFileDevice::FileModificationTime));
    }
    test::LogCapture second;
    platform::linux_desktop::ensure_desktop_entry(context_);
    // An unchanged modification time shows the entry was not written again. A rewrite would carry
    // the current time.
    EXPECT_EQ(QFileInfo(kwin_entry()).lastModified(), written);
    // Still the two rebuilds from the first call, so an unchanged entry starts none.
    EXPECT_EQ(rebuilds(), 2u);
    EXPECT_FALSE(second.text().contains("Desktop-Eintrag angelegt"));
}

TEST_F(DesktopEntries, MovedAppImageRewritesBothEntries)
{
    platform::linux_desktop::ensure_desktop_entry(context_);
    context_.appimage = "/opt/Lumora.AppImage";
    context_.executable = "/tmp/.mount_Lumora2/usr/bin/lumora-desktop";
    platform::linux_desktop::ensure_desktop_entry(context_);
    // Both the executable and the AppImage changed, so both entries must carry the new Exec lines.
    EXPECT_TRUE(
        test::read_file(kwin_entry()).contains("Exec=\"/tmp/.mount_Lumora2/usr/bin/lumora-desktop\"\n"));
    EXPECT_TRUE(test::read_file(app_entry()).contains("Exec=\"/opt/Lumora.AppImage\"\n"));
    // Two rebuilds per call: two from the first call and two from the rewrite.
    EXPECT_EQ(rebuilds(), 4u);
}

TEST_F(DesktopEntries, WhichEntriesEachSituationWrites)
{
    struct Case {
        const char* name;
        bool packaged;
        QString appimage;
        bool flatpak;
        QString desktop;
        bool kwin;
        bool app;
    };
    // AppImage on GNOME writes only the launcher. Without an AppImage, KDE gets only the KWin
    // entry. "plasma:kde" still counts as KDE. An unpackaged build tree writes nothing, and so
    // does Flatpak, even with an AppImage on KDE.
    const std::vector<Case> cases = {
        {"AppImage on GNOME", true, "/a/L.AppImage", false, "GNOME", false, true},
        {"installed build on Plasma", true, "", false, "KDE", true, false},
        {"lower-case desktop name", true, "", false, "plasma:kde", true, false},
        {"build tree on KDE", false, "", false, "KDE", false, false},
        {"Flatpak on KDE", true, "/a/L.AppImage", true, "KDE", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new data folder for each case, so files from an earlier case cannot satisfy a later
        // check.
        QTemporaryDir data;
        context_.data = data.path();
        context_.packaged = c.packaged;
        context_.appimage = c.appimage;
        context_.flatpak = c.flatpak;
        context_.current_desktop = c.desktop;
        platform::linux_desktop::ensure_desktop_entry(context_);
        EXPECT_EQ(QFileInfo::exists(kwin_entry()), c.kwin);
        EXPECT_EQ(QFileInfo::exists(app_entry()), c.app);
        // When neither entry is due, not even the icon is copied, so the folder must stay empty.
        if (!c.kwin && !c.app) {
            EXPECT_TRUE(QDir(data.path()).isEmpty());
        }
    }
}

TEST_F(DesktopEntries, WithoutIconTheEntriesNameTheApplicationId)
{
    // No icon can be copied, so both entries fall back to the application id as a theme icon name
    // instead of a path.
    context_.resource_dir = dir_.filePath("no-resources");
    platform::linux_desktop::ensure_desktop_entry(context_);
    EXPECT_TRUE(test::read_file(kwin_entry()).contains("\nIcon=" + QByteArray(APP_ID) + "\n"));
    EXPECT_TRUE(test::read_file(app_entry()).contains("\nIcon=" + QByteArray(APP_ID) + "\n"));
}

TEST_F(DesktopEntries, UnwritableDataFolderOnlyWarns)
{
    // A file where the data folder should be: nothing can be created below it.
    context_.data = dir_.filePath("data-file");
    ASSERT_TRUE(test::write_file(context_.data, "x"));
    // With GNOME only the launcher is attempted, so exactly two warnings appear: one for the icon
    // and one for the entry. Nothing throws.
    context_.current_desktop = "GNOME";
    test::LogCapture log;
    platform::linux_desktop::ensure_desktop_entry(context_);
    const QString text = log.text();
    EXPECT_EQ(text.count(" - WARNING - "), 2) << text.toStdString();
    EXPECT_TRUE(text.contains(" - WARNING - Symbol nicht abgelegt: "));
    EXPECT_TRUE(text.contains(" - WARNING - Desktop-Eintrag nicht angelegt: "));

    context_.current_desktop = "KDE";
    // KDE without an AppImage leads only to the KWin entry, called here directly so its false
    // result can be checked.
    context_.appimage.clear();
    test::LogCapture kde;
    EXPECT_FALSE(platform::linux_desktop::ensure_kwin_entry(context_));
    EXPECT_TRUE(kde.text().contains(" - WARNING - Freigabe fuer KWin nicht angelegt: "));
    // Nothing was written, so no rebuild may have started.
    EXPECT_EQ(rebuilds(), 0u);
}

TEST_F(DesktopEntries, CacheRebuildFallsBackToKbuildsycoca5)
{
    QFile::remove(path_.bin() + "/kbuildsycoca6");
    path_.add_fake("kbuildsycoca5");
    // With kbuildsycoca6 gone, the call uses kbuildsycoca5 and reports true. The run is detached,
    // so its record is waited for.
    EXPECT_TRUE(platform::linux_desktop::rebuild_app_cache());
    EXPECT_EQ(path_.wait_for_records("kbuildsycoca5").size(), 1u);
    QFile::remove(path_.bin() + "/kbuildsycoca5");
    // With neither tool on PATH, no rebuild starts and the result is false.
    EXPECT_FALSE(platform::linux_desktop::rebuild_app_cache());
}

TEST(DesktopDataDir, EmptyXdgDataHomeCountsAsUnset)
{
    test::FreshHome home;
    // Unset, the result matches FreshHome's data folder. An empty value must give the same
    // home-based path, and a set value is used as it stands.
    EXPECT_EQ(QString::fromStdString(platform::desktop_data_dir()), home.data());
    test::ScopedEnv empty("XDG_DATA_HOME", QString(""));
    EXPECT_EQ(QString::fromStdString(platform::desktop_data_dir()), home.home() + "/.local/share");
    test::ScopedEnv set("XDG_DATA_HOME", QString("/somewhere/else"));
    EXPECT_EQ(QString::fromStdString(platform::desktop_data_dir()), "/somewhere/else");
}

TEST(KwinEntry, NamesTheRunningExecutable)
{
    EXPECT_EQ(platform::KWIN_ENTRY(), std::string(APP_ID) + "-screenshot.desktop");
    auto exe = platform::running_executable();
    ASSERT_TRUE(exe.has_value());
    // Compared through QFileInfo, so two spellings of the same file path count as equal.
    EXPECT_EQ(QFileInfo(QString::fromStdString(*exe)), QFileInfo(QCoreApplication::applicationFilePath()));
    // This build tree is not the packaged executable: the public entry point writes nothing.
    test::FreshHome home;
    test::ScopedEnv kde("XDG_CURRENT_DESKTOP", QString("KDE"));
    // The build tree is not packaged, so the public entry point returns false before it creates
    // any folder under the data directory.
    EXPECT_FALSE(platform::ensure_kwin_entry(home.data().toStdString()));
    EXPECT_FALSE(QFileInfo::exists(home.data() + "/applications"));
}

} // namespace
