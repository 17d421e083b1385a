// Captures on real X servers of the test's own, each run in a probe process: several screens with different
// device-pixel ratios (Xephyr with Xinerama heads), the active window under openbox found by xdotool, and the
// fallback to the screen under the pointer.
#include <QDir>
#include <QGuiApplication>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "capture/capture.h"
#include "capture/capture_support.h"
#include "core/paths.h"

namespace lumora::test {
namespace {

const QRgb BLACK = qRgb(0, 0, 0);
const QRgb WHITE = qRgb(0xff, 0xff, 0xff);
const QRgb SCREEN_COLOURS[] = {qRgb(0xd0, 0x30, 0x30), qRgb(0x30, 0x30, 0xd0), qRgb(0xd0, 0xd0, 0x30)};
const QRgb WINDOW_GREEN = qRgb(0x20, 0xc0, 0x40);

struct Screen {
    QRect geometry;
    double ratio;
};

std::vector<Screen> screens_of(const QString& probe_output)
{
    std::vector<Screen> screens;
    static const QRegularExpression line(
        QStringLiteral("^screen \\S+ (-?\\d+) (-?\\d+) (\\d+) (\\d+) ([\\d.]+)$"),
        QRegularExpression::MultilineOption);
    auto it = line.globalMatch(probe_output);
    while (it.hasNext()) {
        const auto m = it.next();
        screens.push_back({QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                                 m.captured(4).toInt()),
                           m.captured(5).toDouble()});
    }
    return screens;
}

QProcessEnvironment probe_env(const QString& display, const QString& factors = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (factors.isEmpty())
        env.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    else
        env.insert(QStringLiteral("QT_SCREEN_SCALE_FACTORS"), factors);
    return env;
}

// Counts pixels that differ from what the probe's painting gives under the composition rule: each screen's
// native pixels scaled into (corner - virtual corner) x scale, size x scale; white markers at logical
// (10,10) 20x20; black elsewhere.
int wrong_pixels(const QImage& image, const std::vector<Screen>& screens, QString& first)
{
    QRect all;
    double scale = 1;
    for (const Screen& s : screens) {
        all = all.united(s.geometry);
        scale = std::max(scale, s.ratio);
    }
    std::vector<QRect> targets;
    for (const Screen& s : screens)
        targets.push_back(QRect(int((s.geometry.x() - all.x()) * scale),
                                int((s.geometry.y() - all.y()) * scale), int(s.geometry.width() * scale),
                                int(s.geometry.height() * scale)));
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QRgb expected = BLACK;
            for (size_t i = 0; i < targets.size(); ++i) {
                if (!targets[i].contains(x, y))
                    continue;
                const QRect marker(targets[i].x() + int(10 * scale), targets[i].y() + int(10 * scale),
                                   int(20 * scale), int(20 * scale));
                expected = marker.contains(x, y) ? WHITE : SCREEN_COLOURS[i % 3];
                break;
            }
            if ((image.pixel(x, y) | 0xff000000) != expected && wrong++ == 0)
                first = QStringLiteral("(%1,%2) is %3, expected %4")
                            .arg(x)
                            .arg(y)
                            .arg(image.pixel(x, y), 0, 16)
                            .arg(expected, 0, 16);
        }
    }
    return wrong;
}

TEST(FullScreen, ComposesScreensOfDifferentRatiosOnBlack)
{
    struct Case {
        const char* what;
        QStringList screens;
        QString factors;
        QString mode;
        QSize size;
    } cases[] = {
        {"side by side, ratio 1", {"1280x1024+0+0", "640x480+1280+0"}, {}, "Vollbild", {1920, 1024}},
        // Qt keeps a scaled screen's corner and halves its size: (1280,0) 320x240 logical.
        {"side by side, ratios 1 and 2",
         {"1280x1024+0+0", "640x480+1280+0"},
         "1;2",
         "fullscreen",
         {3200, 2048}},
        // The third screen keeps its corner at 1920 while the second ends at 1600: a black column between.
        {"three screens, ratios 1, 2, 1",
         {"1280x1024+0+0", "640x480+1280+0", "800x600+1920+0"},
         "1;2;1",
         "fullscreen",
         {5440, 2048}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XServer x(c.screens);
        ASSERT_TRUE(x.ok());
        QTemporaryDir dir;
        ProbeResult result = run_probe({QStringLiteral("--paint"), c.mode, dir.filePath("shot.png")},
                                       probe_env(x.display(), c.factors));
        ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
        const std::vector<Screen> screens = screens_of(result.out);
        ASSERT_EQ(screens.size(), size_t(c.screens.size())) << result.out.toStdString();
        ASSERT_EQ(result.image.size(), c.size);
        QString first;
        EXPECT_EQ(wrong_pixels(result.image, screens, first), 0) << first.toStdString();
    }
}

// Xephyr keeps its pointer in the middle of the first head, which here has ratio 2.
TEST(ScreenUnderPointer, IsTheScreensNativeImage)
{
    XServer x({QStringLiteral("1280x1024+0+0"), QStringLiteral("640x480+1280+0")});
    ASSERT_TRUE(x.ok());
    QTemporaryDir dir;
    ProbeResult result =
        run_probe({QStringLiteral("--paint"), QStringLiteral("cursor"), dir.filePath("shot.png")},
                  probe_env(x.display(), QStringLiteral("2;1")));
    ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
    // 1280x1024 device pixels, the marker at (20,20) 40x40.
    ASSERT_EQ(result.image.size(), QSize(1280, 1024));
    EXPECT_EQ(result.image.devicePixelRatio(), 1.0);
    EXPECT_EQ(result.image.pixel(300, 300), SCREEN_COLOURS[0]);
    EXPECT_EQ(result.image.pixel(20, 20), WHITE);
    EXPECT_EQ(result.image.pixel(59, 59), WHITE);
    EXPECT_EQ(result.image.pixel(60, 60), SCREEN_COLOURS[0]);
    EXPECT_EQ(result.image.pixel(19, 19), SCREEN_COLOURS[0]);
}

bool all_pixels(const QImage& image, QRgb colour)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixel(x, y) | 0xff000000) != colour)
                return false;
        }
    }
    return true;
}

