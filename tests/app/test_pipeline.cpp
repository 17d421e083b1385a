// The window's main job end to end on a real X server: a screenshot from the tray menu (driven over D-Bus as
// a panel does) and from the main button, the overlay with real XTEST input, the editor window, the upload to
// the stand-in, and what the user then finds: the PNG's pixels on the service, the clipboard, the last-link
// field, the status line and the tray message the notification service received. Failures show their texts.
#include <QApplication>
#include <QLabel>
#include <QPixmapCache>
#include <QTest>
#include <gtest/gtest.h>

#include "app/shell/idle_trim.h"
#include "app/shell/shell.h"
#include "app/view/elided_label.h"
#include "pipeline_support.h"

using namespace lumora;
using namespace lumora::pipeline_test;

// From the tray menu: a selection on the overlay with one pen stroke, confirmed with Ctrl+Return.
TEST_F(Pipeline, AreaFromTheTrayMenuWithAMarkReachesTheServiceAndTheUser)
{
    TrayHost host;
    ASSERT_TRUE(host.start());
    NotificationMonitor notifications;
    sign_in();
    Shell shell;
    LumoraWindow& window = shell.window();
    choose_mode(window, "Bereich auswählen");
    ASSERT_TRUE(host.find_menu("Screenshot aufnehmen"));

    Input input;
    Driver driver([&] {
        capture::ScreenOverlay* overlay = visible_overlay();
        if (!overlay || !overlay->windowHandle() || !overlay->windowHandle()->isExposed())
            return false;
        input.run({drag({100, 120}, {400, 320}), drag({150, 200}, {350, 200}), {"key", "ctrl+Return"}});
        return true;
    });
    host.click("Screenshot aufnehmen");
    ASSERT_TRUE(wait_for_status(window, "Hochgeladen, Link kopiert."));
    EXPECT_EQ(status(window)->property("state").toString(), "ok");

    const QString link = shell.prefs().last_link;
    EXPECT_TRUE(link.startsWith(standin_.url() + "/i/")) << link.toStdString();
    // The clipboard program takes the link over from this process in the background; until then a read by
    // another program would wait for this (blocked) process.
    EXPECT_TRUE(test::wait_until([&] { return clipboard() == link; }, 10000)) << clipboard().toStdString();
    EXPECT_EQ(window.findChild<ElidedLabel*>("lastUrl")->full_text(), link);
    EXPECT_TRUE(test::find_button(&window, "Link kopieren")->isEnabled());
    EXPECT_EQ(Config().get("last_url").toString(), link);

    const QImage image = QImage::fromData(http::get(link).body, "PNG");
    ASSERT_EQ(image.size(), QSize(300, 200));
    EXPECT_EQ(image.pixel(20, 20), pattern_at(120, 140));
    EXPECT_EQ(image.pixel(250, 150), pattern_at(350, 270));
    EXPECT_EQ(image.pixel(150, 80), PEN);
    ASSERT_TRUE(test::wait_until([&] { return !notifications.shown().empty(); }, 10000));
    EXPECT_EQ(notifications.shown().front(), std::make_pair(QString("Link kopiert"), link));
    EXPECT_TRUE(test::wait_until([&] { return temporary_files().isEmpty(); }))
        << temporary_files().join(' ').toStdString();
}

