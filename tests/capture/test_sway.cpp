// Real Wayland sources under sway (run by scripts/wayland-session): grim, and the screenshot portal with its
// wlroots backend. The outputs have known backgrounds: HEADLESS-1 1280x720 #336699, HEADLESS-2 1920x1080
// #993366 once created. The region overlay gets its still image through grim, or vanishes before one live
// read.
#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <tuple>

#include "platform/platform.h"

#include "app/diagnose.h"
#include "capture/capture.h"
#include "capture/capture_run.h"
#include "capture/capture_support.h"
#include "capture/layer_shell.h"
#include "capture/portal.h"
#include "capture/screen_overlay.h"
#include "core/config.h"
#include "core/logger.h"
#include "editor/canvas.h"
#include "editor/editor_window.h"
#include "editor/render.h"
#include "editor/tool_controls.h"
#include "editor/tool_panel.h"
#include "support/pattern.h"
#include "virtual_pointer.h"

namespace lumora::capture {
namespace {

const QRgb FIRST = qRgb(0x33, 0x66, 0x99);
const QRgb SECOND = qRgb(0x99, 0x33, 0x66);

bool filled(const QImage& image, QRgb colour)
{
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            if ((image.pixel(x, y) | 0xff000000) != colour)
                return false;
        }
    }
    return true;
}

class Sway : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("LUMORA_TEST_SESSION") != QLatin1String("wayland"))
            GTEST_SKIP() << "runs inside scripts/wayland-session";
        ASSERT_TRUE(platform::is_wayland());
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    }
    QStringList leftovers() const { return test::files_matching(QDir::tempPath(), QStringLiteral("*.png")); }
};

TEST_F(Sway, GrimReadsTheScreen)
{
    // Without KWin and with grim installed, "Auto" reads through grim, and so does a window capture, which
    // grim cannot do: it falls back to the screen under the pointer.
    EXPECT_FALSE(use_kwin());
    EXPECT_FALSE(use_portal());
    const QImage full = capture(Request{Mode::Fullscreen}).value();
    EXPECT_EQ(full.size(), QSize(1280, 720));
    EXPECT_TRUE(filled(full, FIRST));
    const QImage window = capture(Request{Mode::Window}).value();
    EXPECT_EQ(window.size(), QSize(1280, 720));
    EXPECT_TRUE(filled(window, FIRST));
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(Sway, PortalDeliversTheScreenAndItsFileIsRemoved)
{
    EXPECT_TRUE(portal::available());
    const QImage image = portal::screenshot();
    EXPECT_EQ(image.size(), QSize(1280, 720));
    EXPECT_TRUE(filled(image, FIRST));
    const QImage through_capture = capture(Request{Mode::Fullscreen, 0, QStringLiteral("Portal")}).value();
    EXPECT_TRUE(filled(through_capture, FIRST));
    EXPECT_EQ(leftovers(), QStringList()) << "the portal's file stays behind";
}

TEST_F(Sway, EachScreenIsCutFromTheWholeImage)
{
    QProcess swaymsg;
    swaymsg.start(QStringLiteral("swaymsg"), {QStringLiteral("create_output")});
    ASSERT_TRUE(swaymsg.waitForFinished(5000));
    ASSERT_TRUE(test::wait_until([] { return QGuiApplication::screens().size() == 2; }, 10000));
    // sway may take a moment to settle the new output's mode and background.
    ASSERT_TRUE(test::wait_until(
        [] {
            const QImage image = grab_all_screens(QStringLiteral("grim"));
            return image.size() == QSize(3200, 1080) && (image.pixel(3000, 1000) | 0xff000000) == SECOND;
        },
        10000));
    Desktop desktop(QStringLiteral("grim"));
    ASSERT_TRUE(desktop.full);
    for (QScreen* screen : desktop.screens) {
        SCOPED_TRACE(screen->name().toStdString());
        const QPixmap pixmap = desktop.pixmap(screen);
        EXPECT_EQ(pixmap.devicePixelRatio(), 1.0);
        EXPECT_EQ(pixmap.size(), screen->geometry().size());
        EXPECT_TRUE(filled(pixmap.toImage(), screen->geometry().x() == 0 ? FIRST : SECOND));
    }
    EXPECT_EQ(leftovers(), QStringList());
}

// Headless sway has no pointer device, so its seat offers clients no pointer: the drag is given to the
// overlay on the first output as Qt events. The screen reads around it are real.
ScreenOverlay* first_overlay()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* overlay = qobject_cast<ScreenOverlay*>(w);
        if (overlay && overlay->isVisible() && overlay->screen_ref() == QGuiApplication::screens().first())
            return overlay;
    }
    return nullptr;
}

