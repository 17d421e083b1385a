// Region selection on real X servers of the test's own, driven by real pointer and key input through the
// server (xdotool): the probe covers every screen with a pattern in which each device pixel tells where it
// is, so a selection's result can be checked pixel by pixel, also on a screen with device-pixel ratio 2.
#include <QProcess>
#include <gtest/gtest.h>

#include "capture/capture_support.h"
#include "capture/x11_grab.h"
#include "support/pattern.h"

namespace lumora::test {
namespace {

TEST(RegionX11, ADragGivesExactlyTheSelectedDevicePixels)
{
    struct Case {
        const char* what;
        QPoint from, to; // X's device pixels
        int screen;      // the head the selection lies on
        QRect source;    // expected, in that screen's device pixels
    } cases[] = {
        {"ratio-1 head", {100, 120}, {400, 300}, 0, {100, 120, 300, 180}},
        {"ratio-1 head, dragged up and left", {700, 500}, {650, 420}, 0, {650, 420, 50, 80}},
        // Logical (100, 50) to (300, 200) on the ratio-2 head: 200 x 150 logical, 400 x 300 device.
        {"ratio-2 head", {1480, 100}, {1880, 400}, 1, {200, 100, 400, 300}},
    };
    XServer x(TWO_HEADS);
    ASSERT_TRUE(x.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        RegionProbe probe({QStringLiteral("--pattern"), QStringLiteral("area"), dir.filePath("shot.png")},
                          region_probe_env(x.display()));
        ASSERT_TRUE(probe.shown());
        ASSERT_TRUE(probe.xdotool(drag(c.from, c.to)));
        const ProbeResult result = probe.finish();
        ASSERT_EQ(result.exit_code, 0) << result.out.toStdString();
        ASSERT_EQ(result.image.size(), c.source.size());
        QString first;
        EXPECT_EQ(pattern_mismatches(result.image, c.screen, c.source.topLeft(), &first), 0)
            << first.toStdString();
    }
}

TEST(RegionX11, EscapeRightClickAndATinyDragThenCancelGiveNothing)
{
    XServer x(TWO_HEADS);
    ASSERT_TRUE(x.ok());
    const QStringList escape{QStringLiteral("key"), QStringLiteral("Escape")};
    const QStringList right_click{QStringLiteral("mousemove"), "1500", "200", QStringLiteral("click"), "3"};
    // 2 x 50 pixels is discarded; the overlay goes on and a right click then ends it.
    const QStringList tiny = drag({300, 300}, {302, 350}) + right_click;
    for (const QStringList& input : {escape, right_click, tiny}) {
        SCOPED_TRACE(input.join(' ').toStdString());
        QTemporaryDir dir;
        RegionProbe probe(
            {QStringLiteral("--pattern"), QStringLiteral("Bereich auswählen"), dir.filePath("shot.png")},
            region_probe_env(x.display()));
        ASSERT_TRUE(probe.shown());
        ASSERT_TRUE(probe.xdotool(input));
        const ProbeResult result = probe.finish();
        EXPECT_EQ(result.exit_code, 3) << result.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("shot.png")));
    }
}

bool is(const QImage& image, QPoint p, QRgb colour)
{
    return (image.pixel(p) | 0xff000000) == colour;
}

