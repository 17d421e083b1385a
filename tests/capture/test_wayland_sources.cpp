// The Wayland image sources and their selection, run in this process with the session type set to Wayland:
// the real KWin (kwin_wayland --virtual on a private bus) for the real exchange, its refusal and the
// authorisation through the permission entry the program writes; fake screenshot programs on a test PATH;
// the screenshot service doubles for answers the real services cannot be made to give. The real portal and
// grim are exercised under sway (test_sway.cpp).
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

#include "capture/capture.h"
#include "capture/capture_run.h"
#include "capture/capture_support.h"
#include "capture/kwin_screenshot.h"
#include "capture/portal.h"
#include "core/paths.h"
#include "platform/linux/linux_desktop.h"
#include "support/desktop.h"
#include "support/process.h"

namespace lumora::capture {
namespace {

using test::KWinSession;
using test::PrivateBus;
using test::ScopedEnv;
using test::ScreenshotServices;
using test::TestPath;

const QRgb SPECTACLE = qRgb(0xc0, 0x30, 0x30);
const QRgb GNOME = qRgb(0x30, 0x30, 0xc0);
const QRgb GRIM = qRgb(0x30, 0xc0, 0x30);

// The session type Wayland, a private bus, a search path of fakes and a private temporary folder.
class WaylandSources : public ::testing::Test {
protected:
    WaylandSources()
    {
        programs_.set_env();
        env_.set("XDG_SESSION_TYPE", QStringLiteral("wayland"));
        env_.set("FLATPAK_ID", std::nullopt);
        env_.set("TMPDIR", tmp_.path());
    }
    void TearDown() override
    {
        EXPECT_EQ(test::files_matching(tmp_.path(), QStringLiteral("*")), QStringList())
            << "temporary files left";
    }
    // The image the fake portal hands out (written outside the private temporary folder).
    QString portal_image()
    {
        const QString path = images_.filePath(QStringLiteral("portal.png"));
        QImage image(1280, 1024, QImage::Format_RGB32);
        image.fill(qRgb(0x80, 0x40, 0x10));
        image.save(path);
        return path;
    }

    // Puts the fake screenshot program on the search path as name.
    void add_fake(const QString& name) { programs_.add_fake(name, test::fake_screenshot_tool()); }

