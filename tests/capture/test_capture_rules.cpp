// The capture unit's rules that need no screen: geometry, xdotool output, KWin's raw images, the portal's
// names, source selection by installed programs, and the mode dispatch.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "capture/capture.h"
#include "capture/kwin_screenshot.h"
#include "capture/portal.h"
#include "capture/screen_geometry.h"
#include "capture/sway_window.h"
#include "core/constants.h"
#include "core/os.h"
#include "platform/platform.h"
#include "support/test_env.h"

namespace lumora::capture {
namespace {

using test::ScopedEnv;

// The placeholders WS, TILED and FLOAT choose which node has "focused": true, so one tree covers
// five cases: a focused tiled window, a focused floating window on the second output, a focused
// workspace with no window, nothing focused, and text that is not JSON. The expectations give a
// rectangle only when a window node is focused.
TEST(SwayTree, TheFocusedWindowsRectangleOrNone)
{
    // Trimmed from "swaymsg -t get_tree": a tiled window on the first output, a floating one on the second.
    const QByteArray tree = R"({"type": "root", "focused": false, "nodes": [
      {"type": "output", "name": "HEADLESS-1", "focused": false, "nodes": [
        {"type": "workspace", "name": "1", "focused": WS, "floating_nodes": [], "nodes": [
          {"type": "con", "focused": TILED, "rect": {"x": 0, "y": 0, "width": 1280, "height": 720}}]}]},
      {"type": "output", "name": "HEADLESS-2", "focused": false, "nodes": [
        {"type": "workspace", "name": "2", "focused": false, "nodes": [], "floating_nodes": [
          {"type": "floating_con", "focused": FLOAT,
           "rect": {"x": 1330, "y": 40, "width": 300, "height": 200}}]}]}]})";
    // The copy matters because tree is const and replace works in place, so each call starts again
    // from the untouched placeholders.
    auto with = [&](const char* ws, const char* tiled, const char* floating) {
        return QByteArray(tree).replace("WS", ws).replace("TILED", tiled).replace("FLOAT", floating);
    };
    EXPECT_EQ(sway::focused_rect(with("false", "true", "false")), QRect(0, 0, 1280, 720));
    EXPECT_EQ(sway::focused_rect(with("false", "false", "true")), QRect(1330, 40, 300, 200));
    EXPECT_EQ(sway::focused_rect(with("true", "false", "false")), std::nullopt) << "an empty workspace";
    EXPECT_EQ(sway::focused_rect(with("false", "false", "false")), std::nullopt);
    EXPECT_EQ(sway::focused_rect("not json"), std::nullopt);
    // grim_geometry writes the rectangle as "x,y widthxheight", the form grim takes for a region.
    EXPECT_EQ(sway::grim_geometry(QRect(1330, 40, 300, 200)), QStringLiteral("1330,40 300x200"));
}

