/*
 * Tests the app utilities: expanding screenshot file name patterns, copying a capture into a
 * chosen folder, cleaning the environment handed to child processes, and the missing-programs
 * warning. The SaveScreenshot fixture gives each test a fresh temporary folder holding a source
 * file with known content, permissions and modification time, plus an existing target folder. Each
 * save test compares the returned path, the files left on disk and the log lines, so both what is
 * written and what is reported are checked.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/utils.h"
#include "core/utils_env.h"
#include "platform/platform.h"
#include "support/desktop.h"
#include "support/test_env.h"

using namespace lumora;

namespace {

// Every field differs from the others, so each token's output can be told apart: month 01, day 31,
// hour 14, minute 05, second 09, and <yy> gives 25.
const QDateTime JAN_31(QDate(2025, 1, 31), QTime(14, 5, 9));

TEST(ScreenshotFilename, ExpandsEveryTokenFromOneTime)
{
    struct Case {
        QString pattern;
        QString title;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"Lumora_<yyyy><MM><dd>_<hh><mm><ss>.png", "Screenshot", "Lumora_20250131_140509.png"},
        // One file name: separators, also from the title, become "_".
        {"<yy>-<MM>/<title>", "Screenshot", "25-01_Screenshot"},
        {"../../escaped-<ss>.png", "x", ".._.._escaped-09.png"},
        {"/etc/<title>", "a/b", "_etc_a_b"},
        {"..\\x.png", "x", ".._x.png"},
        {"<title>.png", "", "Screenshot.png"},
        // The title is expanded last, so tokens inside it stay as they are.
        {"<title>_<ss>", "Bild <yyyy> <mm>", "Bild <yyyy> <mm>_09"},
        // Case matters: <MM> is the month, <mm> the minute; unknown tokens stay.
        {"<MM><mm><YYYY>", "x", "0105<YYYY>"},
        {"a:b*c?.jpg", "x", "a:b*c?.jpg"},
    };
    // The pattern is streamed on failure so a broken row can be found in the table.
    for (const Case& c : cases)
        EXPECT_EQ(format_screenshot_filename(c.pattern, c.title, JAN_31), c.expected)
            << c.pattern.toStdString();
    // The two-digit year keeps its leading zero: 2007 gives "07", not "7".
    EXPECT_EQ(format_screenshot_filename("<yy>", "x", QDateTime(QDate(2007, 3, 1), QTime(0, 0))), "07");
}

class SaveScreenshot : public ::testing::Test {
protected:
    // The source gets a past modification time and chosen permissions, so the later checks can
    // tell copied metadata from what a freshly written file would get.
    void SetUp() override
    {
        source_ = dir_.filePath("capture-tmp.png");
        ASSERT_TRUE(test::write_file(source_, "PNGDATA"));
        QFile::setPermissions(source_, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        QFile file(source_);
        // setFileTime works on an open file, so the file is opened for writing first.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2020, 5, 6), QTime(7, 8, 9)),
                                     QFileDevice::FileModificationTime));
        // The target must exist beforehand; a missing folder makes save_screenshot throw.
        target_ = dir_.filePath("target");
        QDir().mkpath(target_);
    }
    // Removed with everything in it when the test ends, so no test sees another's files.
    QTemporaryDir dir_;
    QString source_;
    QString target_;
};

TEST_F(SaveScreenshot, CopiesWithTimeAndPermissions)
{
    test::LogCapture log;
    // The pattern is expanded with the current time, so only the year can be predicted here.
    QString year = QString::number(QDate::currentDate().year());
    QString dest = ScreenshotFileManager::save_screenshot(source_, target_, "<yyyy>/<title>.png");
    // The "/" from the pattern becomes "_" and the title defaults to Screenshot, e.g.
    // "2025_Screenshot.png" directly in the target.
    EXPECT_EQ(dest, target_ + "/" + year + "_Screenshot.png");
    EXPECT_EQ(test::read_file(dest), "PNGDATA");
    EXPECT_EQ(QFileInfo(dest).lastModified(), QFileInfo(source_).lastModified());
    EXPECT_EQ(QFile::permissions(dest), QFile::permissions(source_));
    EXPECT_TRUE(log.text().contains(" - INFO - Screenshot saved to: " + dest + "\n"));
}

TEST_F(SaveScreenshot, SameNameOverwritesAndNoExtensionIsAdded)
{
    ScreenshotFileManager::save_screenshot(source_, target_, "fixed");
    test::write_file(source_, "LATER");
    // The second save under the same name replaces the first file rather than picking a new name.
    QString dest = ScreenshotFileManager::save_screenshot(source_, target_, "fixed");
    EXPECT_EQ(dest, target_ + "/fixed");
    EXPECT_EQ(test::read_file(dest), "LATER");
    // Exactly one file remains, and no ".png" was appended to the bare name.
    EXPECT_EQ(QDir(target_).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{"fixed"});
}

TEST_F(SaveScreenshot, EmptyNameOrFolderNameKeepsTheSourceName)
{
    // An empty pattern keeps the source's own file name.
    EXPECT_EQ(ScreenshotFileManager::save_screenshot(source_, target_, ""), target_ + "/capture-tmp.png");
    QDir(target_).mkdir("sub");
    // A pattern naming an existing subfolder puts the copy inside it under the source's name.
    EXPECT_EQ(ScreenshotFileManager::save_screenshot(source_, target_, "sub"),
              target_ + "/sub/capture-tmp.png");
    EXPECT_EQ(test::read_file(target_ + "/sub/capture-tmp.png"), "PNGDATA");
}

// A pattern with "../", an absolute path or a bare ".." never writes outside the chosen folder, and never
// replaces a file there.
TEST_F(SaveScreenshot, TheCopyStaysInsideTheFolder)
{
    // Decoys in the parent folder: an escaping copy would overwrite escaped.png or add a file next
    // to them.
    test::write_file(dir_.filePath("escaped.png"), "ALT");
    test::write_file(dir_.filePath("capture-tmp.png.bak"), "x");
    for (const QString& pattern : {QString("../escaped.png"), QString("../../escaped.png"),
                                   dir_.filePath("escaped.png"), QString(".."), QString(".")}) {
        const QString dest = ScreenshotFileManager::save_screenshot(source_, target_, pattern);
        // Whatever the pattern, the copy's folder must be the target itself.
        EXPECT_EQ(QFileInfo(dest).absolutePath(), QFileInfo(target_).absoluteFilePath())
            << pattern.toStdString() << " -> " << dest.toStdString();
    }
    EXPECT_EQ(test::read_file(dir_.filePath("escaped.png")), "ALT");
    // The parent still holds only capture-tmp.png, escaped.png and capture-tmp.png.bak.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files).size(), 3);
}

TEST_F(SaveScreenshot, MissingFolderFailsAndCreatesNothing)
{
    test::LogCapture log;
    QString missing = dir_.filePath("nicht-da");
    try {
        ScreenshotFileManager::save_screenshot(source_, missing, "<yyyy>/x.png");
        FAIL() << "no failure";
    } catch (const InvalidValueError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "Invalid save directory: " + missing);
    }
    // The folder is not created on the way, even though the pattern has a "<yyyy>/" part.
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_TRUE(log.text().contains(" - WARNING - Invalid save directory: " + missing + "\n"));
}

TEST_F(SaveScreenshot, CopyFailureIsAnInputOutputError)
{
    test::LogCapture log;
    // A source that is a folder cannot be copied.
    QDir().mkpath(dir_.filePath("source-folder"));
    // A folder as source is one failure; a missing source file below is the second.
    EXPECT_THROW(ScreenshotFileManager::save_screenshot(dir_.filePath("source-folder"), target_, "x.png"),
                 InputOutputError);
    try {
        ScreenshotFileManager::save_screenshot(dir_.filePath("no-such-source.png"), target_, "y.png");
        FAIL() << "no failure";
    } catch (const InputOutputError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("Failed to save screenshot: ")) << e.what();
    }
    // A failed copy leaves no partial file at the destination.
    EXPECT_FALSE(QFileInfo::exists(target_ + "/y.png"));
    // Each failure logs exactly one error line, so two in all.
    EXPECT_EQ(log.text().count(" - ERROR - Error saving screenshot: "), 2);
}

// Starts from an empty environment, so only the given variables are present.
QProcessEnvironment env_of(const std::map<QString, QString>& vars)
{
    QProcessEnvironment env;
    for (const auto& [name, value] : vars)
        env.insert(name, value);
    return env;
}

TEST(CleanSubprocessEnv, RepairsPathsInsideABundle)
{
    // Passed as the bundle prefix; any path entry under it belongs to the bundle.
    const QString mount = "/tmp/.mount_LumoraX";
    QProcessEnvironment env = env_of({
        {"APPIMAGE", "/home/u/Lumora.AppImage"},
        {"APPDIR", mount},
        {"ARGV0", "Lumora.AppImage"},
        {"OWD", "/home/u"},
        {"PATH", mount + "/usr/bin:/usr/bin"},
        {"LD_LIBRARY_PATH", mount + "/usr/lib:" + mount + "/usr/lib64"},
        {"XDG_DATA_DIRS", "::/usr/share:" + mount + "/usr/share"},
        {"QT_PLUGIN_PATH_ORIG", "/opt/qt/plugins"},
        {"QT_PLUGIN_PATH", mount + "/usr/plugins"},
        {"GTK_PATH_ORIG", mount + "/gtk"},
        {"GTK_PATH", "/usr/lib/gtk"},
        {"HOME", "/home/u"},
    });
    QProcessEnvironment out = clean_environment(env, {mount}, false);
    // The bundle entry is dropped and the outside one kept: "mount/usr/bin:/usr/bin" becomes
    // "/usr/bin".
    EXPECT_EQ(out.value("PATH"), "/usr/bin");
    // Every entry lay inside the bundle, so the whole variable is removed.
    EXPECT_FALSE(out.contains("LD_LIBRARY_PATH"));
    // Empty entries are dropped along with the bundle one.
    EXPECT_EQ(out.value("XDG_DATA_DIRS"), "/usr/share");
    // The value saved before the start replaces the current one, and the saved variable is gone.
    EXPECT_EQ(out.value("QT_PLUGIN_PATH"), "/opt/qt/plugins");
    EXPECT_FALSE(out.contains("QT_PLUGIN_PATH_ORIG"));
    // The saved value pointed into the bundle, so nothing is restored and both variables go.
    EXPECT_FALSE(out.contains("GTK_PATH"));
    EXPECT_FALSE(out.contains("GTK_PATH_ORIG"));
    for (const char* name : {"APPIMAGE", "APPDIR", "ARGV0", "OWD"})
        EXPECT_FALSE(out.contains(name)) << name;
    EXPECT_EQ(out.value("HOME"), "/home/u");
}

TEST(CleanSubprocessEnv, PassesUnchangedOutsideAnyPackage)
{
    QProcessEnvironment env = env_of({{"PATH", "/a::/b"}, {"PATH_ORIG", "/c"}, {"OWD", "/x"}});
    // With no prefix and not packaged, even the empty entry in "/a::/b" and OWD stay.
    EXPECT_EQ(clean_environment(env, {}, false), env);
    // A packaged run without a bundle prefix still takes the saved values and drops the runtime's own.
    QProcessEnvironment packaged = clean_environment(env, {}, true);
    EXPECT_EQ(packaged.value("PATH"), "/c");
    EXPECT_FALSE(packaged.contains("OWD"));
    // In this build tree the program is not packaged: the process's own environment passes unchanged.
    test::ScopedEnv path("PATH", QString("/usr/bin:/bin"));
    // PATH is set for this scope only, and the result must equal the process environment as it now
    // is.
    EXPECT_EQ(clean_subprocess_env(), QProcessEnvironment::systemEnvironment());
}

TEST(DependencyWarning, ListsEveryMissingProgramThenTheHelp)
{
    // Each missing program becomes a bullet line, joined by newlines, followed by the platform's
    // help text.
    EXPECT_EQ(DependencyChecker::warning_details({"A (a)", "B"}),
              QString::fromUtf8("• A (a)\n• B") + QString::fromUtf8(platform::DEPENDENCY_HELP));
    EXPECT_EQ(QString::fromUtf8(platform::DEPENDENCY_HELP),
              "\n\nInstallation (Ubuntu/Debian):\nsudo apt install libnotify-bin xclip\n\n"
              "Unter Wayland: KWin oder das Screenshot-Portal.");

    // Opened over its parent without waiting: the program goes on while it is up.
    QWidget parent;
    parent.show();
    // Returns at once with the box still open, so the test can inspect it.
    QMessageBox* box =
        DependencyChecker::show_dependency_warning({"Desktop-Benachrichtigungen (libnotify-bin)"}, &parent);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->windowTitle(), "Fehlende Programme");
    EXPECT_EQ(box->text(), QString::fromUtf8("Für alle Funktionen fehlen diese Programme:"));
    EXPECT_TRUE(box->detailedText().startsWith(
        QString::fromUtf8("• Desktop-Benachrichtigungen (libnotify-bin)\n\nInstallation")));
    // Turns null once the box is deleted after closing.
    QPointer<QMessageBox> closed(box);
    box->accept();
    EXPECT_TRUE(test::wait_until([&] {
        // Deferred deletions are otherwise delivered only by a running loop, so they are sent by
        // hand for the pointer to clear.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return closed.isNull();
    })) << "deleted once closed";

    // Nothing is shown for an empty list.
    EXPECT_EQ(DependencyChecker::show_dependency_warning({}, &parent), nullptr);
}

} // namespace
