// The region overlay under KWin (kwin_wayland --virtual on a private bus), whose ScreenShot2 interface
// gives the still image: the overlays come up transparent at once, and after the settle time the screen
// behind them is read and shown on them. The probe runs as a Wayland client of that KWin and covers the
// screen with a pattern in which each pixel tells where it is. Headless KWin offers its clients no pointer,
// so the drag is given to the overlay as Qt events; the screen reads are real.
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "capture/capture_support.h"
#include "capture/kwin_screenshot.h"
#include "support/pattern.h"

namespace lumora::test {
namespace {

bool kwin_installed()
{
    return !QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"),
                                           {QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin")})
                .isEmpty();
}

// A Wayland client of kwin, with a configuration folder of its own where its log is written.
QProcessEnvironment client_env(const KWinSession& kwin, const QTemporaryDir& home)
{
    QProcessEnvironment env = kwin.client_env();
    env.remove(QStringLiteral("FLATPAK_ID"));
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    return env;
}

int sum(QRgb p)
{
    return qRed(p) + qGreen(p) + qBlue(p);
}

class RegionKWin : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kwin_installed())
            GTEST_SKIP() << "kwin_wayland is not installed (Debian package kwin-wayland)";
    }
    PrivateBus bus_;
};

TEST_F(RegionKWin, TheOverlayComesUpTransparentAndFreezesOnTheScreenReadThroughKWin)
{
    KWinSession kwin(true);
    ASSERT_TRUE(kwin.ok());
    QTemporaryDir dir;
    QTemporaryDir home;
    RegionProbe probe({QStringLiteral("--pattern"), QStringLiteral("area"), dir.filePath("shot.png")},
                      client_env(kwin, home));
    ASSERT_TRUE(probe.shown());
    // Shown before the read: a paint while it still waited for its still image. Had it painted anything
    // but transparency, the read behind it would show it (checked on the result below).
    EXPECT_TRUE(probe.output().contains(QStringLiteral("overlay painted while waiting")))
        << probe.output().toStdString();
    const QString log = QString::fromUtf8(read_file(home.filePath(QStringLiteral("lumora/lumora.log"))));
    EXPECT_TRUE(log.contains(
        QRegularExpression(QStringLiteral("Bildschirm eingefroren in \\d+ ms \\(Overlay schon sichtbar\\)"))))
        << log.toStdString();

    // Then it shows the still image with the instruction above it (a dark box at the top centre).
    const QPoint away(100, 400);
    const QPoint instruction(640, 30);
    QImage screen;
    EXPECT_TRUE(wait_until(
        [&] {
            screen = kwin_screenshot::capture(QStringLiteral("workspace"));
            return screen.size() == QSize(1280, 720) &&
                   (screen.pixel(away) | 0xff000000) == pattern_pixel(0, away.x(), away.y()) &&
                   2 * sum(screen.pixel(instruction)) <
                       sum(pattern_pixel(0, instruction.x(), instruction.y()));
        },
        10000))
        << std::hex << screen.pixel(away) << " " << screen.pixel(instruction);

    probe.send(QStringLiteral("drag 100 120 400 300"));
    const ProbeResult result = probe.finish();
    ASSERT_EQ(result.exit_code, 0) << result.out.toStdString();
    ASSERT_EQ(result.image.size(), QSize(300, 180));
    QString first;
    EXPECT_EQ(pattern_mismatches(result.image, 0, {100, 120}, &first), 0) << first.toStdString();
}