void drag(QPoint from, QPoint to)
{
    ScreenOverlay* overlay = first_overlay();
    ASSERT_TRUE(overlay);
    QTest::mousePress(overlay, Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(overlay, &move);
    QTest::mouseRelease(overlay, Qt::LeftButton, Qt::NoModifier, to);
}

// Runs input once an overlay has painted something other than its transparent wait (its still image, or
// the live veil), inside the selection's nested event loop.
class OnOverlayShown : public QObject {
public:
    explicit OnOverlayShown(std::function<void()> input) : input_(std::move(input))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* overlay = qobject_cast<ScreenOverlay*>(watched);
        if (overlay && event->type() == QEvent::Paint && !overlay->waiting() && !started_) {
            started_ = true;
            QTimer::singleShot(200, this, [this] { input_(); });
        }
        return false;
    }

private:
    std::function<void()> input_;
    bool started_ = false;
};

TEST_F(Sway, AnAreaIsCutFromTheScreenReadThroughGrim)
{
    test::LogCapture log;
    OnOverlayShown input([] { drag({100, 100}, {300, 250}); });
    const std::optional<QImage> image = capture(Request{Mode::Area});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(200, 150));
    // Read through grim before the overlay showed (sway draws black beneath a full-screen window): no
    // dimming, no instruction in the image.
    EXPECT_TRUE(filled(*image, FIRST)) << std::hex << image->pixel(0, 0) << " " << image->pixel(150, 100);
    EXPECT_TRUE(log.text().contains(QStringLiteral("Bildschirm eingefroren in"))) << log.text().toStdString();
    EXPECT_FALSE(log.text().contains(QStringLiteral("Overlay schon sichtbar"))) << log.text().toStdString();
    EXPECT_EQ(leftovers(), QStringList());
}

// Through grim, and through the portal, whose picture comes through the event loop.
TEST_F(Sway, ALiveAreaIsReadOnceAfterTheOverlaysVanished)
{
    for (const QString& source : {QStringLiteral("grim"), QStringLiteral("Portal")}) {
        SCOPED_TRACE(source.toStdString());
        test::LogCapture log;
        OnOverlayShown input([] { drag({400, 300}, {520, 380}); });
        const std::optional<QImage> image = capture(Request{Mode::Area, 0, source, false, true});
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), QSize(120, 80));
        // The live veil (black of alpha 1) would darken #336699 by one step if it were still on the screen.
        EXPECT_TRUE(filled(*image, FIRST));
        EXPECT_EQ(log.text().count(QStringLiteral("Bereich live gelesen in")), 1) << log.text().toStdString();
        EXPECT_EQ(leftovers(), QStringList());
    }
}

TEST_F(Sway, EscapeCancelsADeferredSelection)
{
    OnOverlayShown input([] { QTest::keyClick(first_overlay(), Qt::Key_Escape); });
    EXPECT_FALSE(capture(Request{Mode::Area}));
}

// The outputs' backgrounds become a picture in which neighbouring pixels differ, so a cut that is shifted,
// enlarged or resampled shows.
QString pattern_file(int screen)
{
    // In a folder of its own: the tests look for PNG files left behind in the temporary folder.
    QDir::temp().mkpath(QStringLiteral("lumora-bg"));
    const QString path = QDir::temp().filePath(QStringLiteral("lumora-bg/%1.png").arg(screen));
    if (!QFile::exists(path)) {
        QImage image(960, 540, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, test::pattern_pixel(screen, x * 37, y * 53));
        }
        image.save(path);
    }
    return path;
}

bool swaymsg(const QStringList& args)
{
    QProcess run;
    run.start(QStringLiteral("swaymsg"), args);
    return run.waitForFinished(5000) && run.exitCode() == 0;
}