TEST(CropRect, RoundsEachValueHalvesToEven)
{
    struct Case {
        QRect screen, all;
        double scale;
        QRect expected;
    } cases[] = {
        {{0, 0, 1280, 1024}, {0, 0, 1920, 1024}, 2, {0, 0, 2560, 2048}},
        {{1280, 0, 1280, 1024}, {0, 0, 2560, 1024}, 1.5, {1920, 0, 1920, 1536}},
        // 1.5 -> 2, 0.5 -> 0, 2.5 -> 2, 3.5 -> 4
        {{3, 1, 5, 7}, {0, 0, 10, 10}, 0.5, {2, 0, 2, 4}},
        {{0, 0, 1280, 1024}, {-1280, 0, 2560, 1024}, 1, {1280, 0, 1280, 1024}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(crop_rect(c.screen, c.all, c.scale), c.expected) << c.scale;
}

// Unlike crop_rect, the products are cut toward zero: 3 x 1.5 = 4.5 gives 4, 5 x 1.5 = 7.5 gives
// 7, and 7 x 1.5 = 10.5 gives 10.
TEST(ComposeTarget, TruncatesEachValue)
{
    EXPECT_EQ(compose_target({3, 1, 5, 7}, {0, 0, 10, 10}, 1.5), QRect(4, 1, 7, 10));
    EXPECT_EQ(compose_target({1280, 0, 320, 240}, {0, 0, 1600, 1024}, 2), QRect(2560, 0, 640, 480));
}

// The window comes as left, top, right and bottom edges, and width is right - left, so 100..500 is
// 400 wide. The crop is relative to the chosen screen's corner. A screen reaches as far as its
// size times its ratio, 1280 x 1.5 = 1920 pixels from x 1280, so a window at 3000..3300 centred on
// 3150 still lands on it and is cut to 1920 - 1720 = 200.
TEST(WindowCut, PicksTheScreenHoldingTheCentreAndClipsToIt)
{
    const std::vector<ScreenInfo> side_by_side{{{0, 0, 1280, 1024}, 1}, {{1280, 0, 1280, 720}, 1.5}};
    const std::vector<ScreenInfo> with_gap{{{0, 0, 1000, 1000}, 1}, {{2000, 0, 1000, 1000}, 1}};
    // The window -1..0 has its centre at -0.5. Rounding down gives -1, inside this screen, where
    // cutting toward zero would give 0, just outside. The crop then starts at -1 - (-100) = 99.
    const std::vector<ScreenInfo> left_of_origin{{{-100, 0, 100, 100}, 1}};
    struct Case {
        const char* what;
        int left, top, right, bottom;
        const std::vector<ScreenInfo>& screens;
        int screen;
        QRect crop;
    } cases[] = {
        {"inside the first screen", 100, 100, 500, 400, side_by_side, 0, {100, 100, 400, 300}},
        {"half off the left edge", -200, 100, 200, 400, side_by_side, 0, {0, 100, 200, 300}},
        {"on a scaled screen, native size", 1380, 50, 1780, 350, side_by_side, 1, {100, 50, 400, 300}},
        {"running past a scaled screen's native edge",
         3000,
         0,
         3300,
         100,
         side_by_side,
         1,
         {1720, 0, 200, 100}},
        {"centre in the gap between screens", 900, 0, 2100, 100, with_gap, -1, {}},
        {"centre rounds down below zero", -1, 10, 0, 20, left_of_origin, 0, {99, 10, 1, 10}},
    };
    for (const Case& c : cases) {
        std::optional<WindowCut> cut = window_cut(c.left, c.top, c.right, c.bottom, c.screens);
        if (c.screen < 0) {
            EXPECT_FALSE(cut) << c.what;
            continue;
        }
        // ASSERT_TRUE ends the whole test at the first missing cut, so the dereferences below
        // never meet an empty optional.
        ASSERT_TRUE(cut) << c.what;
        EXPECT_EQ(cut->screen, c.screen) << c.what;
        EXPECT_EQ(cut->crop, c.crop) << c.what;
    }
}

// The expectations follow one rule: a window's offset from its screen's corner is multiplied by
// the image scale over that screen's ratio, added to the screen's place in the image, then clipped
// to the image. With mixed (scale 2): 100 x 2 / 1 = 200, and 2560 + 20 x 2 / 2 = 2580. With
// left_right only the move by the virtual corner stays, -100 + 1280 = 1180, and 2480 + 200 is cut
// to 80.
TEST(ComposedWindowRect, LandsOnThePixelsTheScreenWasComposedTo)
{
    // Qt's view of two screens with ratios 1 and 2: the second keeps its corner, its size is halved.
    const std::vector<ScreenInfo> mixed{{{0, 0, 1280, 1024}, 1}, {{1280, 0, 320, 240}, 2}};
    const QSize mixed_image(3200, 2048);
    const std::vector<ScreenInfo> left_right{{{-1280, 0, 1280, 1024}, 1}, {{0, 0, 1280, 1024}, 1}};
    struct Case {
        const char* what;
        QRect window;
        const std::vector<ScreenInfo>& screens;
        QSize image;
        QRect expected;
    } cases[] = {
        {"ratio-1 screen scaled up", {100, 120, 300, 200}, mixed, mixed_image, {200, 240, 600, 400}},
        {"ratio-2 screen at native size", {1300, 10, 100, 50}, mixed, mixed_image, {2580, 10, 100, 50}},
        {"plain move by the virtual corner",
         {-100, 10, 200, 100},
         left_right,
         {2560, 1024},
         {1180, 10, 200, 100}},
        {"clipped to the image", {1200, 1000, 200, 100}, left_right, {2560, 1024}, {2480, 1000, 80, 24}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(composed_window_rect(c.window, c.screens, c.image), c.expected) << c.what;
}

// Lines without '=' are skipped and WINDOW is optional, but X, Y, WIDTH and HEIGHT must all be
// present and parse as integers. " 30" is accepted, while a missing WIDTH, 3.5, an empty value or
// empty input each give no result.
TEST(XdotoolGeometry, NeedsAllFourWholeNumbers)
{
    const QString full = QStringLiteral("WINDOW=4194348\nX=52\nY=100\nWIDTH=200\nHEIGHT=100\nSCREEN=0\n");
    std::optional<XdotoolGeometry> parsed = parse_xdotool_geometry(full);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->rect, QRect(52, 100, 200, 100));
    EXPECT_EQ(parsed->window, 4194348ul);

    parsed = parse_xdotool_geometry(QStringLiteral("noise line\nX=-20\nY=5=6\nWIDTH= 30\nHEIGHT=40"));
    EXPECT_FALSE(parsed) << "Y=5=6 splits at the first '=' into \"5=6\", which is no number";
    parsed = parse_xdotool_geometry(QStringLiteral("noise line\nX=-20\nY=5\nWIDTH= 30\nHEIGHT=40\n"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->rect, QRect(-20, 5, 30, 40));
    EXPECT_FALSE(parsed->window);

    for (const char* broken :
         {"X=1\nY=2\nHEIGHT=4\n", "X=1\nY=2\nWIDTH=3.5\nHEIGHT=4\n", "", "X=\nY=2\nWIDTH=3\nHEIGHT=4"})
        EXPECT_FALSE(parse_xdotool_geometry(QString::fromLatin1(broken))) << broken;
}

TEST(Capture, LabelsMapToModes)
{
    EXPECT_EQ(UI_MODES().value(QStringLiteral("Vollbild")), QStringLiteral("fullscreen"));
    EXPECT_EQ(UI_MODES().value(QStringLiteral("Aktuelles Fenster")), QStringLiteral("window"));
    EXPECT_EQ(UI_MODES().value(QStringLiteral("Bereich auswählen")), QStringLiteral("area"));
}

// The cases show the rules: XDG_SESSION_TYPE is compared without regard to case, and a non-empty
// WAYLAND_DISPLAY means Wayland even when the session says x11. A FLATPAK_ID given as an empty
// string yields no sandbox.
TEST(Session, WaylandAndFlatpakFromTheEnvironment)
{
    struct Case {
        std::optional<QString> session, display, flatpak;
        bool wayland, sandbox;
    } cases[] = {
        {QStringLiteral("wayland"), std::nullopt, std::nullopt, true, false},
        {QStringLiteral("WAYLAND"), QString(), std::nullopt, true, false},
        {QStringLiteral("x11"), QStringLiteral("wayland-0"), QString(), true, false},
        {QStringLiteral("x11"), QString(), QStringLiteral("org.example.App"), false, true},
        {std::nullopt, std::nullopt, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        ScopedEnv env;
        env.set("XDG_SESSION_TYPE", c.session);
        env.set("WAYLAND_DISPLAY", c.display);
        env.set("FLATPAK_ID", c.flatpak);
        EXPECT_EQ(platform::is_wayland(), c.wayland) << c.session.value_or("-").toStdString();
        EXPECT_EQ(os::in_flatpak(), c.sandbox);
    }
}

// Programs "installed" as empty executables in a folder that is the whole search path.
class InstalledPrograms {
public:
    // Each file gets a shell line and owner read and execute rights so a PATH search accepts it.
    // PATH is set to this folder alone, so programs installed on the host cannot change the
    // result.
    explicit InstalledPrograms(const QStringList& programs)
    {
        for (const QString& program : programs) {
            QFile file(dir_.filePath(program));
            file.open(QIODevice::WriteOnly);
            file.write("#!/bin/sh\n");
            file.close();
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        env_.set("PATH", dir_.path());
    }

private:
    QTemporaryDir dir_;
    ScopedEnv env_;
};

// The expectations give the rule: the preferred program is used if it is installed and can take
// the kind of shot. Otherwise the first installed program in the order spectacle, grim,
// gnome-screenshot that can take it is used. grim has no window command, so grim alone gives
// nothing for a window, and "Auto", "KWin" or an unknown name fall to the table order.
TEST(WaylandSource, PreferredProgramFirstThenTableOrder)
{
    const QStringList spectacle_full{"spectacle", "-b", "-n", "-f", "-o", "{out}"};
    const QStringList spectacle_window{"spectacle", "-b", "-n", "-a", "-o", "{out}"};
    const QStringList grim{"grim", "{out}"};
    const QStringList gnome_full{"gnome-screenshot", "-f", "{out}"};
    const QStringList gnome_window{"gnome-screenshot", "-w", "-f", "{out}"};
    struct Case {
        QStringList installed;
        QString preferred;
        QString kind;
        std::optional<QStringList> expected;
    } cases[] = {
        {{"gnome-screenshot"}, "grim", "fullscreen", gnome_full},
        {{"gnome-screenshot"}, "grim", "window", gnome_window},
        {{"grim"}, "Auto", "fullscreen", grim},
        {{"grim"}, "Auto", "window", std::nullopt},
        {{"spectacle", "grim"}, "grim", "fullscreen", grim},
        {{"spectacle", "grim"}, "grim", "window", spectacle_window},
        {{"spectacle", "grim", "gnome-screenshot"}, "Auto", "fullscreen", spectacle_full},
        {{"spectacle", "grim", "gnome-screenshot"}, "gnome-screenshot", "fullscreen", gnome_full},
        {{"grim", "gnome-screenshot"}, "no-such-tool", "fullscreen", grim},
        {{"grim", "gnome-screenshot"}, "KWin", "window", gnome_window},
        {{}, "Auto", "fullscreen", std::nullopt},
    };
    for (const Case& c : cases) {
        InstalledPrograms installed(c.installed);
        EXPECT_EQ(wayland_source(c.preferred, c.kind), c.expected)
            << c.installed.join(',').toStdString() << " / " << c.preferred.toStdString() << " / "
            << c.kind.toStdString();
    }
}

QByteArray pixels(int count, char value)
{
    return QByteArray(count, value);
}

// Each line's 8 pixel bytes are followed by 4 bytes of padding, so stride 12 = 2 x 4 + 4. A
// decoder that ignored the stride would read the second line from the padding.
TEST(KWinDecode, BuildsAnImageThatOwnsItsPixels)
{
    // Two pixels a line with 4 bytes of padding; format 4 is Qt's RGB32.
    QByteArray data;
    for (int line = 0; line < 2; ++line) {
        data.append(QByteArray::fromHex("0000ffff00ff00ff"));
        data.append(pixels(4, 'x'));
    }
    QImage image = kwin_screenshot::decode(
        {{"type", "raw"}, {"width", 2u}, {"height", 2u}, {"stride", 12u}, {"format", 4u}}, data);
    // Zeroing the source after decoding shows the image holds its own copy: pixels still read from
    // data's buffer would now be black.
    data.fill('\0');
    ASSERT_EQ(image.size(), QSize(2, 2));
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_EQ(image.pixel(0, 1), qRgb(0xff, 0, 0));
    EXPECT_EQ(image.pixel(1, 1), qRgb(0, 0xff, 0));

    // Defaults: type raw, stride width x 4, format ARGB32 premultiplied.
    image = kwin_screenshot::decode({{"width", 3u}, {"height", 1u}}, pixels(12, '\x10'));
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(image.size(), QSize(3, 1));
}

// An image is refused when its bytes fall short of height x stride (here 32 x 256 = 8192 needed
// against 4096), when a side is zero even with nothing to read, or when its type or format is
// unknown. Each refusal is a KWinError whose text names the case.
TEST(KWinDecode, RefusesIncompleteAndUnknownImages)
{
    struct Case {
        QVariantMap results;
        int bytes;
        QString message;
    } cases[] = {
        {{{"width", 64u}, {"height", 32u}, {"stride", 256u}},
         4096,
         QStringLiteral("KWin lieferte ein unvollständiges Bild (4096 Bytes für 64x32).")},
        {{{"width", 0u}, {"height", 32u}},
         0,
         QStringLiteral("KWin lieferte ein unvollständiges Bild (0 Bytes für 0x32).")},
        {{{"type", "png"}, {"width", 1u}, {"height", 1u}},
         4,
         QStringLiteral("Unbekanntes Bildformat von KWin: png")},
        {{{"width", 1u}, {"height", 1u}, {"format", 999u}},
         4,
         QStringLiteral("Unbekanntes Bildformat von KWin: format 999")},
    };
    for (const Case& c : cases) {
        try {
            kwin_screenshot::decode(c.results, pixels(c.bytes, 0));
            // Reached only when decode returns instead of throwing; any other exception type
            // escapes to gtest.
            ADD_FAILURE() << c.message.toStdString();
        } catch (const KWinError& e) {
            EXPECT_EQ(e.text(), c.message);
        }
    }
}

// The path is quoted on the Exec line because it contains a space, and Icon falls back to APP_ID
// when no icon path is passed. running_executable must name this test binary.
TEST(KWinEntry, NamesTheExecutableAndTheInterface)
{
    EXPECT_EQ(kwin_screenshot::desktop_entry(QStringLiteral("/opt/Lumora Desktop/lumora-desktop")),
              QStringLiteral("[Desktop Entry]\nType=Application\nName=Lumora Desktop\n"
                             "Exec=\"/opt/Lumora Desktop/lumora-desktop\"\nIcon=") +
                  QString::fromUtf8(APP_ID) +
                  QStringLiteral("\nNoDisplay=true\nTerminal=false\n"
                                 "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n"));
    EXPECT_TRUE(kwin_screenshot::desktop_entry(QStringLiteral("/x"), QStringLiteral("/icons/l.svg"))
                    .contains(QStringLiteral("\nIcon=/icons/l.svg\n")));
    std::optional<QString> self = kwin_screenshot::running_executable();
    ASSERT_TRUE(self);
    EXPECT_TRUE(self->endsWith(QStringLiteral("/capture_unit_tests")));
}

// file_from_uri decodes %20 to a space and accepts only file URIs. Any other scheme throws a
// PortalError that quotes the whole URI.
TEST(Portal, FileUris)
{
    EXPECT_EQ(portal::file_from_uri(QStringLiteral("file:///tmp/Bildschirmfoto%20vom%20Tag.png")),
              QStringLiteral("/tmp/Bildschirmfoto vom Tag.png"));
    try {
        portal::file_from_uri(QStringLiteral("https://example.org/a.png"));
        ADD_FAILURE() << "another scheme was accepted";
    } catch (const PortalError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("Unerwartete Antwort des Portals: https://example.org/a.png"));
    }
}

} // namespace
} // namespace lumora::capture