// KWin with two outputs, the second at scale 2 (set through KWin's output management): every screen is
// read on its own at its own scale, so a region inside either gives exactly that screen's device pixels,
// the scaled one at twice the logical size, and never an enlarged copy.
TEST_F(RegionKWin, EachOutputGivesItsOwnDevicePixels)
{
    KWinSession kwin(true, 2);
    ASSERT_TRUE(kwin.ok());
    ASSERT_TRUE(kwin.set_scale(QStringLiteral("Virtual-1"), 2));
    struct Case {
        int screen;
        QRect logical; // on that screen
        int ratio;
    };
    for (const Case& c : {Case{0, QRect(100, 120, 300, 180), 1}, Case{1, QRect(50, 40, 200, 150), 2}}) {
        SCOPED_TRACE(c.screen);
        QTemporaryDir dir;
        QTemporaryDir home;
        RegionProbe probe({QStringLiteral("--pattern"), QStringLiteral("area"), dir.filePath("shot.png")},
                          client_env(kwin, home));
        ASSERT_TRUE(probe.shown());
        const QString log_file = home.filePath(QStringLiteral("lumora/lumora.log"));
        ASSERT_TRUE(wait_until(
            [&] { return QString::fromUtf8(read_file(log_file)).contains(QStringLiteral("eingefroren")); },
            10000));
        const QRect r = c.logical;
        probe.send(QStringLiteral("drag %1 %2 %3 %4 %5")
                       .arg(r.x())
                       .arg(r.y())
                       .arg(r.x() + r.width())
                       .arg(r.y() + r.height())
                       .arg(c.screen));
        const ProbeResult result = probe.finish();
        ASSERT_EQ(result.exit_code, 0) << result.out.toStdString();
        ASSERT_EQ(result.image.size(), r.size() * c.ratio);
        QString first;
        EXPECT_EQ(pattern_mismatches(result.image, c.screen, r.topLeft() * c.ratio, &first), 0)
            << first.toStdString();
    }

    // Across the border the selection comes at the larger ratio: the scaled screen's part exactly.
    QTemporaryDir dir;
    QTemporaryDir home;
    RegionProbe probe({QStringLiteral("--pattern"), QStringLiteral("area"), dir.filePath("shot.png")},
                      client_env(kwin, home));
    ASSERT_TRUE(probe.shown());
    ASSERT_TRUE(wait_until(
        [&] {
            return QString::fromUtf8(read_file(home.filePath(QStringLiteral("lumora/lumora.log"))))
                .contains(QStringLiteral("eingefroren"));
        },
        10000));
    probe.send(QStringLiteral("drag 1200 50 1360 150 0"));
    const ProbeResult result = probe.finish();
    ASSERT_EQ(result.exit_code, 0) << result.out.toStdString();
    ASSERT_EQ(result.image.size(), QSize(320, 200));
    QString first;
    EXPECT_EQ(pattern_mismatches(result.image.copy(160, 0, 160, 200), 1, QPoint(0, 100), &first), 0)
        << first.toStdString();
}

// Without the layer shell (here: the user chose Qt's shell) the overlays are full-screen windows, and
// the user is told nothing about it; the selection is as exact.
TEST_F(RegionKWin, WithoutTheLayerShellTheOverlaysAreFullScreenWindows)
{
    KWinSession kwin(true);
    ASSERT_TRUE(kwin.ok());
    QTemporaryDir dir;
    QTemporaryDir home;
    QProcessEnvironment env = client_env(kwin, home);
    env.insert(QStringLiteral("QT_WAYLAND_SHELL_INTEGRATION"), QStringLiteral("xdg-shell"));
    RegionProbe probe({QStringLiteral("--pattern"), QStringLiteral("area"), dir.filePath("shot.png")}, env);
    ASSERT_TRUE(probe.shown());
    const QString log_file = home.filePath(QStringLiteral("lumora/lumora.log"));
    ASSERT_TRUE(wait_until(
        [&] { return QString::fromUtf8(read_file(log_file)).contains(QStringLiteral("eingefroren")); },
        10000));
    probe.send(QStringLiteral("drag 100 120 400 300"));
    const ProbeResult result = probe.finish();
    ASSERT_EQ(result.exit_code, 0) << result.out.toStdString();
    EXPECT_EQ(result.err, QString());
    EXPECT_FALSE(QString::fromUtf8(read_file(log_file)).contains(QStringLiteral("layer-shell")));
    ASSERT_EQ(result.image.size(), QSize(300, 180));
    QString first;
    EXPECT_EQ(pattern_mismatches(result.image, 0, {100, 120}, &first), 0) << first.toStdString();
}

TEST_F(RegionKWin, ARefusedReadClosesTheShownOverlaysAndEndsWithKWinsText)
{
    // No permission entry for the probe: KWin refuses, and the chosen source "KWin" makes that an error.
    KWinSession kwin;
    ASSERT_TRUE(kwin.ok());
    QTemporaryDir dir;
    QTemporaryDir home;
    const ProbeResult result = run_probe({QStringLiteral("--source"), QStringLiteral("KWin"),
                                          QStringLiteral("area"), dir.filePath("shot.png")},
                                         client_env(kwin, home));
    EXPECT_EQ(result.exit_code, 4) << result.out.toStdString();
    EXPECT_TRUE(result.err.contains(
        QStringLiteral("KWin erlaubt Lumora die Aufnahme nicht (Desktop-Eintrag fehlt oder passt nicht).")))
        << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("overlay painted while waiting")))
        << result.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("shot.png")));
}

} // namespace
} // namespace lumora::test