// What the compositor itself gives for a rectangle of its layout, or with other arguments.
QImage grim(const QStringList& args)
{
    const QString out = QDir::temp().filePath(QStringLiteral("lumora-grim-reference.png"));
    QProcess run;
    run.start(QStringLiteral("grim"), args + QStringList{out});
    if (!run.waitForFinished(10000) || run.exitCode() != 0)
        return {};
    QImage image(out);
    QFile::remove(out);
    return image;
}

QImage grim_rect(const QRect& r)
{
    return grim({QStringLiteral("-g"),
                 QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())});
}

// HEADLESS-1 (1280x720, scale 1) and HEADLESS-2 (960x540 at scale) beside it, both showing a picture.
QScreen* scaled_layout(double scale)
{
    if (QGuiApplication::screens().size() < 2)
        swaymsg({QStringLiteral("create_output")});
    const QString s = QString::number(scale);
    // Placed explicitly: sway moves an output without a position out of the way of one that has one.
    EXPECT_TRUE(swaymsg({QStringLiteral("output"), QStringLiteral("HEADLESS-1"), QStringLiteral("position"),
                         QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("bg"), pattern_file(0),
                         QStringLiteral("stretch")}));
    EXPECT_TRUE(swaymsg({QStringLiteral("output"), QStringLiteral("HEADLESS-2"), QStringLiteral("resolution"),
                         QStringLiteral("960x540"), QStringLiteral("position"), QStringLiteral("1280"),
                         QStringLiteral("0"), QStringLiteral("scale"), s, QStringLiteral("bg"),
                         pattern_file(1), QStringLiteral("stretch")}));
    const QRect logical(1280, 0, int(960 / scale), int(540 / scale));
    QScreen* second = nullptr;
    // Qt learns the new geometry, and swaybg draws the new picture, each in its own time.
    const bool settled = test::wait_until(
        [&] {
            second = nullptr;
            bool first_placed = false;
            for (QScreen* screen : QGuiApplication::screens()) {
                if (screen->geometry() == logical)
                    second = screen;
                first_placed = first_placed || screen->geometry() == QRect(0, 0, 1280, 720);
            }
            const QImage one = grim({QStringLiteral("-o"), QStringLiteral("HEADLESS-1")});
            const QImage two = grim({QStringLiteral("-o"), QStringLiteral("HEADLESS-2")});
            return second && first_placed && two.size() == QSize(960, 540) &&
                   one.pixel(1, 1) != one.pixel(2, 1) && two.pixel(1, 1) != two.pixel(2, 1) &&
                   two.pixel(10, 10) != qRgb(0x99, 0x33, 0x66);
        },
        15000);
    EXPECT_TRUE(settled) << "the scaled layout did not settle";
    return settled ? second : nullptr;
}

void restore_first_output()
{
    swaymsg({QStringLiteral("output"), QStringLiteral("HEADLESS-1"), QStringLiteral("bg"),
             QStringLiteral("#336699"), QStringLiteral("solid_color")});
}

ScreenOverlay* overlay_on(QScreen* screen)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* overlay = qobject_cast<ScreenOverlay*>(w);
        if (overlay && overlay->isVisible() && overlay->screen_ref() == screen)
            return overlay;
    }
    return nullptr;
}

