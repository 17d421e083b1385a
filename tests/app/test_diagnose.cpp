// "lumora-desktop diagnose" as a child process: on a private X server with a notification server, and on a
// Wayland session that offers nothing (no portal, no tray, no screenshot program), where it must say so and
// fail, and where a screenshot program that hangs is given up after the probe limit.
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "service/account.h"
#include "support/desktop.h"
#include "support/process.h"
#include "support/standin.h"
#include "support/test_env.h"

using namespace lumora;

namespace {

class Diagnose : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp ends the test before its body runs, so no report check is ever made
        // against a display or bus that failed to start.
        ASSERT_TRUE(display_.ok());
        ASSERT_TRUE(bus_.ok());
    }

    test::FreshHome home_;
    // The X11 test expects this size back in the report, both as "320x240 bei 0,0" and as the
    // 320x240 image, so changing it means changing those expected lines too.
    test::PrivateDisplay display_{QSize(320, 240)};
    test::PrivateBus bus_;
};

TEST_F(Diagnose, OnX11ItFindsTheGrabAndTheServicesAndKeepsTheTokenOut)
{
    // Only the notification name is claimed on the private bus, so the report lists a notification
    // service while the Secret Service line is expected to read "fehlt".
    test::BusDouble notifications{{"org.freedesktop.Notifications"}};
    ASSERT_TRUE(notifications.ok());
    test::Standin standin;
    ASSERT_TRUE(standin.running());
    account::TokenResult token;
    // The token is signed in first so the report has an account to describe; the final check then
    // proves that no part of the token reaches standard output.
    token.access_token = standin.issue_token("Jürgen", "box");
    token.account = QStringLiteral("Jürgen");
    token.device = QStringLiteral("box");
    token.server = ServiceAddress(standin.url());
    token.upload_url = QString(standin.url() + "/api/upload");
    account::sign_in(token);

    const test::RunResult run =
        test::run_lumora({"diagnose"}, QProcessEnvironment::systemEnvironment(), 30000);
    const QString text = run.out_text();
    EXPECT_EQ(run.exit_code, 0) << text.toStdString() << run.err_text().toStdString();
    // Each expected line is matched as a substring, so a report line may carry more text after it,
    // such as the time after "Bild 320x240 in ".
    for (const char* line :
         {"Sitzung: X11", "Qt-Plattform: xcb", "320x240 bei 0,0, Qt-Verhältnis 1",
          "  X11/Qt: Bild 320x240 in ", "Gewählte Quelle (Einstellung \"Auto\"): X11/Qt",
          "Portale: Screenshot nein", "Tastenkürzel: Tastatur-Hook", "Tray: keiner gefunden",
          "Benachrichtigungen: ", "Secret Service: fehlt", "Ergebnis: Aufnahme funktioniert über X11/Qt."}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();
    }
    // An empty prefix is contained in any text, so without this assertion the next check would
    // fail for the wrong reason.
    ASSERT_FALSE(token.access_token.isEmpty());
    EXPECT_FALSE(text.contains(token.access_token.left(12)));
}

TEST_F(Diagnose, AWaylandSessionWithoutSourcesFailsAndAHangingProgramIsGivenUp)
{
    test::TestPath path;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // PATH holds only the test's own bin folder, so no screenshot program installed on the machine
    // can be found.
    env.insert(QStringLiteral("PATH"), path.bin());
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // With no DISPLAY and the offscreen platform, no X11 source is left, and the first run must
    // end with exit code 1.
    env.remove(QStringLiteral("DISPLAY"));

    const test::RunResult bare = test::run_lumora({"diagnose"}, env, 30000);
    const QString text = bare.out_text();
    EXPECT_EQ(bare.exit_code, 1) << text.toStdString();
    for (const char* line :
         {"Sitzung: Wayland", "  KWin direkt: nicht angeboten", "  Screenshot-Portal: nicht vorhanden",
          "  grim: nicht installiert", "Gewählte Quelle (Einstellung \"Auto\"): keine",
          "Portale: Screenshot nein (kein xdg-desktop-portal", "GlobalShortcuts nein",
          "Tray: keiner gefunden", "Benachrichtigungen: kein Dienst",
          "Ergebnis: Keine Aufnahme möglich. Unter Wayland grim"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();
    }

    // The fake program is installed under the name grim; with FAKE_HANG set in the environment it
    // is expected to hang instead of delivering a picture.
    path.add_fake(QStringLiteral("grim"), QStringLiteral(FAKE_SCREENSHOT_TOOL));
    env.insert(QStringLiteral("FAKE_HANG"), QStringLiteral("1"));
    QElapsedTimer clock;
    clock.start();
    const test::RunResult hanging = test::run_lumora({"diagnose"}, env, 30000);
    // 15000 ms is well below the 30000 ms run limit, so a diagnose that never gave up on grim
    // fails here rather than only at the run's timeout.
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_EQ(hanging.exit_code, 1) << hanging.out_text().toStdString();
    EXPECT_TRUE(hanging.out_text().contains(QStringLiteral("  grim: fehlgeschlagen nach")));
    EXPECT_TRUE(hanging.out_text().contains(QStringLiteral("Zeitlimit von 3 s überschritten")))
        << hanging.out_text().toStdString();
    EXPECT_TRUE(hanging.out_text().contains(
        QStringLiteral("Ergebnis: Keine Aufnahme möglich: grim lieferte kein Bild")))
        << hanging.out_text().toStdString();

    // The same fake without FAKE_HANG must succeed, which shows that the earlier failure came from
    // the hang and not from the fake itself.
    env.remove(QStringLiteral("FAKE_HANG"));
    const test::RunResult working = test::run_lumora({"diagnose"}, env, 30000);
    EXPECT_EQ(working.exit_code, 0) << working.out_text().toStdString();
    EXPECT_TRUE(working.out_text().contains(QStringLiteral("Ergebnis: Aufnahme funktioniert über grim.")))
        << working.out_text().toStdString();
}

} // namespace