    QTemporaryDir tmp_;
    QTemporaryDir images_;
    ScopedEnv env_;
    PrivateBus bus_;
    TestPath programs_;
};

QString error_of(const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("(no error)");
}

TEST_F(WaylandSources, AutoTakesKWinAndNoProgram)
{
    KWinSession kwin(true);
    ASSERT_TRUE(kwin.ok());
    add_fake(QStringLiteral("grim"));
    EXPECT_TRUE(use_kwin());
    EXPECT_FALSE(use_portal());
    const QImage image = grab_all_screens();
    EXPECT_EQ(image.size(), QSize(1280, 720));
    // One KWin capture per screen, cut to the screen's logical width: ratio 1280 / 1280.
    Desktop per_screen(QStringLiteral("Auto"), true);
    EXPECT_TRUE(per_screen.kwin_screens);
    EXPECT_FALSE(per_screen.full);
    EXPECT_TRUE(programs_.runs(QStringLiteral("grim")).isEmpty());
}

TEST_F(WaylandSources, KWinRefusalFallsBackUnderAutoAndFailsWhenChosen)
{
    KWinSession kwin;
    ASSERT_TRUE(kwin.ok());
    add_fake(QStringLiteral("spectacle"));
    add_fake(QStringLiteral("grim"));
    const QString refusal =
        QStringLiteral("KWin erlaubt Lumora die Aufnahme nicht (Desktop-Eintrag fehlt oder passt nicht).");

    test::LogCapture lines;
    const QImage image = grab_all_screens(QStringLiteral("Auto"));
    EXPECT_EQ(image.pixel(5, 5), SPECTACLE);
    EXPECT_TRUE(lines.text().contains(
        QStringLiteral("WARNING - KWin direkt nicht moeglich, nehme die naechste Quelle: ") + refusal));
    EXPECT_TRUE(programs_.runs(QStringLiteral("spectacle"))
                    .value(0)
                    .startsWith(QStringLiteral("-b -n -f -o ") + tmp_.path()));

    EXPECT_EQ(error_of([] { grab_all_screens(QStringLiteral("KWin")); }), refusal);
    EXPECT_EQ(error_of([] { grab_active_window(QStringLiteral("KWin")); }), refusal);
}

TEST_F(WaylandSources, KWinAuthorisesThroughThePermissionEntryTheProgramWrites)
{
    KWinSession kwin;
    ASSERT_TRUE(kwin.ok());
    EXPECT_EQ(
        error_of([] { kwin_screenshot::capture(); }),
        QStringLiteral("KWin erlaubt Lumora die Aufnahme nicht (Desktop-Eintrag fehlt oder passt nicht)."));

    platform::linux_desktop::DesktopContext context;
    context.data = kwin.data_dir();
    context.packaged = true;
    context.current_desktop = QStringLiteral("KDE");
    context.executable = kwin_screenshot::running_executable().value_or(QString());
    context.resource_dir = paths::resource_dir();
    ASSERT_TRUE(platform::linux_desktop::ensure_kwin_entry(context));

    QImage image;
    // KWin notices a new entry within about two seconds.
    ASSERT_TRUE(test::wait_until(
        [&] {
            try {
                image = kwin_screenshot::capture(QStringLiteral("workspace"));
                return true;
            } catch (const KWinError&) {
                return false;
            }
        },
        15000));
    EXPECT_EQ(image.size(), QSize(1280, 720));
    EXPECT_EQ(kwin_screenshot::capture(QStringLiteral("screen"), QStringLiteral("Virtual-0")).size(),
              QSize(1280, 720));
    EXPECT_TRUE(
        test::files_matching(kwin.data_dir() + QStringLiteral("/applications"), QStringLiteral("*.desktop"))
            .size() == 1);
}

TEST_F(WaylandSources, KWinCapturesItsActiveWindowForAWaylandClient)
{
    KWinSession kwin(true);
    ASSERT_TRUE(kwin.ok());
    // The probe is a Wayland client of this KWin and captures its own window, which KWin makes active.
    const QProcessEnvironment env = kwin.client_env();
    QTemporaryDir dir;
    test::ProbeResult result = test::run_probe({QStringLiteral("--window"), QStringLiteral("0,0,400,300"),
                                                QStringLiteral("window"), dir.filePath("w.png")},
                                               env);
    ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
    EXPECT_GE(result.image.width(), 400);
    EXPECT_GE(result.image.height(), 300);
    EXPECT_LT(result.image.width(), 1280);
    EXPECT_EQ(result.image.pixel(result.image.width() / 2, result.image.height() / 2) | 0xff000000,
              qRgb(0x20, 0xc0, 0x40));
}

TEST_F(WaylandSources, DiagnoseOnKWinReadsEveryScreenThroughKWin)
{
    KWinSession kwin(true);
    ASSERT_TRUE(kwin.ok());
    QProcessEnvironment env = kwin.client_env();
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    const test::RunResult run = test::run_lumora({QStringLiteral("diagnose")}, env, 60000);
    const QString text = run.out_text();
    EXPECT_EQ(run.exit_code, 0) << text.toStdString() << run.err_text().toStdString();
    for (const char* line :
         {"Sitzung: Wayland", "Compositor: KWin", "Qt-Plattform: wayland",
          "1280x720 bei 0,0, Qt-Verhältnis 1, Skalierung 1 (1280x720 Pixel laut KWin direkt)",
          "  KWin direkt: Bild 1280x720 in ", "Gewählte Quelle (Einstellung \"Auto\"): KWin direkt",
          "KWin-Berechtigung: kein Eintrag", "Ergebnis: Aufnahme funktioniert über KWin direkt."}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();
    }
}

TEST_F(WaylandSources, KWinAnswersARealClientCannotProvoke)
{
    struct Case {
        const char* mode;
        QString message;
    } cases[] = {
        {"short", QStringLiteral("KWin lieferte ein unvollständiges Bild (4096 Bytes für 64x32).")},
        {"type", QStringLiteral("Unbekanntes Bildformat von KWin: png")},
        {"silent", QStringLiteral("KWin hat das Bild nicht rechtzeitig geliefert.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ScreenshotServices services(QString::fromLatin1(c.mode), {});
        ASSERT_TRUE(services.ok());
        EXPECT_EQ(error_of([] { grab_all_screens(QStringLiteral("KWin")); }), c.message);
        EXPECT_EQ(services.calls().value(0),
                  QStringLiteral("CaptureWorkspace include-cursor=false native-resolution=true"));
    }
    // Under "Auto" the same failure moves on to the next source; the window capture asks for decorations.
    ScreenshotServices services(QStringLiteral("short"), {});
    add_fake(QStringLiteral("grim"));
    EXPECT_EQ(grab_all_screens(QStringLiteral("Auto")).pixel(0, 0), GRIM);
    EXPECT_EQ(grab_screen_at_cursor(QStringLiteral("Auto")).pixel(0, 0), GRIM);
    grab_active_window(QStringLiteral("Auto"));
    const QStringList calls = services.calls();
    EXPECT_TRUE(calls.contains(QStringLiteral("CaptureScreen ") + QGuiApplication::primaryScreen()->name() +
                               QStringLiteral(" include-cursor=false native-resolution=true")))
        << calls.join('\n').toStdString();
    EXPECT_TRUE(calls.contains(QStringLiteral(
        "CaptureActiveWindow include-cursor=false include-decoration=true native-resolution=true")));
}

TEST_F(WaylandSources, SelectionFollowsThePreferenceWithoutKWin)
{
    ScreenshotServices portal({}, QStringLiteral("ok"), portal_image());
    ASSERT_TRUE(portal.ok());
    const QRgb PORTAL = qRgb(0x80, 0x40, 0x10);

    // "KWin" without KWin: the programs, never the portal; none of them is an error.
    EXPECT_EQ(error_of([] { grab_all_screens(QStringLiteral("KWin")); }),
              QStringLiteral(
                  "Unter Wayland fehlt das Screenshot-Portal oder spectacle, grim bzw. gnome-screenshot."));
    EXPECT_TRUE(portal.calls().isEmpty());

    // "Auto" without programs: the portal, asked without a dialog.
    EXPECT_TRUE(use_portal());
    EXPECT_EQ(grab_all_screens().pixel(0, 0), PORTAL);
    ASSERT_EQ(portal.calls().size(), 1);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Screenshot handle_token=lumora_[0-9a-f]{16} interactive=false$"))
            .match(portal.calls().value(0))
            .hasMatch())
        << portal.calls().value(0).toStdString();
    // The window comes from the portal's interactive choice (the user picks it).
    EXPECT_EQ(capture(Request{Mode::Window}).value().pixel(0, 0), PORTAL);
    ASSERT_EQ(portal.calls().size(), 2);
    EXPECT_TRUE(portal.calls().value(1).endsWith(QStringLiteral(" interactive=true")))
        << portal.calls().value(1).toStdString();

    // With grim installed, "Auto" takes grim and the window has no program: fallback through grim.
    add_fake(QStringLiteral("grim"));
    EXPECT_FALSE(use_portal());
    EXPECT_FALSE(grab_active_window());
    EXPECT_EQ(capture(Request{Mode::Window}).value().pixel(0, 0), GRIM);
    // "Portal" insists on the portal; so does any preference inside Flatpak.
    EXPECT_EQ(grab_all_screens(QStringLiteral("Portal")).pixel(0, 0), PORTAL);
    EXPECT_EQ(grab_active_window(QStringLiteral("Portal")).value_or(QImage()).pixel(0, 0), PORTAL);
    {
        ScopedEnv flatpak("FLATPAK_ID", QStringLiteral("org.example.Lumora"));
        EXPECT_EQ(grab_all_screens(QStringLiteral("KWin")).pixel(0, 0), PORTAL);
        EXPECT_EQ(capture(Request{Mode::Window, 0, QStringLiteral("grim")}).value().pixel(0, 0), PORTAL);
    }
    EXPECT_EQ(portal.calls().size(), 6);

    // A named program first, then the others in table order; unknown names try the table.
    add_fake(QStringLiteral("gnome-screenshot"));
    EXPECT_EQ(grab_all_screens(QStringLiteral("gnome-screenshot")).pixel(0, 0), GNOME);
    EXPECT_EQ(grab_all_screens(QStringLiteral("Bildschirmleser")).pixel(0, 0), GRIM);
    EXPECT_EQ(grab_active_window(QStringLiteral("grim")).value().pixel(0, 0), GNOME);
    const QStringList gnome = programs_.runs(QStringLiteral("gnome-screenshot"));
    ASSERT_EQ(gnome.size(), 2);
    EXPECT_TRUE(gnome.at(0).startsWith(QStringLiteral("-f ") + tmp_.path()));
    EXPECT_TRUE(gnome.at(1).startsWith(QStringLiteral("-w -f ") + tmp_.path()));
    EXPECT_TRUE(gnome.at(1).endsWith(QStringLiteral(".png")));
}

TEST_F(WaylandSources, NothingToReadTheScreenIsAnError)
{
    EXPECT_FALSE(use_kwin());
    EXPECT_FALSE(use_portal());
    const QString missing = QStringLiteral(
        "Unter Wayland fehlt das Screenshot-Portal oder spectacle, grim bzw. gnome-screenshot.");
    EXPECT_EQ(error_of([] { capture(Request{Mode::Fullscreen}); }), missing);
    EXPECT_EQ(error_of([] { capture(Request{Mode::Window}); }), missing);
}

TEST_F(WaylandSources, PortalFailuresCarryThePortalsText)
{
    struct Case {
        const char* mode;
        QString message;
    } cases[] = {
        {"deny", QStringLiteral("Aufnahme abgelehnt. Bildschirmfotos in den Systemeinstellungen erlauben.")},
        {"noimage", QStringLiteral("Das Portal lieferte kein Bild (Antwort 0).")},
        {"scheme", QStringLiteral("Unerwartete Antwort des Portals: https://example.org/shot.png")},
        {"error", QStringLiteral("Portal lehnt ab: Screenshot failed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ScreenshotServices portal({}, QString::fromLatin1(c.mode));
        ASSERT_TRUE(portal.ok());
        EXPECT_EQ(error_of([] { portal::screenshot(); }), c.message);
        try {
            grab_all_screens(QStringLiteral("Portal"));
            ADD_FAILURE() << "no error";
        } catch (const CaptureError& e) {
            EXPECT_EQ(e.text(), c.message);
        }
    }
    ScreenshotServices silent({}, QStringLiteral("silent"));
    EXPECT_EQ(error_of([] { portal::screenshot(1500); }),
              QStringLiteral("Das Portal hat nicht rechtzeitig geantwortet."));
    EXPECT_TRUE(portal::available());
}

TEST_F(WaylandSources, PortalFileIsReadAndRemoved)
{
    ScreenshotServices portal({}, QStringLiteral("ok"), portal_image());
    ASSERT_TRUE(portal.ok());
    ASSERT_EQ(portal::screenshot().size(), QSize(1280, 1024));
    // The double's file name has a blank, sent percent-encoded; it is gone after reading.
    const QString log = test::process_log();
    EXPECT_FALSE(log.contains(QStringLiteral("Portal-Datei bleibt liegen")));
}

// The tray instance's road: the portal is asked without waiting in a loop of its own, its answer (or its
// failure's text, or its silence) comes through the running event loop, and a capture that reads through
// the portal goes on with that answer. A capture cancelled while the portal is asked ends at once.
TEST_F(WaylandSources, PortalAnswersComeThroughTheEventLoop)
{
    struct Case {
        const char* mode;
        int timeout_ms;
        std::optional<QSize> size;
        QString error;
    } cases[] = {
        {"ok", portal::TIMEOUT_MS, QSize(1280, 1024), {}},
        {"deny", portal::TIMEOUT_MS, std::nullopt,
         QStringLiteral("Aufnahme abgelehnt. Bildschirmfotos in den Systemeinstellungen erlauben.")},
        {"silent", 1500, std::nullopt, QStringLiteral("Das Portal hat nicht rechtzeitig geantwortet.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ScreenshotServices portal({}, QString::fromLatin1(c.mode), portal_image());
        ASSERT_TRUE(portal.ok());
        QObject owner;
        int answers = 0;
        std::optional<QImage> image;
        QString error;
        portal::request_screenshot(
            &owner,
            [&](std::optional<QImage> picture, const QString& text) {
                ++answers;
                image = std::move(picture);
                error = text;
            },
            c.timeout_ms);
        EXPECT_EQ(answers, 0); // never inside the request
        ASSERT_TRUE(test::wait_until([&] { return answers == 1; }, 20000));
        EXPECT_EQ(image ? std::optional<QSize>(image->size()) : std::nullopt, c.size);
        EXPECT_EQ(error, c.error);
        if (c.timeout_ms != portal::TIMEOUT_MS)
            continue; // a capture would wait the full minute

        std::optional<Outcome> outcome;
        start(Request{Mode::Fullscreen, 0, QStringLiteral("Portal")}, nullptr,
              [&](const Outcome& result) { outcome = result; });
        EXPECT_FALSE(outcome);
        ASSERT_TRUE(test::wait_until([&] { return outcome.has_value(); }, 20000));
        EXPECT_EQ(outcome->image ? std::optional<QSize>(outcome->image->size()) : std::nullopt, c.size);
        EXPECT_EQ(outcome->error, c.error);
    }

    // A silent portal holds no capture inside start (a wait there would last the portal's full minute): the
    // full screen and the window's dialog alike end at once when cancelled.
    ScreenshotServices silent({}, QStringLiteral("silent"));
    for (Mode mode : {Mode::Fullscreen, Mode::Window}) {
        std::optional<Outcome> outcome;
        int outcomes = 0;
        QElapsedTimer clock;
        clock.start();
        QPointer<capture::Run> run =
            start(Request{mode, 0, QStringLiteral("Portal")}, nullptr, [&](const Outcome& result) {
                outcome = result;
                ++outcomes;
            });
        EXPECT_LT(clock.elapsed(), 10000) << "start waited for the portal";
        ASSERT_TRUE(run);
        run->cancel();
        ASSERT_TRUE(test::wait_until([&] { return outcome.has_value(); }));
        EXPECT_FALSE(outcome->image);
        EXPECT_FALSE(outcome->failed());
        EXPECT_TRUE(test::wait_until([&] { return !run; }));
        EXPECT_EQ(outcomes, 1);
    }
}

// Window mode through the portal's dialog, asked without a loop of its own: the user's choice; when the
// dialog gives nothing, the screen under the pointer, read through the portal too, or the portal's text.
TEST_F(WaylandSources, WindowChoiceThroughThePortalComesThroughTheEventLoop)
{
    struct Case {
        const char* mode;
        bool image;
        int calls;
        QString error;
        bool fell_back;
    } cases[] = {
        {"ok", true, 1, {}, false},
        {"deny", false, 2,
         QStringLiteral("Aufnahme abgelehnt. Bildschirmfotos in den Systemeinstellungen erlauben."), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ScreenshotServices portal({}, QString::fromLatin1(c.mode), portal_image());
        ASSERT_TRUE(portal.ok());
        test::LogCapture log;
        std::optional<Outcome> outcome;
        start(Request{Mode::Window, 0, QStringLiteral("Portal")}, nullptr,
              [&](const Outcome& result) { outcome = result; });
        ASSERT_TRUE(test::wait_until([&] { return outcome.has_value(); }, 20000));
        EXPECT_EQ(outcome->image.has_value(), c.image);
        if (c.image) {
            EXPECT_EQ(outcome->image->pixel(0, 0), qRgb(0x80, 0x40, 0x10));
        }
        EXPECT_EQ(outcome->error, c.error);
        ASSERT_EQ(portal.calls().size(), c.calls);
        EXPECT_TRUE(portal.calls().value(0).endsWith(QStringLiteral(" interactive=true")));
        if (c.calls > 1) {
            EXPECT_TRUE(portal.calls().value(1).endsWith(QStringLiteral(" interactive=false")));
        }
        EXPECT_EQ(log.text().contains(QStringLiteral("Fensterauswahl des Portals: ")), c.fell_back)
            << log.text().toStdString();
    }
}

// Where KWin comes first and fails, the portal after it is asked through the event loop too: nothing runs
// inside start (a wait of its own there would run the caller's timers), the answer goes on with the portal's
// picture, and a silent portal holds nothing: the caller's loop keeps running and a cancel ends the capture.
TEST_F(WaylandSources, AfterAFailedKWinReadThePortalAnswersThroughTheEventLoop)
{
    const QRgb PORTAL = qRgb(0x80, 0x40, 0x10);
    struct Case {
        Mode mode;
        const char* interactive; // how the portal was asked
    } cases[] = {{Mode::Fullscreen, "false"}, {Mode::Window, "true"}, {Mode::Area, "false"}};
    for (const char* portal_mode : {"ok", "silent"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(portal_mode) + " " + mode_word(c.mode).toStdString());
            ScreenshotServices services(QStringLiteral("short"), QString::fromLatin1(portal_mode),
                                        portal_image());
            ASSERT_TRUE(services.ok());
            ASSERT_TRUE(use_kwin());
            ASSERT_TRUE(use_portal());
            test::LogCapture log;
            int ticks = 0;
            QTimer ticker;
            QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
            ticker.start(0);
            std::optional<Outcome> outcome;
            QPointer<capture::Run> run =
                start(Request{c.mode}, nullptr, [&](const Outcome& result) { outcome = result; });
            EXPECT_EQ(ticks, 0) << "an event loop ran inside start";
            ASSERT_TRUE(run);
            auto portal_asked = [&] {
                return services.calls().filter(QStringLiteral("Screenshot handle_token")).size() == 1;
            };
            if (QLatin1String(portal_mode) == QLatin1String("ok")) {
                if (c.mode == Mode::Area) {
                    ASSERT_TRUE(test::wait_until(
                        [&] { return log.text().contains(QStringLiteral("Bildschirm eingefroren in")); },
                        20000));
                    run->cancel();
                }
                ASSERT_TRUE(test::wait_until([&] { return outcome.has_value(); }, 20000));
                EXPECT_EQ(outcome->error, QString());
                if (c.mode != Mode::Area) {
                    ASSERT_TRUE(outcome->image);
                    EXPECT_EQ(outcome->image->pixel(0, 0), PORTAL);
                }
            } else {
                ASSERT_TRUE(test::wait_until(portal_asked, 20000));
                const int asked_at = ticks;
                ASSERT_TRUE(test::wait_until([&] { return ticks > asked_at + 10; }));
                EXPECT_FALSE(outcome);
                run->cancel();
                ASSERT_TRUE(test::wait_until([&] { return outcome.has_value(); }));
                EXPECT_FALSE(outcome->image);
                EXPECT_FALSE(outcome->failed());
            }
            EXPECT_TRUE(test::wait_until([&] { return !run; }));
            const QStringList calls = services.calls();
            EXPECT_TRUE(calls.value(0).startsWith(QStringLiteral("Capture")))
                << calls.join('\n').toStdString();
            ASSERT_EQ(calls.filter(QStringLiteral("Screenshot handle_token")).size(), 1)
                << calls.join('\n').toStdString();
            EXPECT_TRUE(calls.filter(QStringLiteral("Screenshot handle_token"))
                            .value(0)
                            .endsWith(QStringLiteral(" interactive=") + QString::fromLatin1(c.interactive)));
            EXPECT_TRUE(
                log.text().contains(QStringLiteral("KWin direkt nicht moeglich, nehme die naechste Quelle")));
        }
    }
}

TEST_F(WaylandSources, ProgramFailuresNameProgramCodeAndErrorOutput)
{
    add_fake(QStringLiteral("grim"));
    {
        ScopedEnv fail("FAKE_EXIT", QStringLiteral("3"));
        ScopedEnv text("FAKE_STDERR", QStringLiteral("  compositor doesn't support wlr-screencopy\n"));
        EXPECT_EQ(error_of([] { grab_all_screens(QStringLiteral("grim")); }),
                  QStringLiteral(
                      "grim lieferte kein Bild (Exit-Code 3) compositor doesn't support wlr-screencopy"));
    }
    {
        ScopedEnv empty("FAKE_NO_IMAGE", QStringLiteral("1"));
        EXPECT_EQ(error_of([] {
                      run_source({QStringLiteral("grim"), QStringLiteral("{out}")});
                  }),
                  QStringLiteral("grim lieferte kein Bild (Exit-Code 0) "));
    }
    // A failing window program gives no window image: the capture goes on with the screen under the pointer.
    add_fake(QStringLiteral("gnome-screenshot"));
    {
        ScopedEnv fail("FAKE_EXIT", QStringLiteral("1"));
        ScopedEnv only_window("FAKE_FAIL_IF_ARG", QStringLiteral("-w"));
        test::LogCapture lines;
        EXPECT_EQ(capture(Request{Mode::Window, 0, QStringLiteral("gnome-screenshot")}).value().pixel(0, 0),
                  GNOME);
        EXPECT_TRUE(lines.text().contains(QStringLiteral(
            "WARNING - Fenster nicht lesbar: gnome-screenshot lieferte kein Bild (Exit-Code 1) ")));
    }
}

TEST_F(WaylandSources, AHangingProgramIsKilledAtItsLimit)
{
    add_fake(QStringLiteral("grim"));
    ScopedEnv hang("FAKE_HANG", QStringLiteral("1"));
    try {
        grab_all_screens(QStringLiteral("grim"));
        ADD_FAILURE() << "no error";
    } catch (const CaptureError& e) {
        ADD_FAILURE() << "a time-out is not a CaptureError: " << e.what();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("grim: Zeitlimit von 15000 ms überschritten"));
    }
}

} // namespace
} // namespace lumora::capture