// The drag given to the overlay of screen, in its logical coordinates.
void drag_on(QScreen* screen, QPoint from, QPoint to)
{
    ScreenOverlay* overlay = overlay_on(screen);
    ASSERT_TRUE(overlay);
    QTest::mousePress(overlay, Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(overlay, &move);
    QTest::mouseRelease(overlay, Qt::LeftButton, Qt::NoModifier, to);
}

// Outputs of scale 1 and 1.5 (or 2): every screen is read at its own scale, so a selection inside either
// gives exactly what the compositor's own capture of that rectangle gives, at that output's device pixels,
// never an enlarged copy from an image of the whole layout at the largest scale.
TEST_F(Sway, EachOutputGivesItsOwnDevicePixels)
{
    struct Case {
        double scale;
        QSize second_pixels; // of a 100x100 logical selection on HEADLESS-2
    };
    for (const Case& c : {Case{1.5, {150, 150}}, Case{2, {200, 200}}}) {
        SCOPED_TRACE(c.scale);
        QScreen* second = scaled_layout(c.scale);
        ASSERT_TRUE(second);
        QScreen* first = QGuiApplication::screenAt(QPoint(10, 10));
        ASSERT_TRUE(first);
        ASSERT_EQ(first->geometry(), QRect(0, 0, 1280, 720));

        Desktop desktop(QStringLiteral("Auto"), true);
        EXPECT_TRUE(desktop.program_outputs);
        const QPixmap one = desktop.pixmap(first);
        const QPixmap two = desktop.pixmap(second);
        EXPECT_EQ(one.size(), QSize(1280, 720));
        EXPECT_EQ(one.devicePixelRatio(), 1.0);
        EXPECT_EQ(two.size(), QSize(960, 540));
        EXPECT_EQ(two.devicePixelRatio(), c.scale);

        const QRect inside_first(100, 100, 100, 100);
        const QRect inside_second(1280 + 50, 40, 100, 100);
        for (const auto& [screen, logical, wanted] : {std::tuple(first, inside_first, QSize(100, 100)),
                                                      std::tuple(second, inside_second, c.second_pixels)}) {
            SCOPED_TRACE(screen->name().toStdString());
            const QImage reference = grim_rect(logical);
            ASSERT_EQ(reference.size(), wanted);
            test::LogCapture log;
            const QRect local = logical.translated(-screen->geometry().topLeft());
            OnOverlayShown input(
                [&] { drag_on(screen, local.topLeft(), local.bottomRight() + QPoint(1, 1)); });
            const std::optional<QImage> image = capture(Request{Mode::Area});
            ASSERT_TRUE(image);
            EXPECT_EQ(image->size(), wanted);
            EXPECT_EQ(image->convertToFormat(QImage::Format_RGB32),
                      reference.convertToFormat(QImage::Format_RGB32))
                << log.text().toStdString();
        }
    }
    restore_first_output();
    EXPECT_EQ(leftovers(), QStringList());
}

// The drag from -> to by a real pointer device, held through the compositor (see VirtualPointer).
void pointer_drag(test::VirtualPointer& pointer, QSize layout, QPoint from, QPoint to)
{
    pointer.move(from, layout);
    QTest::qWait(50);
    pointer.press();
    QTest::qWait(50);
    pointer.move((from + to) / 2, layout);
    QTest::qWait(50);
    pointer.move(to, layout);
    QTest::qWait(50);
    pointer.release();
}

// The mean difference of the colour channels of two images of one size.
double mean_difference(const QImage& a, const QImage& b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * a.width() * a.height());
}

// Real pointer drags through sway on outputs of scale 1 and 1.5 (or 2): a selection inside either output
// gives the compositor's own capture of the rectangle (grim -g) pixel for pixel; one across the border
// comes at the larger ratio, the larger-ratio output's part pixel for pixel, the other part enlarged from
// its own output (the compositor filters that enlargement in its own way).
TEST_F(Sway, RealDragsSelectInsideAndAcrossOutputs)
{
    test::VirtualPointer pointer;
    ASSERT_TRUE(pointer.ok()) << "no virtual pointer on this compositor";
    for (const double scale : {1.5, 2.0}) {
        SCOPED_TRACE(scale);
        QScreen* second = scaled_layout(scale);
        ASSERT_TRUE(second);
        const QSize layout(1280 + second->geometry().width(), 720);
        struct Case {
            const char* name;
            QRect logical;
            int exact_from_x; // device columns from here on must equal the compositor's capture
        };
        const int split = int((1280 - 1200) * scale);
        for (const Case& c : {Case{"inside the first", QRect(100, 100, 100, 100), 0},
                              Case{"inside the second", QRect(1280 + 50, 40, 100, 100), 0},
                              Case{"across the border", QRect(1200, 50, 200, 100), split}}) {
            SCOPED_TRACE(c.name);
            const QImage reference = grim_rect(c.logical).convertToFormat(QImage::Format_RGB32);
            ASSERT_FALSE(reference.isNull());
            test::LogCapture log;
            OnOverlayShown input([&] {
                pointer_drag(pointer, layout, c.logical.topLeft(), c.logical.bottomRight() + QPoint(1, 1));
            });
            const std::optional<QImage> image = capture(Request{Mode::Area});
            ASSERT_TRUE(image) << log.text().toStdString();
            const QImage got = image->convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(got.size(), reference.size());
            const QRect exact(c.exact_from_x, 0, got.width() - c.exact_from_x, got.height());
            EXPECT_EQ(got.copy(exact), reference.copy(exact));
            if (c.exact_from_x > 0) {
                const QRect enlarged(0, 0, c.exact_from_x, got.height());
                const double difference = mean_difference(got.copy(enlarged), reference.copy(enlarged));
                EXPECT_LT(difference, 2.0);
                // Far closer than a black part would be.
                QImage black(enlarged.size(), QImage::Format_RGB32);
                black.fill(Qt::black);
                EXPECT_GT(mean_difference(got.copy(enlarged), black), 4 * difference);
                std::printf("mean difference of the enlarged part at scale %.1f: %.2f\n", scale, difference);
            }
        }
    }
    restore_first_output();
    EXPECT_EQ(leftovers(), QStringList());
}

