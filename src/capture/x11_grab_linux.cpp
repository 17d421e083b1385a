#include <QByteArray>
#include <algorithm>
#include <cstdlib>
#include <sys/mman.h>
#include <vector>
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

// Pixel memory for a whole screen: mapped with huge pages where the system allows it, since faulting in
// tens of megabytes page by page costs more than reading them from the X server.
uchar* map_pixels(size_t bytes)
{
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    madvise(memory, bytes, MADV_HUGEPAGE);
    return static_cast<uchar*>(memory);
}

struct Mapping {
    void* memory;
    size_t bytes;
};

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
        const size_t stride = size_t(rect.width()) * 4;
        const size_t bytes = stride * size_t(rect.height());
        if (uchar* pixels = map_pixels(bytes)) {
            // Bands of about 1 MiB, all asked for at once: the replies stay small enough to be served from
            // reused memory on both sides, and the server works on the next band while this one is copied.
            const int band = std::max(1, int((size_t(1) << 20) / stride));
            std::vector<xcb_get_image_cookie_t> cookies;
            for (int y = 0; y < rect.height(); y += band)
                cookies.push_back(xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screens.data->root,
                                                int16_t(rect.x()), int16_t(rect.y() + y),
                                                uint16_t(rect.width()),
                                                uint16_t(std::min(band, rect.height() - y)), ~0u));
            bool complete = true;
            for (size_t i = 0; i < cookies.size(); ++i) {
                xcb_get_image_reply_t* reply = xcb_get_image_reply(connection, cookies[i], nullptr);
                const int y = int(i) * band;
                const size_t band_bytes = stride * size_t(std::min(band, rect.height() - y));
                if (complete && reply && size_t(xcb_get_image_data_length(reply)) >= band_bytes) {
                    // The pad byte is undefined; Qt's RGB32 wants it 0xff.
                    const auto* from = reinterpret_cast<const quint32*>(xcb_get_image_data(reply));
                    auto* to = reinterpret_cast<quint32*>(pixels + stride * size_t(y));
                    for (size_t n = 0, count = band_bytes / 4; n < count; ++n)
                        to[n] = from[n] | 0xff000000u;
                } else {
                    complete = false;
                }
                std::free(reply);
            }
            if (complete) {
                result = QImage(
                    pixels, rect.width(), rect.height(), int(stride), QImage::Format_RGB32,
                    [](void* owner) {
                        auto* mapping = static_cast<Mapping*>(owner);
                        munmap(mapping->memory, mapping->bytes);
                        delete mapping;
                    },
                    new Mapping{pixels, bytes});
            } else {
                munmap(pixels, bytes);
            }
        }
    }
    xcb_disconnect(connection);
    return result;
}

} // namespace lumora::capture