// Marking in place through real input: a selection on the ratio-1 head (100,120)-(500,420), a pen stroke
// along y = 200 from x = 150 to 350, the redaction tool by its key with blackout from (300,300) to
// (450,400), then changes of the selection, and the "upload" shortcut confirms.
TEST(RegionX11, MarksMadeInPlaceAreInTheReturnedPixels)
{
    const QRgb PEN = qRgb(0xff, 0x3b, 0x30);
    const QRgb BLACKOUT = qRgb(0, 0, 0);
    const QStringList pen_stroke = drag({150, 200}, {350, 200});
    const QStringList blackout =
        QStringList{QStringLiteral("key"), QStringLiteral("u")} + drag({300, 300}, {450, 400});
    // The bottom-right handle lies just outside the corner; pulled by (50, 50).
    const QStringList resize = drag({503, 423}, {553, 473});
    // The canvas's move drag with Alt held: by (120, 60).
    const QStringList move = QStringList{QStringLiteral("keydown"), QStringLiteral("alt")} +
                             drag({200, 250}, {320, 310}) +
                             QStringList{QStringLiteral("keyup"), QStringLiteral("alt")};
    const QStringList confirm{QStringLiteral("key"), QStringLiteral("ctrl+Return")};
    struct Case {
        const char* what;
        QStringList changes;
        QRect selection; // on the screen at the end
    } cases[] = {
        {"as drawn", {}, {100, 120, 400, 300}},
        // Resizing keeps the marks where they are on the screen.
        {"resized by a handle", resize, {100, 120, 450, 350}},
        // Moving carries the marks along over other pixels.
        {"moved", move, {220, 180, 400, 300}},
    };
    XServer x(TWO_HEADS);
    ASSERT_TRUE(x.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        QTemporaryDir home;
        const QProcessEnvironment env = region_probe_env(x.display(), &home);
        RegionProbe probe({QStringLiteral("--pattern"), QStringLiteral("--annotate"), QStringLiteral("--set"),
                           QStringLiteral("editor/redact_mode=blackout"), QStringLiteral("area"),
                           dir.filePath("shot.png")},
                          env);
        ASSERT_TRUE(probe.shown());
        ASSERT_TRUE(probe.xdotool(drag({100, 120}, {500, 420})));
        ASSERT_TRUE(probe.xdotool(pen_stroke));
        ASSERT_TRUE(probe.xdotool(blackout));
        if (!c.changes.isEmpty()) {
            ASSERT_TRUE(probe.xdotool(c.changes));
        }
        ASSERT_TRUE(probe.xdotool(confirm));
        const ProbeResult result = probe.finish();
        ASSERT_EQ(result.exit_code, 0) << result.out.toStdString();
        ASSERT_EQ(result.image.size(), c.selection.size());
        // Marks in image pixels: where they were drawn relative to the first selection, unless the
        // selection moved with them.
        const bool moved = c.selection.topLeft() != QPoint(100, 120);
        const QPoint shift = moved ? QPoint(0, 0) : QPoint(100, 120) - c.selection.topLeft();
        EXPECT_TRUE(is(result.image, QPoint(150, 80) + shift, PEN));
        EXPECT_TRUE(is(result.image, QPoint(60, 80) + shift, PEN));
        EXPECT_TRUE(is(result.image, QPoint(205, 185) + shift, BLACKOUT));
        EXPECT_TRUE(is(result.image, QPoint(340, 275) + shift, BLACKOUT));
        // Unmarked pixels are the screen's under the final selection.
        for (const QPoint p : {QPoint(10, 10), QPoint(20, 250), QPoint(380, 20), QPoint(150, 150)}) {
            EXPECT_TRUE(
                is(result.image, p, pattern_pixel(0, c.selection.x() + p.x(), c.selection.y() + p.y())))
                << p.x() << "," << p.y();
        }
    }
}

// A selection that fills the screen gets the tool bar at the bottom margin, over the selection: it must show
// above the canvas that covers the selection.
TEST(RegionX11, TheToolBarShowsOverASelectionThatFillsTheScreen)
{
    XServer x(TWO_HEADS);
    ASSERT_TRUE(x.ok());
    QTemporaryDir dir;
    QTemporaryDir home;
    const QProcessEnvironment env = region_probe_env(x.display(), &home);
    RegionProbe probe({QStringLiteral("--pattern"), QStringLiteral("--annotate"), QStringLiteral("area"),
                       dir.filePath("shot.png")},
                      env);
    ASSERT_TRUE(probe.shown());
    ASSERT_TRUE(probe.xdotool(drag({0, 0}, {1279, 1023})));
    // The bar's lower left corner, inside its border: at (8, 1024 - 8 - height) it ends at y = 1016.
    const QPoint in_bar(12, 1012);
    const QRgb BAR = qRgb(0x08, 0x0a, 0x0c);
    QRgb seen = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            ScopedEnv display("DISPLAY", x.display());
            const std::optional<QImage> screen = capture::x11_grab(QRect(0, 0, 1280, 1024), false);
            seen = screen ? screen->pixel(in_bar) | 0xff000000 : 0;
            return seen == BAR;
        },
        10000))
        << std::hex << seen;
    ASSERT_TRUE(probe.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    EXPECT_EQ(probe.finish().exit_code, 3);
}