// The focused window's rectangle comes from sway's tree and is read by grim: a window across the border
// of outputs of scale 1 and 1.5 comes composed at 1.5, exactly as the compositor's own capture of it.
TEST_F(Sway, TheFocusedWindowIsReadWhereSwayPutIt)
{
    ASSERT_TRUE(scaled_layout(1.5));
    QWidget window;
    window.setWindowTitle(QStringLiteral("lumora window test"));
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0x20, 0xc0, 0x40));
    window.setPalette(palette);
    // A fixed size: sway keeps it floating at that size instead of tiling it.
    window.setFixedSize(300, 200);
    window.show();
    ASSERT_TRUE(test::wait_until([&] { return window.isActiveWindow(); }, 10000));
    ASSERT_TRUE(swaymsg({QStringLiteral("[title=\"lumora window test\"] floating enable, border none, "
                                        "move absolute position 1100 40")}));
    const QRect placed(1100, 40, 300, 200);
    ASSERT_TRUE(test::wait_until(
        [&] {
            const QImage image = grim_rect(placed);
            return (image.pixel(5, 5) | 0xff000000) == qRgb(0x20, 0xc0, 0x40) &&
                   (image.pixel(image.width() - 5, image.height() - 5) | 0xff000000) ==
                       qRgb(0x20, 0xc0, 0x40);
        },
        10000));
    const QImage reference = grim_rect(placed);
    ASSERT_EQ(reference.size(), QSize(450, 300));
    const std::optional<QImage> image = capture(Request{Mode::Window});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(450, 300));
    EXPECT_EQ(image->convertToFormat(QImage::Format_RGB32), reference.convertToFormat(QImage::Format_RGB32));
    window.hide();
    restore_first_output();
    EXPECT_EQ(leftovers(), QStringList());
}

// The diagnosis on sway: every source tried, grim output by output, which shows each screen's scale.
TEST_F(Sway, DiagnoseNamesSwayGrimThePortalAndEachScreensScale)
{
    ASSERT_TRUE(scaled_layout(1.5));
    Config config;
    const diagnose::Report report = diagnose::collect(config);
    EXPECT_TRUE(report.capture_works) << report.text.toStdString();
    for (const char* line :
         {"Sitzung: Wayland", "Desktop: sway, Compositor: sway, Qt-Plattform: wayland",
          "  HEADLESS-1: 1280x720 bei 0,0, Qt-Verhältnis 1, Skalierung 1 (1280x720 Pixel laut grim)",
          "  HEADLESS-2: 640x360 bei 1280,0, Qt-Verhältnis 2, Skalierung 1.5 (960x540 Pixel laut grim)",
          "  KWin direkt: nicht angeboten", "  Screenshot-Portal: Bild 2880x1080 in ",
          "  grim: Bild 1280x720 + 960x540 in ", "Gewählte Quelle (Einstellung \"Auto\"): grim",
          "Portale: Screenshot ja (Version ", "Ergebnis: Aufnahme funktioniert über grim.",
          "Bereichsauswahl: layer-shell, eine Fläche je Bildschirm"}) {
        EXPECT_TRUE(report.text.contains(QString::fromUtf8(line))) << line << "\n"
                                                                   << report.text.toStdString();
    }
    restore_first_output();
    EXPECT_EQ(leftovers(), QStringList());
}

