// Region selection on real X servers of the test's own, driven by real pointer and key input through the
// server (xdotool): the probe covers every screen with a pattern in which each device pixel tells where it
// is, so a selection's result can be checked pixel by pixel, also on a screen with device-pixel ratio 2.
#include <gtest/gtest.h>

#include "capture/capture_support.h"
#include "support/pattern.h"

namespace lumora::test {
namespace {

const QStringList TWO_HEADS{QStringLiteral("1280x1024+0+0"), QStringLiteral("640x480+1280+0")};

QProcessEnvironment probe_env(const QString& display, const QString& factors)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("QT_SCREEN_SCALE_FACTORS"), factors);
    return env;
}

QStringList drag(QPoint from, QPoint to)
{
    const QPoint mid = (from + to) / 2;
    auto xy = [](QPoint p) { return QStringList{QString::number(p.x()), QString::number(p.y())}; };
    return QStringList{QStringLiteral("mousemove")} + xy(from) +
           QStringList{QStringLiteral("mousedown"), "1"} + QStringList{QStringLiteral("mousemove")} +
           xy(mid) + QStringList{QStringLiteral("mousemove")} + xy(to) +
           QStringList{QStringLiteral("mouseup"), "1"};
}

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
                          probe_env(x.display(), QStringLiteral("1;2")));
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
            probe_env(x.display(), QStringLiteral("1;2")));
        ASSERT_TRUE(probe.shown());
        ASSERT_TRUE(probe.xdotool(input));
        const ProbeResult result = probe.finish();
        EXPECT_EQ(result.exit_code, 3) << result.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("shot.png")));
    }
}

} // namespace
} // namespace lumora::test
