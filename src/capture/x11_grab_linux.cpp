#include <QByteArray>
#include <cstdlib>
#include <xcb/xcb.h>

#include "capture/x11_grab.h"

namespace lumora::capture {
namespace {

// The screen's root visual is 24-bit true colour with the usual masks, stored in 32-bit little-endian pixels.
bool plain_true_colour(const xcb_setup_t* setup, const xcb_screen_t* screen)
{
    if (screen->root_depth != 24 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    bool bits32 = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats)) {
        if (formats.data->depth == 24)
            bits32 = formats.data->bits_per_pixel == 32;
    }
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen->root_visual)
                return bits32 && visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                       visuals.data->red_mask == 0xff0000 && visuals.data->green_mask == 0xff00 &&
                       visuals.data->blue_mask == 0xff;
        }
    }
    return false;
}

} // namespace

std::optional<QImage> x11_grab(const QRect& rect)
{
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty() || rect.isEmpty() || rect.x() < 0 || rect.y() < 0)
        return std::nullopt;
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(display.constData(), &screen_number);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    std::optional<QImage> result;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    auto screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_number && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (screens.rem && plain_true_colour(setup, screens.data) &&
        rect.right() < screens.data->width_in_pixels && rect.bottom() < screens.data->height_in_pixels) {
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screens.data->root, int16_t(rect.x()),
                          int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height()), ~0u),
            nullptr);
        const qint64 bytes = qint64(rect.width()) * rect.height() * 4;
        if (reply && qint64(xcb_get_image_data_length(reply)) >= bytes) {
            uchar* data = xcb_get_image_data(reply);
            // The pad byte is undefined; Qt's RGB32 wants it 0xff.
            auto* pixels = reinterpret_cast<quint32*>(data);
            for (qint64 i = 0, n = bytes / 4; i < n; ++i)
                pixels[i] |= 0xff000000u;
            // The image owns the reply and frees it with its pixels.
            result = QImage(
                data, rect.width(), rect.height(), rect.width() * 4, QImage::Format_RGB32,
                [](void* owner) { std::free(owner); }, reply);
            reply = nullptr;
        }
        std::free(reply);
    }
    xcb_disconnect(connection);
    return result;
}

} // namespace lumora::capture
