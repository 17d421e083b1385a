// The graphical start's desktop duties: the desktop entries and the warning about missing programs.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/constants.h"
#include "platform/platform.h"
#include "support/desktop.h"
#include "support/process.h"

using namespace lumora;

namespace {

TEST(GraphicalStartDesktop, WritesEntriesWarnsAboutMissingProgramsThenStarts)
{
    // The windows are searched with xdotool, which needs the headless X session; without DISPLAY
    // the test stops at once.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the headless session (scripts/test)";
    test::FreshHome home;
    QTemporaryDir runtime;
    // The runtime folder is made owner-only before the GUI starts with it as its XDG_RUNTIME_DIR.
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    test::TestPath path;
    // The fake kbuildsycoca6 writes records into FAKE_RECORD_DIR, so the test can later confirm
    // that the menu cache rebuild was called.
    path.add_fake("kbuildsycoca6");
    const QString appimage = home.path("Apps/Lumora.AppImage");

    // An AppImage start on KDE where neither notify-send nor a clipboard tool is installed.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("PATH", path.bin());
    env.insert("FAKE_RECORD_DIR", path.record_dir());
    // With APPIMAGE set, the application entry must point at the AppImage path, while the KWin
    // entry must point at the canonical path of the real binary.
    env.insert("APPIMAGE", appimage);
    env.insert("XDG_CURRENT_DESKTOP", "KDE");
    // Removing the platform override lets the GUI open real windows on the X server, where xdotool
    // can find them.
    env.remove("QT_QPA_PLATFORM");
    QProcess gui;
    gui.setProcessEnvironment(env);
    gui.start(test::lumora_binary(), QStringList());
    ASSERT_TRUE(gui.waitForStarted(5000));

    const QString kwin_entry =
        home.data() + "/applications/" + QString::fromStdString(platform::KWIN_ENTRY());
    const QString app_entry = home.data() + "/applications/" + QString(APP_ID) + ".desktop";
    EXPECT_TRUE(test::wait_until([&] { return QFileInfo::exists(app_entry); }, 15000));
    // canonicalFilePath resolves symlinks, so the expected Exec line is the binary's real path, in
    // quotes between newlines.
    EXPECT_TRUE(
        test::read_file(kwin_entry)
            .contains("\nExec=\"" + QFileInfo(test::lumora_binary()).canonicalFilePath().toUtf8() + "\"\n"));
    EXPECT_TRUE(test::read_file(app_entry).contains("\nExec=\"" + appimage.toUtf8() + "\"\n"));
    EXPECT_FALSE(path.wait_for_records("kbuildsycoca6").empty());

    // The warning box is up over the window, and start-up went on without waiting for it.
    QString box;
    // xdotool prints one window id per line, and the anchored title matches only the warning box;
    // the ids are kept in box for the key press below.
    test::wait_until(
        [&] {
            box = test::run_program("xdotool", {"search", "--name", "^Fehlende Programme$"})
                      .out_text()
                      .trimmed();
            return !box.isEmpty();
        },
        15000);
    ASSERT_FALSE(box.isEmpty()) << gui.readAllStandardError().toStdString();
    const QString log_path = home.config() + "/lumora/lumora.log";
    EXPECT_TRUE(test::read_file(log_path).contains(
        " - INFO - Lumora Desktop 1.0.1-ptb.1, Werkzeuge: Eigene Aufnahme\n"))
        << test::read_file(log_path).toStdString();
    // The main window is searched for while the warning is still open, which proves that start-up
    // did not wait for the box to be dismissed.
    EXPECT_TRUE(test::wait_until(
        [] {
            return !test::run_program("xdotool", {"search", "--name", "^Lumora Desktop$"})
                        .out_text()
                        .trimmed()
                        .isEmpty();
        },
        15000))
        << "the window is up beside the warning";

    // --sync waits until the box has focus, so Return goes to the box and not to another window.
    test::run_program("xdotool", {"windowactivate", "--sync", box.split('\n').first(), "key", "Return"});
    EXPECT_TRUE(test::wait_until(
        [&] {
            return test::run_program("xdotool", {"search", "--name", "^Fehlende Programme$"})
                .out_text()
                .trimmed()
                .isEmpty();
        },
        15000));
    // The process must still be running after the box is gone, which shows that dismissing the
    // warning does not end the application.
    EXPECT_EQ(gui.state(), QProcess::Running);
    gui.kill();
    gui.waitForFinished(5000);
}

} // namespace