// From the main button: the whole screen, through the editor window.
TEST_F(Pipeline, FullScreenFromTheMainButtonGoesThroughTheEditor)
{
    sign_in();
    Shell shell;
    LumoraWindow& window = shell.window();
    window.show_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    choose_mode(window, "Vollbild");

    bool edited = false;
    Driver driver([&] {
        ImageEditor* editor = open_editor();
        if (!editor || !editor->isVisible())
            return false;
        edited = true;
        editor->accept();
        return true;
    });
    ASSERT_TRUE(test::xdotool_click(test::find_button(&window, "Screenshot aufnehmen")));
    ASSERT_TRUE(wait_for_status(window, "Hochgeladen, Link kopiert."));
    EXPECT_TRUE(edited);
    EXPECT_TRUE(window.isVisible());
    const QImage image = QImage::fromData(http::get(shell.prefs().last_link).body, "PNG");
    const QSize screen = QGuiApplication::primaryScreen()->size();
    ASSERT_EQ(image.size(), screen);
    for (QPoint p : {QPoint(5, 5), QPoint(700, 900), QPoint(screen.width() - 3, screen.height() - 3)})
        EXPECT_EQ(image.pixel(p), pattern_at(p.x(), p.y())) << p.x() << "," << p.y();
    EXPECT_TRUE(test::wait_until([&] { return clipboard() == shell.prefs().last_link; }, 10000))
        << clipboard().toStdString();
    EXPECT_TRUE(test::wait_until([&] { return temporary_files().isEmpty(); }));
}

// A cancelled selection and a discarded editor end early; a refused upload and a service that is gone show
// their texts; a revoked sign-in returns the window to the sign-in page.
TEST_F(Pipeline, EarlyEndsAndFailuresShowTheirTexts)
{
    sign_in();
    Shell shell;
    LumoraWindow& window = shell.window();
    window.show_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    {
        SCOPED_TRACE("overlay cancelled");
        choose_mode(window, "Bereich auswählen");
        Driver driver([&] {
            capture::ScreenOverlay* overlay = visible_overlay();
            if (!overlay || !overlay->windowHandle() || !overlay->windowHandle()->isExposed())
                return false;
            QTest::keyClick(overlay, Qt::Key_Escape);
            return true;
        });
        shell.take_screenshot();
        ASSERT_TRUE(wait_for_status(window, "Aufnahme abgebrochen."));
        EXPECT_EQ(status(window)->property("state").toString(), "");
    }
    choose_mode(window, "Vollbild");
    auto through_editor = [&](bool accept) {
        return std::make_unique<Driver>([accept] {
            ImageEditor* editor = open_editor();
            if (!editor || !editor->isVisible())
                return false;
            if (accept)
                editor->accept();
            else
                editor->reject();
            return true;
        });
    };
    {
        SCOPED_TRACE("editor cancelled");
        auto driver = through_editor(false);
        shell.take_screenshot();
        ASSERT_TRUE(wait_for_status(window, "Aufnahme verworfen."));
    }
    const QString before = shell.prefs().last_link;
    {
        SCOPED_TRACE("upload refused");
        standin_.set_option("fail", "/api/upload=500");
        auto driver = through_editor(true);
        shell.take_screenshot();
        ASSERT_TRUE(test::wait_until([&] { return status(window)->property("state") == "error"; }, 60000));
        EXPECT_TRUE(status(window)->text().startsWith("Upload fehlgeschlagen (HTTP 500): "))
            << status(window)->text().toStdString();
        EXPECT_EQ(shell.prefs().last_link, before);
        standin_.set_option("fail", "clear");
    }
    {
        SCOPED_TRACE("revoked sign-in");
        standin_.set_option("fail", "/api/upload=401");
        auto driver = through_editor(true);
        shell.take_screenshot();
        ASSERT_TRUE(
            test::wait_until([&] { return test::current_page(window) == LumoraWindow::PAGE_LOGIN; }, 60000));
        EXPECT_FALSE(shell.account().record().has_value());
        EXPECT_TRUE(window.isVisible());
        bool message_shown = false;
        for (QLabel* label : window.login_page()->findChildren<QLabel*>())
            message_shown |= label->isVisible() && label->text().contains(QString::fromUtf8(REVOKED));
        EXPECT_TRUE(message_shown);
        standin_.set_option("fail", "clear");
    }
    EXPECT_TRUE(test::wait_until([&] { return temporary_files().isEmpty(); }));
}