// While marking on a layer-shell overlay, the windows it opens (the colour menu, a tool tip, the colour
// dialog) come up above it as layer surfaces too: an xdg window could not name the overlay as its parent.
TEST_F(Sway, WindowsOpenedFromAnOverlayComeUpAboveIt)
{
    bool menu_shown = false;
    bool dialog_shown = false;
    OnOverlayShown input([&] {
        drag({100, 100}, {400, 300});
        ScreenOverlay* overlay = first_overlay();
        ASSERT_TRUE(overlay && overlay->annotating());
        auto* button = overlay->findChild<ColorButton*>(QStringLiteral("colorButton"));
        ASSERT_TRUE(button);
        QMenu* menu = button->palette_menu();
        menu->popup(overlay->mapToGlobal(QPoint(120, 120)));
        QToolTip::showText(overlay->mapToGlobal(QPoint(200, 200)), QStringLiteral("Farbe"), overlay);
        menu_shown = test::wait_until([&] { return menu->isVisible(); }, 5000);
        QTest::qWait(300);
        menu->close();
        for (QAction* action : menu->actions()) {
            if (action->text().startsWith(QStringLiteral("Weitere Farben")))
                action->trigger();
        }
        QPointer<QColorDialog> dialog;
        dialog_shown = test::wait_until(
            [&] {
                dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
                return dialog && dialog->isVisible();
            },
            5000);
        QTest::qWait(300);
        if (dialog)
            dialog->reject();
        EXPECT_TRUE(test::wait_until([&] { return !dialog || !dialog->isVisible(); }));
        overlay->cancel();
    });
    Request request{Mode::Area};
    request.annotate = true;
    EXPECT_FALSE(capture(request));
    EXPECT_TRUE(menu_shown);
    EXPECT_TRUE(dialog_shown);
    EXPECT_TRUE(layer_shell::active());
    EXPECT_EQ(leftovers(), QStringList());
}

// A picture in which neighbouring pixels differ, with a frame drawn on it: what the copy must hold.
const Shape COPIED_FRAME{Shape::Kind::Rectangle, {30, 20}, {250, 170}, QColor(0x0a, 0x84, 0xff), 8, true};

QImage editor_picture()
{
    QImage image(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, test::pattern_pixel(0, x * 3, y * 5));
    }
    return image;
}

// Once a real click (from the parent's virtual pointer) has reached target's window, Ctrl+C as a person
// presses it: through the window's shortcuts. The click gives the process an input serial, without which
// the compositor refuses Qt's own claim on the clipboard. Headless sway has no keyboard device, so the window
// gets no keyboard focus from the compositor and is made Qt's active window here.
class CopyAfterClick : public QObject {
public:
    explicit CopyAfterClick(QWidget* target) : target_(target)
    {
        qApp->installEventFilter(this);
        std::printf("bereit\n");
        std::fflush(stdout);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::MouseButtonRelease && widget && target_ &&
            widget->window() == target_->window() && !clicked_) {
            clicked_ = true;
            QTimer::singleShot(100, this, [this] {
                QApplication::setActiveWindow(target_->window());
                QTest::keyClick(target_, Qt::Key_C, Qt::ControlModifier);
            });
        }
        return false;
    }

private:
    QPointer<QWidget> target_;
    bool clicked_ = false;
};

