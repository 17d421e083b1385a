// Live region selection on a real X server with a compositing manager (and without one), driven by real input
// (xdotool): the overlays stay translucent over the desktop while the user drags and marks up, nothing is
// read until the selection is confirmed, and then the screen is read once with the overlays gone. The probe
// covers every screen with a pattern in which each device pixel tells where it is; the screen itself is read
// here straight from the X server.
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <set>

#include "capture/capture_support.h"
#include "capture/x11_grab.h"
#include "core/palette.h"
#include "support/pattern.h"

namespace lumora::test {
namespace {

const QRgb ACCENT = QColor(palette::SAFELIGHT).rgb();
const QRgb PEN = qRgb(0xff, 0x3b, 0x30);

// The probe selecting an area live over its pattern, into dir's "shot.png".
RegionProbe live_area_probe(const QString& display, const QTemporaryDir& dir, const QTemporaryDir& home)
{
    return RegionProbe({QStringLiteral("--pattern"), QStringLiteral("--live"), QStringLiteral("area"),
                        dir.filePath("shot.png")},
                       region_probe_env(display, &home));
}

QString probe_log(const QTemporaryDir& home)
{
    return QString::fromUtf8(read_file(home.filePath(QStringLiteral("lumora/lumora.log"))));
}

// What the X server shows now, in its device pixels.
QImage screen_of(const QString& display)
{
    ScopedEnv env("DISPLAY", display);
    return capture::x11_grab(QRect(0, 0, 1920, 1024), false).value_or(QImage());
}

QRgb opaque(QRgb pixel)
{
    return pixel | 0xff000000;
}

// The pattern as it shows at X's device pixel p (heads side by side at 0 and 1280).
QRgb pattern_at(QPoint p)
{
    return p.x() < 1280 ? pattern_pixel(0, p.x(), p.y()) : pattern_pixel(1, p.x() - 1280, p.y());
}

// Black of alpha 45 over the pattern: every channel a little darker, none lighter.
bool dimmed(const QImage& screen, QPoint p)
{
    const QRgb seen = screen.pixel(p);
    const QRgb under = pattern_at(p);
    auto darker = [](int value, int beneath) { return value <= beneath && value >= beneath * 200 / 255 - 2; };
    return seen != opaque(under) && darker(qRed(seen), qRed(under)) && darker(qGreen(seen), qGreen(under)) &&
           darker(qBlue(seen), qBlue(under));
}

TEST(RegionLiveX11, TheScreenIsReadOnceAfterTheTranslucentOverlaysVanished)
{
    struct Case {
        const char* what;
        QPoint from, to; // X's device pixels
        int screen;
        QRect source; // expected, in that screen's device pixels
    } cases[] = {
        {"ratio-1 head", {100, 120}, {400, 300}, 0, {100, 120, 300, 180}},
        // Logical (100, 50) to (300, 200) on the ratio-2 head: 200 x 150 logical, 400 x 300 device.
        {"ratio-2 head", {1480, 100}, {1880, 400}, 1, {200, 100, 400, 300}},
    };
    XServer x(TWO_HEADS);
    ASSERT_TRUE(x.ok());
    Compositor compositor(x.display());
    ASSERT_TRUE(compositor.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        QTemporaryDir home;
        RegionProbe probe = live_area_probe(x.display(), dir, home);
        ASSERT_TRUE(probe.shown());
        ASSERT_TRUE(probe.xdotool(press_and_pull(c.from, c.to)));
        // While dragging, the desktop shows through: undimmed inside the selection, dimmed outside, the
        // frame on the selection's edge.
        const QPoint inside = (c.from + c.to) / 2;
        const QPoint outside = c.from - QPoint(40, 40);
        const QPoint edge(c.from.x(), inside.y());
        QImage screen;
        EXPECT_TRUE(wait_until(
            [&] {
                screen = screen_of(x.display());
                return !screen.isNull() && opaque(screen.pixel(inside)) == pattern_at(inside) &&
                       dimmed(screen, outside) && opaque(screen.pixel(edge)) == ACCENT;
            },
            10000))
            << std::hex << screen.pixel(inside) << " " << screen.pixel(outside) << " " << screen.pixel(edge);
        EXPECT_FALSE(probe_log(home).contains(QStringLiteral("gelesen")))
            << "read before the selection ended";

        ASSERT_TRUE(probe.xdotool({QStringLiteral("mouseup"), "1"}));
        const ProbeResult result = probe.finish();
        ASSERT_EQ(result.exit_code, 0) << result.out.toStdString();
        ASSERT_EQ(result.image.size(), c.source.size());
        // Neither the dimming, nor the frame, nor the veil: exactly the screen's pixels.
        QString first;
        EXPECT_EQ(pattern_mismatches(result.image, c.screen, c.source.topLeft(), &first), 0)
            << first.toStdString();
        const QString log = probe_log(home);
        EXPECT_EQ(log.count(QStringLiteral("Bereich live gelesen in")), 1) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("eingefroren"))) << log.toStdString();
    }
}

