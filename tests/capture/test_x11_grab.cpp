// The X11 grab on a private Xvfb: shared memory and GetImage in bands both give the pixels painted on the
// root window, for the whole screen and for a part of it, and the PNG written from either decodes to them
// exactly.
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "capture/png_writer.h"
#include "capture/x11_grab.h"
#include "support/desktop.h"

namespace lumora::capture {
namespace {

// Content that differs in every channel from pixel to pixel and row to row, so a row or a channel out of
// place shows.
QImage pattern(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 7 + y) % 256, (y * 3 + x / 5) % 256, (x ^ y) % 256);
    }
    return image;
}

// A connection to DISPLAY held for the test: the server resets, and forgets what was painted on its root
// window, when its last client goes.
struct Connection {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    ~Connection() { xcb_disconnect(connection); }
    bool ok() const { return !xcb_connection_has_error(connection); }
};

// Puts the image onto the root window (24-bit true colour in 32-bit pixels, as Xvfb's), with garbage in the
// pad byte, which the grab must not pass on.
bool paint_root(xcb_connection_t* connection, const QImage& image)
{
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, screen->root, 0, nullptr);
    // Bands below the core protocol's request size.
    const int band = std::max(1, 200000 / (image.width() * 4));
    std::vector<quint32> data;
    for (int y = 0; y < image.height(); y += band) {
        const int rows = std::min(band, image.height() - y);
        data.clear();
        for (int row = y; row < y + rows; ++row) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(row));
            for (int x = 0; x < image.width(); ++x)
                data.push_back((line[x] & 0xffffffu) | (quint32((x + row) % 7) << 24));
        }
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, gc, uint16_t(image.width()),
                      uint16_t(rows), 0, int16_t(y), 0, 24, uint32_t(data.size() * 4),
                      reinterpret_cast<const uint8_t*>(data.data()));
    }
    xcb_free_gc(connection, gc);
    // A round trip: every request before it has been carried out.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return !xcb_connection_has_error(connection);
}

// The first pixel that differs, as text; empty when all are equal.
std::string first_difference(const QImage& got, const QImage& want)
{
    if (got.size() != want.size())
        return "size differs";
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
            if (got.pixel(x, y) != want.pixel(x, y))
                return QStringLiteral("(%1,%2): %3 instead of %4")
                    .arg(x)
                    .arg(y)
                    .arg(got.pixel(x, y), 8, 16)
                    .arg(want.pixel(x, y), 8, 16)
                    .toStdString();
    return {};
}

TEST(X11Grab, SharedMemoryAndGetImageGiveThePaintedPixels)
{
    // Tall enough for several GetImage bands (about 1 MiB each).
    test::PrivateDisplay display(QSize(1600, 900));
    ASSERT_TRUE(display.ok());
    const QImage painted = pattern(QSize(1600, 900));
    Connection painter;
    ASSERT_TRUE(painter.ok());
    ASSERT_TRUE(paint_root(painter.connection, painted));
    QTemporaryDir dir;

    struct Case {
        const char* what;
        bool allow_shm;
        X11Transfer expected;
        QRect rect;
    } cases[] = {
        {"shared memory, whole screen", true, X11Transfer::SharedMemory, QRect(0, 0, 1600, 900)},
        {"shared memory, a part", true, X11Transfer::SharedMemory, QRect(37, 21, 911, 450)},
        {"GetImage, whole screen", false, X11Transfer::Socket, QRect(0, 0, 1600, 900)},
        {"GetImage, a part", false, X11Transfer::Socket, QRect(37, 21, 911, 450)},
    };
    for (const Case& c : cases) {
        X11Transfer used =
            c.expected == X11Transfer::Socket ? X11Transfer::SharedMemory : X11Transfer::Socket;
        const std::optional<QImage> image = x11_grab(c.rect, c.allow_shm, &used);
        ASSERT_TRUE(image) << c.what;
        EXPECT_EQ(used, c.expected) << c.what;
        EXPECT_EQ(image->format(), QImage::Format_RGB32) << c.what;
        const QImage want = painted.copy(c.rect);
        EXPECT_EQ(first_difference(*image, want), "") << c.what;
        // Every pad byte is 0xff, as Qt's RGB32 wants.
        bool opaque = true;
        for (int y = 0; y < image->height() && opaque; ++y)
            for (int x = 0; x < image->width() && opaque; ++x)
                opaque = qAlpha(image->pixel(x, y)) == 255;
        EXPECT_TRUE(opaque) << c.what;
        // The file written from the grab holds the same pixels, on one thread and on four.
        for (int threads : {1, 4}) {
            const QString path = dir.filePath(QStringLiteral("grab-%1.png").arg(threads));
            ASSERT_TRUE(png::write_png(*image, path, png::PngOptions{-1, 0, threads}));
            EXPECT_EQ(first_difference(QImage(path).convertToFormat(QImage::Format_RGB32), want), "")
                << c.what << ", " << threads << " threads";
        }
    }
}

TEST(X11Grab, NothingOutsideTheScreen)
{
    test::PrivateDisplay display(QSize(320, 240));
    ASSERT_TRUE(display.ok());
    Connection client;
    ASSERT_TRUE(client.ok());
    for (bool shm : {true, false}) {
        EXPECT_FALSE(x11_grab(QRect(300, 0, 40, 40), shm)) << shm;
        EXPECT_FALSE(x11_grab(QRect(-1, 0, 40, 40), shm)) << shm;
        EXPECT_TRUE(x11_grab(QRect(0, 0, 320, 240), shm)) << shm;
    }
}

} // namespace
} // namespace lumora::capture