// xdotool under openbox misplaces a framed window by its frame offset, and with a scale other than 1 the
// composed image is not in X's pixels: the window capture must cut exactly the window in both cases.
TEST(ActiveWindow, CutsExactlyTheWindowUnderAReparentingWindowManager)
{
    struct Case {
        const char* what;
        QStringList screens;
        QString factors;
        QString geometry; // logical
        QSize size;
    } cases[] = {
        {"one screen", {"1280x1024+0+0"}, {}, "100,120,300,200", {300, 200}},
        {"ratio-1 screen in an image of scale 2",
         {"1280x1024+0+0", "640x480+1280+0"},
         "1;2",
         "100,120,300,200",
         {600, 400}},
        {"ratio-2 screen", {"1280x1024+0+0", "640x480+1280+0"}, "2;1", "50,60,150,100", {300, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XServer x(c.screens);
        ASSERT_TRUE(x.ok());
        WindowManager wm(x.display());
        ASSERT_TRUE(wm.ok());
        QTemporaryDir dir;
        ProbeResult result = run_probe({QStringLiteral("--window"), c.geometry,
                                        QStringLiteral("Aktuelles Fenster"), dir.filePath("shot.png")},
                                       probe_env(x.display(), c.factors));
        ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
        EXPECT_EQ(result.image.size(), c.size);
        EXPECT_TRUE(all_pixels(result.image, WINDOW_GREEN));
    }
}

TEST(ActiveWindow, FallsBackToTheScreenUnderThePointer)
{
    XServer x;
    ASSERT_TRUE(x.ok());
    WindowManager wm(x.display());
    ASSERT_TRUE(wm.ok());
    QTemporaryDir bin;
    // A search path without xdotool, and one whose xdotool gives no width.
    const QString broken = bin.filePath(QStringLiteral("broken"));
    QDir().mkpath(broken);
    write_file(broken + QStringLiteral("/xdotool"),
               "#!/bin/sh\necho WINDOW=1; echo X=1; echo Y=2; echo HEIGHT=4\n");
    QFile::setPermissions(broken + QStringLiteral("/xdotool"),
                          QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    for (const QString& path : {bin.filePath(QStringLiteral("none")), broken}) {
        SCOPED_TRACE(path.toStdString());
        QProcessEnvironment env = probe_env(x.display());
        env.insert(QStringLiteral("PATH"), path);
        QTemporaryDir dir;
        LogCapture log;
        ProbeResult result =
            run_probe({QStringLiteral("--paint"), QStringLiteral("--window"),
                       QStringLiteral("100,120,300,200"), QStringLiteral("window"), dir.filePath("shot.png")},
                      env);
        ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
        ASSERT_EQ(result.image.size(), QSize(1280, 1024));
        EXPECT_EQ(result.image.pixel(20, 20), WHITE);
        EXPECT_EQ(result.image.pixel(1000, 800), SCREEN_COLOURS[0]);
        EXPECT_TRUE(log.text().contains(QStringLiteral(
            "INFO - Aktives Fenster nicht ermittelbar, nehme den Bildschirm unter dem Mauszeiger")));
    }
}

// The source rules are evaluated once per capture, also when a window capture falls back to the screen
// under the pointer, and under X11 without asking any desktop service.
TEST(CaptureX11, SourceChosenOncePerCapture)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    for (capture::Mode mode : {capture::Mode::Fullscreen, capture::Mode::Window}) {
        SCOPED_TRACE(capture::mode_word(mode).toStdString());
        LogCapture log;
        capture::Request request;
        request.mode = mode;
        const std::optional<QImage> image = capture::capture(request);
        ASSERT_TRUE(image && !image->isNull());
        EXPECT_EQ(log.text().count(QStringLiteral("DEBUG - Bildquelle gewählt: X11/Qt")), 1)
            << log.text().toStdString();
    }
}

TEST(CaptureModes, WordsAndLabelsMeetTheModes)
{
    struct Case {
        capture::Mode mode;
        const char* word;
        const char* label;
    } cases[] = {
        {capture::Mode::Area, "area", "Bereich auswählen"},
        {capture::Mode::Fullscreen, "fullscreen", "Vollbild"},
        {capture::Mode::Window, "window", "Aktuelles Fenster"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(capture::mode_word(c.mode), QString::fromLatin1(c.word));
        EXPECT_EQ(capture::mode_from_word(QString::fromLatin1(c.word)), c.mode);
        EXPECT_EQ(capture::mode_label(c.mode), QString::fromUtf8(c.label));
        EXPECT_EQ(capture::mode_from_label(QString::fromUtf8(c.label)), c.mode);
    }
    EXPECT_FALSE(capture::mode_from_word(QStringLiteral("Vollbild")));
    EXPECT_FALSE(capture::mode_from_label(QStringLiteral("fullscreen")));
}

} // namespace
} // namespace lumora::test