// A redaction drawn live shows as its placeholder over rect: dark with a few light lines, most pixels far
// darker than the pattern beneath (once read, it is made of the pattern's own colours instead).
bool placeholder_over(const QImage& screen, const QRect& rect)
{
    auto sum = [](QRgb p) { return qRed(p) + qGreen(p) + qBlue(p); };
    int dark = 0;
    int seen = 0;
    for (int y = rect.top(); y <= rect.bottom(); y += 5) {
        for (int col = rect.left(); col <= rect.right(); col += 5, ++seen)
            dark += 2 * sum(screen.pixel(col, y)) < sum(pattern_at({col, y})) ? 1 : 0;
    }
    return dark * 10 >= seen * 8;
}

// Marking up live: the canvas over the selection holds no pixels of the screen yet, so the desktop shows
// through it beside the marks, and a redaction shows as a placeholder. Confirming reads the screen and
// applies the redaction to the real pixels. Selection (100,120)-(500,420) on the ratio-1 head; a pen stroke
// along y = 200; a pixelation over (300,300)-(450,400).
TEST(RegionLiveX11, MarkingUpLiveShowsPlaceholdersAndRedactsTheRealPixels)
{
    const int STRENGTH = 12;
    XServer x(TWO_HEADS);
    ASSERT_TRUE(x.ok());
    Compositor compositor(x.display());
    ASSERT_TRUE(compositor.ok());
    QTemporaryDir dir;
    QTemporaryDir home;
    RegionProbe probe({QStringLiteral("--pattern"), QStringLiteral("--live"), QStringLiteral("--annotate"),
                       QStringLiteral("--set"), QStringLiteral("editor/redact_mode=pixelate"),
                       QStringLiteral("--set"), QStringLiteral("editor/redact_strength=%1").arg(STRENGTH),
                       QStringLiteral("area"), dir.filePath("shot.png")},
                      region_probe_env(x.display(), &home));
    ASSERT_TRUE(probe.shown());
    ASSERT_TRUE(probe.xdotool(drag({100, 120}, {500, 420})));
    ASSERT_TRUE(probe.xdotool(drag({150, 200}, {350, 200})));
    // The tool key on its own, a moment before the drag, as a person presses it: once, on a loaded machine,
    // the key sent in the same breath as the drag did not switch the tool before the press.
    ASSERT_TRUE(probe.xdotool(
        {QStringLiteral("key"), QStringLiteral("u"), QStringLiteral("sleep"), QStringLiteral("0.3")}));
    ASSERT_TRUE(probe.xdotool(drag({300, 300}, {450, 400})));

    const QPoint clear(480, 140); // in the selection, away from the marks
    const QPoint stroke(250, 200);
    const QRect redaction(310, 310, 130, 80); // inside the pixelation, on the screen
    auto placeholder_shown = [&](const QImage& screen) { return placeholder_over(screen, redaction); };
    QImage screen;
    EXPECT_TRUE(wait_until(
        [&] {
            screen = screen_of(x.display());
            return !screen.isNull() && opaque(screen.pixel(clear)) == pattern_at(clear) &&
                   opaque(screen.pixel(stroke)) == PEN && placeholder_shown(screen);
        },
        20000))
        << std::hex << screen.pixel(clear) << " " << screen.pixel(stroke) << " "
        << screen.pixel(redaction.center());
    EXPECT_FALSE(probe_log(home).contains(QStringLiteral("gelesen"))) << "read before confirming";

    ASSERT_TRUE(probe.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Return")}));
    const ProbeResult result = probe.finish();
    ASSERT_EQ(result.exit_code, 0) << result.out.toStdString();
    ASSERT_EQ(result.image.size(), QSize(400, 300));
    const QPoint corner(100, 120);
    EXPECT_EQ(opaque(result.image.pixel(stroke - corner)), PEN);
    // The edge, where the frame was, and pixels away from the marks are the screen's.
    QString first;
    EXPECT_EQ(pattern_mismatches(result.image.copy(0, 0, 400, 1), 0, corner, &first), 0)
        << first.toStdString();
    EXPECT_EQ(pattern_mismatches(result.image.copy(0, 0, 1, 300), 0, corner, &first), 0)
        << first.toStdString();
    for (const QPoint p : {QPoint(10, 10), QPoint(20, 250), QPoint(380, 20), QPoint(150, 150)})
        EXPECT_EQ(opaque(result.image.pixel(p)), pattern_pixel(0, p.x() + 100, p.y() + 120))
            << p.x() << "," << p.y();
    // The pixelation is made of the screen's pixels: each one near the pattern beneath it (red and green
    // grow with x and y), in blocks of few colours, and no longer the pattern itself.
    std::set<QRgb> colours;
    int unchanged = 0;
    int far = 0;
    for (int y = redaction.top(); y <= redaction.bottom(); ++y) {
        for (int col = redaction.left(); col <= redaction.right(); ++col) {
            const QRgb got = result.image.pixel(QPoint(col, y) - corner);
            const QRgb under = pattern_pixel(0, col, y);
            colours.insert(opaque(got));
            unchanged += opaque(got) == under ? 1 : 0;
            far += std::abs(qRed(got) - qRed(under)) > 2 * STRENGTH ||
                           std::abs(qGreen(got) - qGreen(under)) > 2 * STRENGTH
                       ? 1
                       : 0;
        }
    }
    const int area = redaction.width() * redaction.height();
    EXPECT_EQ(far, 0);
    EXPECT_LT(unchanged * 10, area);
    EXPECT_LT(int(colours.size()), area / (STRENGTH * STRENGTH / 2));
    EXPECT_EQ(probe_log(home).count(QStringLiteral("Bereich live gelesen in")), 1)
        << probe_log(home).toStdString();
}

// Saving live reads the screen first and hides the overlays meanwhile; a save dialog then cancelled brings
// them back to go on marking over the live desktop (before, the capture stayed under way with nothing on the
// screen; later, the marks lay on the still picture read for the save), and nothing is saved.
TEST(RegionLiveX11, ACancelledSaveDialogBringsTheOverlaysBack)
{
    XServer x(TWO_HEADS);
    ASSERT_TRUE(x.ok());
    Compositor compositor(x.display());
    ASSERT_TRUE(compositor.ok());
    QTemporaryDir dir;
    QTemporaryDir home;
    RegionProbe probe({QStringLiteral("--pattern"), QStringLiteral("--live"), QStringLiteral("--annotate"),
                       QStringLiteral("--set"), QStringLiteral("local_save_path=") + dir.path(),
                       QStringLiteral("area"), dir.filePath("shot.png")},
                      region_probe_env(x.display(), &home));
    ASSERT_TRUE(probe.shown());
    ASSERT_TRUE(probe.xdotool(drag({100, 120}, {500, 420})));
    ASSERT_TRUE(probe.xdotool(drag({150, 200}, {350, 200})));
    ASSERT_TRUE(probe.xdotool(
        {QStringLiteral("key"), QStringLiteral("u"), QStringLiteral("sleep"), QStringLiteral("0.3")}));
    ASSERT_TRUE(probe.xdotool(drag({300, 300}, {450, 400})));
    ASSERT_TRUE(probe.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+s")}));
    ASSERT_TRUE(probe.xdotool(
        {QStringLiteral("sleep"), QStringLiteral("1.5"), QStringLiteral("key"), QStringLiteral("Escape")}));
    // The overlays are back: the screen beside the selection is dimmed again, the pen's stroke shows, and the
    // redaction is a placeholder again, not the pixels read for the save.
    const QPoint beside(800, 700);
    const QRect redaction(310, 310, 130, 80);
    QImage screen;
    EXPECT_TRUE(wait_until(
        [&] {
            screen = screen_of(x.display());
            return !screen.isNull() && dimmed(screen, beside) && opaque(screen.pixel(250, 200)) == PEN &&
                   placeholder_over(screen, redaction);
        },
        20000))
        << std::hex << screen.pixel(beside) << " " << screen.pixel(250, 200) << " "
        << screen.pixel(redaction.center());
    EXPECT_EQ(probe_log(home).count(QStringLiteral("Bereich live gelesen in")), 1)
        << probe_log(home).toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.png")}), QStringList())
        << "saved although cancelled";
}

// Without marking tools, Ctrl+C or Ctrl+S pressed while the button is still held keeps the live selection:
// the screen is read once with the overlays gone (no dimming, no frame in the picture), then copied, or saved
// through the dialog (Return takes the proposed name). Nothing is handed on for an upload, and the copy is
// still on the clipboard after the process has ended.
TEST(RegionLiveX11, WithoutMarkingToolsTheKeysCopyOrSaveTheLiveSelection)
{
    XServer x(TWO_HEADS);
    ASSERT_TRUE(x.ok());
    Compositor compositor(x.display());
    ASSERT_TRUE(compositor.ok());
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "save" : "copy");
        QTemporaryDir dir;
        QTemporaryDir home;
        RegionProbe probe({QStringLiteral("--pattern"), QStringLiteral("--live"), QStringLiteral("--set"),
                           QStringLiteral("local_save_path=") + dir.path(), QStringLiteral("--set"),
                           QStringLiteral("filename_pattern=Live_<title>"), QStringLiteral("area"),
                           dir.filePath("shot.png")},
                          region_probe_env(x.display(), &home));
        ASSERT_TRUE(probe.shown());
        ASSERT_TRUE(probe.xdotool(press_and_pull({100, 120}, {500, 420})));
        // The selection is on the screen before the key: the frame on its left edge.
        QImage screen;
        EXPECT_TRUE(wait_until(
            [&] {
                screen = screen_of(x.display());
                return !screen.isNull() && opaque(screen.pixel(100, 270)) == ACCENT;
            },
            10000))
            << std::hex << screen.pixel(100, 270);
        ASSERT_TRUE(copy_or_save(probe, save));
        ASSERT_TRUE(probe.xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        const ProbeResult result = probe.finish();
        const QString path = dir.filePath("Live_Screenshot.png");
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.png")}),
                  save ? QStringList{QStringLiteral("Live_Screenshot.png")} : QStringList());
        const QImage kept = kept_picture(result, dir, path, save, x.display());
        ASSERT_EQ(kept.size(), QSize(400, 300));
        QString first;
        EXPECT_EQ(pattern_mismatches(kept, 0, QPoint(100, 120), &first), 0) << first.toStdString();
        const QString log = probe_log(home);
        EXPECT_EQ(log.count(QStringLiteral("Bereich live gelesen in")), 1) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("eingefroren"))) << log.toStdString();
    }
}