TEST_F(Pipeline, ServiceDownShowsTheUploadFailure)
{
    auto standin = std::make_unique<test::Standin>();
    const QString server = standin->url();
    test::sign_in_directly(server, standin->issue_token("Jürgen"), "Jürgen");
    standin.reset();
    Shell shell;
    LumoraWindow& window = shell.window();
    window.show_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    choose_mode(window, "Vollbild");
    auto driver = accept_editor();
    shell.take_screenshot();
    ASSERT_TRUE(test::wait_until([&] { return status(window)->property("state") == "error"; }, 60000));
    EXPECT_TRUE(status(window)->text().startsWith("Upload fehlgeschlagen: "))
        << status(window)->text().toStdString();
    EXPECT_TRUE(shell.prefs().last_link.isEmpty());
    EXPECT_TRUE(test::wait_until([&] { return temporary_files().isEmpty(); }));
}

// Two instances of the same account with separate homes: a tool chosen in one editor reaches the other
// through the account, by the upload that follows a capture and the fetch of a newly built window.
TEST_F(Pipeline, PreferenceSyncCarriesAnEditorValueToAnotherInstance)
{
    sign_in();
    Shell first;
    choose_mode(first.window(), "Vollbild");
    Driver driver([] {
        ImageEditor* editor = open_editor();
        if (!editor || !editor->isVisible())
            return false;
        editor->panel->select_tool(Tool::Text);
        editor->accept();
        return true;
    });
    first.take_screenshot();
    ASSERT_TRUE(wait_for_status(first.window(), "Hochgeladen, Link kopiert."));
    EXPECT_EQ(first.config().get("editor/tool").toString(), "text");
    // The upload of the new value has been answered once the fingerprint of what was sent is stored.
    ASSERT_TRUE(test::wait_until(
        [&] {
            return !first.config().get("sync/last_hash").toString().isEmpty() &&
                   !prefsync::changed_since_sync(first.config());
        },
        30000));

    test::FreshHome other_home;
    test::sign_in_directly(standin_.url(), standin_.issue_token("Jürgen", "zweites"), "Jürgen");
    Shell second;
    EXPECT_EQ(second.config().get("editor/tool", "pen").toString(), "pen");
    EXPECT_TRUE(
        test::wait_until([&] { return second.config().get("editor/tool").toString() == "text"; }, 30000));
}

// Once the road is through, the idle trim gives back Qt's pixmap cache (whose timer would wake the idle
// program) and the allocator's free memory; the next capture after it works as the first did, and its end
// brings the next trim.
TEST_F(Pipeline, NextCaptureAfterTheIdleTrimWorks)
{
    sign_in();
    Shell shell;
    LumoraWindow& window = shell.window();
    choose_mode(window, "Vollbild");
    int trims = 0;
    QObject::connect(&shell.idle_trim(), &IdleTrim::trimmed, [&trims] { ++trims; });
    const QSize screen = QGuiApplication::primaryScreen()->size();
    for (const char* round : {"first", "after the trim"}) {
        SCOPED_TRACE(round);
        auto driver = accept_editor();
        window.set_status(QString::fromLatin1(round));
        shell.take_screenshot();
        ASSERT_TRUE(wait_for_status(window, "Hochgeladen, Link kopiert."));
        const QImage image = QImage::fromData(http::get(shell.prefs().last_link).body, "PNG");
        ASSERT_EQ(image.size(), screen);
        EXPECT_EQ(image.pixel(700, 900), pattern_at(700, 900));

        QPixmap cached(8, 8);
        cached.fill(Qt::red);
        QPixmapCache::insert(QStringLiteral("idle-trim-test"), cached);
        const int before = trims;
        ASSERT_TRUE(test::wait_until([&] { return trims > before; }, 20000));
        QPixmap found;
        EXPECT_FALSE(QPixmapCache::find(QStringLiteral("idle-trim-test"), &found));
    }
}