// The child process of Sway.ACopiedPictureOutlivesTheOverlayAndTheEditor (LUMORA_COPY_CHILD names what it
// copies from): marks, waits for a click, presses Ctrl+C and ends. Skipped in a normal run.
TEST_F(Sway, CopyInAChildProcess)
{
    const QString what = qEnvironmentVariable("LUMORA_COPY_CHILD");
    if (what.isEmpty())
        GTEST_SKIP() << "the child of Sway.ACopiedPictureOutlivesTheOverlayAndTheEditor";
    std::unique_ptr<CopyAfterClick> copy;
    if (what == QLatin1String("overlay")) {
        OnOverlayShown input([&copy] {
            drag({100, 100}, {400, 300});
            ScreenOverlay* overlay = first_overlay();
            ASSERT_TRUE(overlay && overlay->annotating());
            auto* canvas = overlay->findChild<Canvas*>();
            ASSERT_TRUE(canvas);
            canvas->add(COPIED_FRAME);
            // A click beside the frame then changes nothing.
            overlay->findChild<ToolPanel*>()->select_tool(Tool::Move);
            copy = std::make_unique<CopyAfterClick>(canvas);
        });
        Request request{Mode::Area};
        request.annotate = true;
        std::optional<Outcome> outcome;
        start(request, nullptr, [&outcome](const Outcome& result) { outcome = result; });
        ASSERT_TRUE(test::wait_until([&] { return outcome.has_value(); }, 30000));
        EXPECT_EQ(outcome->kept, QStringLiteral("Bild kopiert.")) << outcome->error.toStdString();
        EXPECT_FALSE(outcome->image);
    } else {
        QTimer::singleShot(300, [&copy] {
            ASSERT_TRUE(test::wait_until(
                [] { return qobject_cast<ImageEditor*>(QApplication::activeModalWidget()); }, 10000));
            auto* editor = qobject_cast<ImageEditor*>(QApplication::activeModalWidget());
            editor->canvas->add(COPIED_FRAME);
            editor->panel->select_tool(Tool::Move);
            copy = std::make_unique<CopyAfterClick>(editor->canvas);
        });
        const std::optional<EditedImage> edited = ImageEditor::edit_unrendered(editor_picture());
        ASSERT_TRUE(edited);
        EXPECT_EQ(edited->kept, QStringLiteral("Bild kopiert."));
    }
}

// What wl-paste reads from the clipboard as image/png, decoded.
QImage pasted_png()
{
    QProcess paste;
    paste.start(QStringLiteral("wl-paste"),
                {QStringLiteral("--no-newline"), QStringLiteral("--type"), QStringLiteral("image/png")});
    if (!paste.waitForFinished(10000) || paste.exitCode() != 0)
        return {};
    return QImage::fromData(paste.readAllStandardOutput(), "PNG");
}

// Ctrl+C on the overlay and in the editor under Wayland: the marked picture goes to the clipboard as
// image/png through wl-copy, which serves it on after the process that copied it has ended. A real click
// comes first, so the compositor accepts Qt's own claim on the clipboard as on a desktop, and wl-copy's
// must come after it. The picture read back is the marked one pixel for pixel.
TEST_F(Sway, ACopiedPictureOutlivesTheOverlayAndTheEditor)
{
    test::VirtualPointer pointer;
    ASSERT_TRUE(pointer.ok()) << "no virtual pointer on this compositor";
    QRect box;
    for (QScreen* s : QGuiApplication::screens())
        box |= s->geometry();
    const QSize layout = box.size();
    // Out of the way: a shot of the screen may show the pointer.
    pointer.move({1200, 700}, layout);
    // A background in which neighbouring pixels differ, so a shifted or scaled copy shows.
    ASSERT_TRUE(swaymsg({QStringLiteral("output"), QStringLiteral("HEADLESS-1"), QStringLiteral("bg"),
                         pattern_file(0), QStringLiteral("stretch")}));
    const QRect selection(100, 100, 300, 200);
    QImage screen;
    ASSERT_TRUE(test::wait_until(
        [&] {
            screen = grim_rect(selection);
            return screen.size() == selection.size() && screen.pixel(1, 1) != screen.pixel(2, 1);
        },
        10000));
    struct Case {
        const char* what;
        bool editor;
        QImage picture; // beneath the frame
        QPoint click;   // in the layout
    };
    // On the overlay: in the selection, below and right of the frame. In the editor: on its empty grey.
    for (const Case& c : {Case{"overlay", false, screen.convertToFormat(QImage::Format_RGB32), {380, 285}},
                          Case{"editor", true, editor_picture(), {700, 450}}}) {
        SCOPED_TRACE(c.what);
        // Something else on the clipboard first, so an old picture cannot pass.
        QProcess text;
        text.start(QStringLiteral("wl-copy"), {QStringLiteral("vorher")});
        ASSERT_TRUE(text.waitForFinished(5000));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LUMORA_COPY_CHILD"), QString::fromLatin1(c.what));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=Sway.CopyInAChildProcess")});
        QByteArray said;
        ASSERT_TRUE(test::wait_until(
            [&] {
                child.waitForReadyRead(50);
                said += child.readAllStandardOutput();
                return said.contains("bereit\n");
            },
            30000))
            << said.toStdString();
        // A real click beside the frame: the editor's window first placed where the click lands, once sway
        // has it.
        if (c.editor) {
            const QStringList place{
                QStringLiteral(
                    "[pid=%1] floating enable, border none, move absolute position 0 0, resize set "
                    "900 600")
                    .arg(child.processId())};
            ASSERT_TRUE(test::wait_until([&] { return swaymsg(place); }, 10000));
        }
        QTest::qWait(300);
        pointer.move(c.click, layout);
        pointer.press();
        pointer.release();
        ASSERT_TRUE(child.waitForFinished(30000));
        const QString output =
            QString::fromUtf8(said + child.readAllStandardOutput() + child.readAllStandardError());
        ASSERT_EQ(child.exitCode(), 0) << output.toStdString();
        ASSERT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();

        // The child has ended: what is pasted now is served by wl-copy.
        const QImage pasted = pasted_png();
        ASSERT_FALSE(pasted.isNull()) << "no image/png on the clipboard";
        const QImage expected = marks::render(c.picture, {COPIED_FRAME});
        ASSERT_EQ(pasted.size(), expected.size());
        EXPECT_TRUE(pasted.convertToFormat(QImage::Format_RGB32) ==
                    expected.convertToFormat(QImage::Format_RGB32));
        // The frame's edge in its colour, the inside translucent over the picture, the outside untouched.
        EXPECT_EQ(pasted.pixel(30, 100) | 0xff000000, qRgb(0x0a, 0x84, 0xff));
        EXPECT_NE(pasted.pixel(140, 95), c.picture.pixel(140, 95));
        EXPECT_EQ(pasted.pixel(280, 190) | 0xff000000, c.picture.pixel(280, 190) | 0xff000000);
    }
    restore_first_output();
    EXPECT_EQ(leftovers(), QStringList());
}