// Without a compositing manager X would show the translucent overlays black, so a live request selects on
// the still image: the frozen overlay shows the screen undimmed before the drag, and the result is exact.
TEST(RegionLiveX11, WithoutACompositorTheSelectionIsMadeOnTheStillImage)
{
    XServer x(TWO_HEADS);
    ASSERT_TRUE(x.ok());
    QTemporaryDir dir;
    QTemporaryDir home;
    RegionProbe probe = live_area_probe(x.display(), dir, home);
    ASSERT_TRUE(probe.shown());
    const QPoint probe_point(700, 600);
    QImage screen;
    EXPECT_TRUE(wait_until(
        [&] {
            screen = screen_of(x.display());
            return !screen.isNull() && opaque(screen.pixel(probe_point)) == pattern_at(probe_point);
        },
        10000))
        << std::hex << screen.pixel(probe_point);
    ASSERT_TRUE(probe.xdotool(drag({100, 120}, {400, 300})));
    const ProbeResult result = probe.finish();
    ASSERT_EQ(result.exit_code, 0) << result.out.toStdString();
    ASSERT_EQ(result.image.size(), QSize(300, 180));
    QString first;
    EXPECT_EQ(pattern_mismatches(result.image, 0, {100, 120}, &first), 0) << first.toStdString();
    const QString log = probe_log(home);
    EXPECT_TRUE(log.contains(QStringLiteral("Kein Compositing-Manager aktiv"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Bildschirm eingefroren in"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("live gelesen"))) << log.toStdString();
}

} // namespace
} // namespace lumora::test
