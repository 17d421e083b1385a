// What the window tells after a capture when something besides the upload goes wrong, or the service says
// something unexpected: a service text in markup stays text, a local copy that could not be made is told
// beside the link, and a new sign-in after a refused one starts with a clean status line.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "app/shell/shell.h"
#include "markup_support.h"
#include "pipeline_support.h"
#include "service/outbox.h"

using namespace lumora;
using namespace lumora::pipeline_test;

// An upload refused with markup in its answer: the status line shows the text as it came, draws no picture
// from disk and reads no /dev/zero (the memory stays flat).
TEST_F(Pipeline, AServiceAnswerInMarkupIsShownAsText)
{
    // Qt chooses its tray (D-Bus or XEmbed) once per process, at the first icon: this is the D-Bus one.
    TrayHost host;
    ASSERT_TRUE(host.start());
    sign_in();
    const QString markup = test::hostile_markup(test::loud_picture(tmp_.path()), QLatin1Char('\''));
    Shell shell;
    LumoraWindow& window = shell.window();
    window.show_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    choose_mode(window, "Vollbild");
    const long before = test::resident_mb();

    standin_.set_option("fail", "/api/upload=500,error=" + markup);
    auto editor = accept_editor();
    shell.take_screenshot();
    ASSERT_TRUE(test::wait_until([&] { return status(window)->property("state") == "error"; }, 60000));
    standin_.set_option("fail", "clear");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(300);

    EXPECT_EQ(status(window)->textFormat(), Qt::PlainText);
    EXPECT_TRUE(status(window)->text().startsWith("Upload fehlgeschlagen (HTTP 500): "));
    EXPECT_TRUE(status(window)->text().contains(markup)) << status(window)->text().toStdString();
    EXPECT_EQ(test::loud_pixels(&window), 0);
    EXPECT_LT(test::resident_mb() - before, 300) << before;

    // With the window hidden the failure also comes as a tray message: the session's notification server
    // reads markup, so the body reaches it with "&", "<" and ">" as entities.
    NotificationMonitor notifications;
    window.hide();
    standin_.set_option("fail", "/api/upload=500,error=" + markup);
    auto second = accept_editor();
    shell.take_screenshot();
    std::pair<QString, QString> shown;
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (const auto& n : notifications.shown())
                if (n.first == "Upload fehlgeschlagen")
                    shown = n;
            return !shown.first.isEmpty();
        },
        60000));
    standin_.set_option("fail", "clear");
    EXPECT_TRUE(shown.second.contains("&lt;img")) << shown.second.toStdString();
    EXPECT_FALSE(shown.second.contains("<img")) << shown.second.toStdString();
}

// Local saving on: a missing default folder is made and takes the copy; a folder that takes no files and a
// missing folder of the user's choice are told in the status line (red) and the tray message, below the
// link, and the upload still counts.
TEST_F(Pipeline, LocalCopyFailuresAreToldBesideTheLink)
{
    TrayHost host;
    ASSERT_TRUE(host.start());
    NotificationMonitor notifications;
    sign_in();
    const QString pictures = home_.path("Pictures");
    const QString missing = home_.path("woanders/fehlt");
    struct Case {
        const char* what;
        QString folder; // empty: the default
        QString note;   // what the user is told; empty: the copy is made
    };
    const std::vector<Case> cases = {
        {"default folder missing in a fresh home", QString(), QString()},
        // A folder on a file system nobody can create files in, root included.
        {"folder takes no files", "/proc",
         "Lokale Kopie nicht gespeichert: Ordner /proc ist nicht beschreibbar"},
        {"chosen folder missing", missing, "Lokale Kopie nicht gespeichert: Ordner " + missing + " fehlt"},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(QFileInfo::exists(c.folder.isEmpty() ? pictures : c.folder) && c.folder != "/proc");
        Config config;
        config.set("save_locally", true);
        if (c.folder.isEmpty())
            config.remove("local_save_path");
        else
            config.set("local_save_path", c.folder);
        test::LogCapture log;
        Shell shell;
        LumoraWindow& window = shell.window();
        choose_mode(window, "Vollbild");
        auto editor = accept_editor();
        shell.take_screenshot();
        ASSERT_TRUE(
            test::wait_until([&] { return status(window)->text().startsWith("Hochgeladen"); }, 60000));
        const QString link = shell.prefs().last_link;
        ASSERT_TRUE(link.startsWith(standin_.url() + "/i/")) << link.toStdString();
        ASSERT_TRUE(test::wait_until([&] { return notifications.shown().size() > seen; }, 10000));
        seen = notifications.shown().size();
        const auto shown = notifications.shown().back();
        EXPECT_EQ(shown.first, "Link kopiert");
        if (c.note.isEmpty()) {
            EXPECT_EQ(status(window)->text(), "Hochgeladen, Link kopiert.");
            EXPECT_EQ(status(window)->property("state"), "ok");
            EXPECT_EQ(shown.second, link);
            const QStringList files = QDir(pictures).entryList(QDir::Files);
            ASSERT_EQ(files.size(), 1);
            EXPECT_EQ(test::read_file(QDir(pictures).filePath(files.first())), http::get(link).body);
        } else {
            EXPECT_EQ(status(window)->text(), "Hochgeladen, Link kopiert. " + c.note + ".");
            EXPECT_EQ(status(window)->property("state"), "error");
            EXPECT_EQ(shown.second, link + "\n" + c.note);
        }
        // Only the default folder is ever made.
        EXPECT_FALSE(QFileInfo::exists(missing));
        EXPECT_FALSE(QFileInfo::exists(home_.path("woanders")));
        EXPECT_TRUE(test::wait_until([&] { return temporary_files().isEmpty(); }));
    }
}

// An upload refused for a withdrawn sign-in leaves the window on the sign-in page; signing in again through
// the code (a real click) brings the main page back without the "Lade hoch …" of the refused upload.
TEST_F(Pipeline, ANewSignInAfterARefusedOneStartsWithACleanStatusLine)
{
    sign_in();
    Shell shell;
    LumoraWindow& window = shell.window();
    window.show_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    choose_mode(window, "Vollbild");
    standin_.set_option("fail", "/api/upload=401");
    {
        auto editor = accept_editor();
        shell.take_screenshot();
        ASSERT_TRUE(
            test::wait_until([&] { return test::current_page(window) == LumoraWindow::PAGE_LOGIN; }, 60000));
    }
    standin_.set_option("fail", "clear");
    standin_.set_option("approve-after", "0");
    standin_.set_option("device-interval", "1");

    LoginPage* login = window.login_page();
    QTest::mouseClick(test::find_button(login, "Ändern"), Qt::LeftButton);
    login->findChild<QLineEdit*>()->setText(standin_.url());
    ASSERT_TRUE(test::xdotool_click(test::find_button(login, "Kein Browser hier? Mit Code anmelden")));
    ASSERT_TRUE(
        test::wait_until([&] { return test::current_page(window) == LumoraWindow::PAGE_MAIN; }, 30000));
    // The refused capture may wait in the outbox and say so; nothing is being uploaded now.
    EXPECT_FALSE(status(window)->text().contains("Lade hoch")) << status(window)->text().toStdString();
    // Its delivery after the new sign-in runs on a thread of its own; it ends here, not in the next test.
    EXPECT_TRUE(test::wait_until([] { return outbox::Outbox().entries().empty(); }, 30000));
}
