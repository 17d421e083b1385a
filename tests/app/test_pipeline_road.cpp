// The capture road's one-at-a-time rule and its ways back to rest: the controller on its own, without a
// window, and the window's region overlay left by each of its exits, always followed by a next capture.
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include "app/pipeline/capture_controller.h"
#include "app/shell/shell.h"
#include "pipeline_support.h"

using namespace lumora;
using namespace lumora::pipeline_test;

namespace {

capture::ScreenOverlay* shown_overlay()
{
    capture::ScreenOverlay* overlay = visible_overlay();
    return overlay && overlay->windowHandle() && overlay->windowHandle()->isExposed() ? overlay : nullptr;
}

int visible_overlays()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += qobject_cast<capture::ScreenOverlay*>(widget) && widget->isVisible();
    return count;
}

int open_editors()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += qobject_cast<ImageEditor*>(widget) && widget->isVisible();
    return count;
}

} // namespace

// Without a window: requests while the delay runs or the editor is open are ignored with a log line, the one
// capture ends as one upload whose link is stored, a cancel during the delay or in the editor ends the
// capture, and a request without an account only asks for the sign-in.
TEST_F(Pipeline, ControllerWithoutAWindowTakesOneCaptureAtATime)
{
    std::optional<account::Record> record =
        test::sign_in_directly(standin_.url(), standin_.issue_token("Jürgen"), "Jürgen");
    Config config;
    pipeline::CaptureSettings settings;
    settings.mode = capture::Mode::Fullscreen;
    settings.delay_s = 1;
    settings.direct = true;
    pipeline::CaptureController road(
        config, [&] { return settings; }, [&] { return record; });
    QStringList statuses, links;
    std::vector<bool> busy;
    int sign_in_asked = 0;
    QObject::connect(&road, &pipeline::CaptureController::status,
                     [&](const QString& text, const QString&) { statuses << text; });
    QObject::connect(&road, &pipeline::CaptureController::link, [&](const QString& url) { links << url; });
    QObject::connect(&road, &pipeline::CaptureController::busy_changed,
                     [&](bool now) { busy.push_back(now); });
    QObject::connect(&road, &pipeline::CaptureController::sign_in_needed, [&] { ++sign_in_asked; });
    test::LogCapture log;

    road.request();
    EXPECT_EQ(road.state(), pipeline::CaptureController::State::Waiting);
    road.request();
    EXPECT_TRUE(log.text().contains(" - INFO - Aufnahme läuft schon (Wartezeit), Anfrage übergangen\n"))
        << log.text().toStdString();
    ASSERT_TRUE(test::wait_until([] { return open_editor() && open_editor()->isVisible(); }, 30000));
    EXPECT_EQ(road.state(), pipeline::CaptureController::State::Editing);
    road.request();
    EXPECT_TRUE(log.text().contains(" - INFO - Aufnahme läuft schon (Editor), Anfrage übergangen\n"));
    QTest::qWait(1500); // longer than the delay a second capture would wait
    EXPECT_EQ(open_editors(), 1);
    open_editor()->accept();
    ASSERT_TRUE(test::wait_until([&] { return statuses.contains("Hochgeladen, Link kopiert."); }, 60000))
        << statuses.join(" | ").toStdString();
    ASSERT_EQ(links.size(), 1);
    EXPECT_TRUE(links.first().startsWith(standin_.url() + "/i/"));
    EXPECT_EQ(config.get("last_url").toString(), links.first());
    EXPECT_EQ(standin_.count("/api/upload"), 1);
    EXPECT_EQ(statuses, (QStringList{"Aufnahme …", "Lade hoch …", "Hochgeladen, Link kopiert."}));
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));

    statuses.clear();
    road.request();
    road.cancel();
    EXPECT_FALSE(road.busy());
    EXPECT_EQ(statuses, (QStringList{"Aufnahme …", "Aufnahme abgebrochen."}));
    QTest::qWait(1500);
    EXPECT_EQ(open_editors(), 0);

    statuses.clear();
    settings.delay_s = 0;
    road.request();
    ASSERT_TRUE(test::wait_until([] { return open_editor() && open_editor()->isVisible(); }, 30000));
    road.cancel();
    EXPECT_TRUE(test::wait_until([] { return open_editors() == 0; }));
    EXPECT_FALSE(road.busy());
    EXPECT_EQ(statuses, (QStringList{"Aufnahme …", "Aufnahme verworfen."}));

    record.reset();
    road.request();
    EXPECT_EQ(sign_in_asked, 1);
    EXPECT_FALSE(road.busy());
    EXPECT_EQ(standin_.count("/api/upload"), 1);
    EXPECT_TRUE(test::wait_until([&] { return temporary_files().isEmpty(); }));
}

// Each way out of the overlay (Esc, a confirmed selection, "Beenden" of the window while it is up) closes it
// and leaves the road ready: the next request opens the overlay again.
TEST_F(Pipeline, EveryWayOutOfTheOverlayLeavesTheRoadReadyForTheNext)
{
    sign_in();
    Shell shell;
    LumoraWindow& window = shell.window();
    choose_mode(window, "Bereich auswählen");
    pipeline::CaptureController* road = &shell.capture();
    Input input;
    struct Way {
        const char* what;
        std::function<void(capture::ScreenOverlay*)> leave;
        QString status;
        int uploads;
    };
    const std::vector<Way> ways = {
        {"Esc", [](capture::ScreenOverlay* overlay) { QTest::keyClick(overlay, Qt::Key_Escape); },
         "Aufnahme abgebrochen.", 0},
        {"confirmed selection",
         [&](capture::ScreenOverlay*) {
             input.run({drag({100, 120}, {400, 320}), {"key", "ctrl+Return"}});
             EXPECT_TRUE(test::wait_until([&] { return input.finished(); }, 30000));
         },
         "Hochgeladen, Link kopiert.", 1},
        // "Beenden" ends the event loop, as in the tray instance.
        {"the window's quit",
         [&](capture::ScreenOverlay*) {
             QTimer::singleShot(0, &window, [&] { shell.quit(); });
             QTimer::singleShot(20000, [] { QApplication::exit(2); });
             EXPECT_EQ(QApplication::exec(), 0);
         },
         "Aufnahme abgebrochen.", 1},
        {"Esc again", [](capture::ScreenOverlay* overlay) { QTest::keyClick(overlay, Qt::Key_Escape); },
         "Aufnahme abgebrochen.", 1},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        window.set_status({});
        shell.take_screenshot();
        ASSERT_TRUE(test::wait_until([] { return shown_overlay() != nullptr; }, 30000));
        EXPECT_TRUE(road->busy());
        EXPECT_EQ(visible_overlays(), 1);
        way.leave(shown_overlay());
        ASSERT_TRUE(wait_for_status(window, way.status)) << status(window)->text().toStdString();
        EXPECT_FALSE(road->busy());
        EXPECT_TRUE(test::wait_until([] { return visible_overlays() == 0; }));
        EXPECT_EQ(standin_.count("/api/upload"), way.uploads);
    }
    const QImage image = QImage::fromData(http::get(shell.prefs().last_link).body, "PNG");
    EXPECT_EQ(image.size(), QSize(300, 200));
    EXPECT_EQ(image.pixel(20, 20), pattern_at(120, 140));
    EXPECT_TRUE(test::wait_until([&] { return temporary_files().isEmpty(); }));
}