// Copying and saving on the overlay through real input: an arrow drawn with its key, then Ctrl+C or Ctrl+S
// (the save dialog confirmed with Return). The overlay ends without a picture for the upload; the copy is
// still on the clipboard after the process has ended, the saved file is where the settings put it.
TEST(RegionX11, CopyAndSaveOnTheOverlayKeepTheMarkedPicture)
{
    const QRgb PEN = qRgb(0xff, 0x3b, 0x30);
    XServer x(TWO_HEADS);
    ASSERT_TRUE(x.ok());
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "save" : "copy");
        QTemporaryDir dir;
        QTemporaryDir home;
        const QProcessEnvironment env = region_probe_env(x.display(), &home);
        RegionProbe probe({QStringLiteral("--pattern"), QStringLiteral("--annotate"), QStringLiteral("--set"),
                           QStringLiteral("local_save_path=") + dir.path(), QStringLiteral("--set"),
                           QStringLiteral("filename_pattern=Markiert_<title>"), QStringLiteral("area"),
                           dir.filePath("shot.png")},
                          env);
        ASSERT_TRUE(probe.shown());
        ASSERT_TRUE(probe.xdotool(drag({100, 120}, {500, 420})));
        ASSERT_TRUE(probe.xdotool(QStringList{QStringLiteral("key"), QStringLiteral("a")} +
                                  drag({150, 200}, {350, 200})));
        ASSERT_TRUE(copy_or_save(probe, save));
        const ProbeResult result = probe.finish();
        const QString path = dir.filePath("Markiert_Screenshot.png");
        const QImage kept = kept_picture(result, dir, path, save, x.display());
        ASSERT_EQ(kept.size(), QSize(400, 300));
        EXPECT_TRUE(is(kept, QPoint(100, 80), PEN)); // the shaft
        EXPECT_TRUE(is(kept, QPoint(245, 80), PEN)); // just short of the head's tip
        EXPECT_TRUE(is(kept, QPoint(20, 20), pattern_pixel(0, 120, 140)));
    }
}

// A save into a folder that takes no files (even for root): the box says why, and once it is dismissed the
// overlay is back with its marks; Escape then cancels as usual.
TEST(RegionX11, ASaveThatFailsGoesBackToTheOverlay)
{
    XServer x(TWO_HEADS);
    ASSERT_TRUE(x.ok());
    QTemporaryDir dir;
    QTemporaryDir home;
    RegionProbe probe({QStringLiteral("--pattern"), QStringLiteral("--annotate"), QStringLiteral("--set"),
                       QStringLiteral("local_save_path=/proc"), QStringLiteral("--set"),
                       QStringLiteral("filename_pattern=Markiert_<title>"), QStringLiteral("area"),
                       dir.filePath("shot.png")},
                      region_probe_env(x.display(), &home));
    ASSERT_TRUE(probe.shown());
    ASSERT_TRUE(probe.xdotool(drag({100, 120}, {500, 420})));
    ASSERT_TRUE(probe.xdotool(QStringList{QStringLiteral("key"), QStringLiteral("a")} +
                              drag({150, 200}, {350, 200})));
    // Return confirms the dialog, the second one dismisses the box; had no box come, it would have ended the
    // overlay with the picture.
    ASSERT_TRUE(copy_or_save(probe, true));
    ASSERT_TRUE(probe.xdotool({QStringLiteral("sleep"), QStringLiteral("1"), QStringLiteral("key"),
                               QStringLiteral("Return"), QStringLiteral("sleep"), QStringLiteral("0.5"),
                               QStringLiteral("key"), QStringLiteral("Escape")}));
    const ProbeResult result = probe.finish();
    EXPECT_EQ(result.exit_code, 3) << result.out.toStdString() << result.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("shot.png")));
}

// Without marking tools the overlay ends when the drag ends; Ctrl+C or Ctrl+S pressed while the button is
// still held keeps the selection as it is (copied, or saved through the dialog) instead of uploading it.
TEST(RegionX11, WithoutMarkingToolsTheKeysCopyOrSaveTheDraggedSelection)
{
    XServer x(TWO_HEADS);
    ASSERT_TRUE(x.ok());
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "save" : "copy");
        QTemporaryDir dir;
        QTemporaryDir home;
        RegionProbe probe({QStringLiteral("--pattern"), QStringLiteral("--set"),
                           QStringLiteral("local_save_path=") + dir.path(), QStringLiteral("--set"),
                           QStringLiteral("filename_pattern=Bereich_<title>"), QStringLiteral("area"),
                           dir.filePath("shot.png")},
                          region_probe_env(x.display(), &home));
        ASSERT_TRUE(probe.shown());
        ASSERT_TRUE(probe.xdotool(press_and_pull({100, 120}, {500, 420})));
        ASSERT_TRUE(copy_or_save(probe, save));
        ASSERT_TRUE(probe.xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        const ProbeResult result = probe.finish();
        const QString path = dir.filePath("Bereich_Screenshot.png");
        const QImage kept = kept_picture(result, dir, path, save, x.display());
        ASSERT_EQ(kept.size(), QSize(400, 300));
        QString first;
        EXPECT_EQ(pattern_mismatches(kept, 0, QPoint(100, 120), &first), 0) << first.toStdString();
    }
}

} // namespace
} // namespace lumora::test