// Elsewhere than on KWin and sway window mode goes through the portal's interactive choice; the wlroots
// portal cannot offer one (it wants slurp), so the capture falls back to the screen under the pointer.
TEST_F(Sway, WindowModeAsksThePortalToChooseAndFallsBack)
{
    test::LogCapture log;
    const std::optional<QImage> image = capture(Request{Mode::Window, 0, QStringLiteral("Portal")});
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->isNull());
    EXPECT_TRUE(log.text().contains(QStringLiteral("Fensterauswahl des Portals: ")))
        << log.text().toStdString();
    EXPECT_TRUE(log.text().contains(QStringLiteral("nehme den Bildschirm unter dem Mauszeiger")))
        << log.text().toStdString();
    EXPECT_EQ(leftovers(), QStringList());
}

// An output that comes while the overlays are up ends the selection as a cancel, and no overlay stays
// behind. (sway 1.7 keeps a disabled headless output's wl_output, so only a new output reaches the client.)
TEST_F(Sway, AnOutputThatComesCancelsTheSelection)
{
    ASSERT_TRUE(scaled_layout(1.5));
    test::LogCapture log;
    QObject scope; // ends the fallback timer with the test
    OnOverlayShown input([&scope] {
        swaymsg({QStringLiteral("create_output")});
        // Should the change never reach the overlays, Escape ends the wait and the log tells.
        QTimer::singleShot(10000, &scope, [] {
            if (ScreenOverlay* overlay = first_overlay())
                QTest::keyClick(overlay, Qt::Key_Escape);
        });
    });
    EXPECT_FALSE(capture(Request{Mode::Area}));
    EXPECT_TRUE(log.text().contains(QStringLiteral("Bildschirme geändert, Auswahl abgebrochen")))
        << log.text().toStdString();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<ScreenOverlay*>(w) && w->isVisible()) << "an overlay stayed";
    swaymsg({QStringLiteral("output"), QStringLiteral("HEADLESS-3"), QStringLiteral("disable")});
    restore_first_output();
    EXPECT_EQ(leftovers(), QStringList());
}

} // namespace
} // namespace lumora::capture
