// Real Wayland sources under sway (run by scripts/wayland-session): grim, and the screenshot portal with its
// wlroots backend. The outputs have known backgrounds: HEADLESS-1 1280x720 #336699, HEADLESS-2 1920x1080
// #993366 once created. The region overlay gets its still image through grim, or vanishes before one live
// read.
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

#include "platform/platform.h"

#include "capture/capture.h"
#include "capture/capture_support.h"
#include "capture/portal.h"
#include "capture/screen_overlay.h"
#include "core/logger.h"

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

TEST_F(Sway, ALiveAreaIsReadOnceAfterTheOverlaysVanished)
{
    test::LogCapture log;
    OnOverlayShown input([] { drag({400, 300}, {520, 380}); });
    const std::optional<QImage> image = capture(Request{Mode::Area, 0, QStringLiteral("grim"), false, true});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(120, 80));
    // The live veil (black of alpha 1) would darken #336699 by one step if it were still on the screen.
    EXPECT_TRUE(filled(*image, FIRST));
    EXPECT_EQ(log.text().count(QStringLiteral("Bereich live gelesen in")), 1) << log.text().toStdString();
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(Sway, EscapeCancelsADeferredSelection)
{
    OnOverlayShown input([] { QTest::keyClick(first_overlay(), Qt::Key_Escape); });
    EXPECT_FALSE(capture(Request{Mode::Area}));
}

} // namespace
} // namespace lumora::capture
