#include <QByteArray>
#include <algorithm>
#include <cstdlib>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#include <xcb/shm.h>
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
// tens of megabytes page by page costs more than reading them from the X server; and populated in one call,
// which costs a fraction of the faults on first touch (kernels before 5.14 ignore the advice).
uchar* map_pixels(size_t bytes)
{
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    madvise(memory, bytes, MADV_HUGEPAGE);
    madvise(memory, bytes, MADV_POPULATE_WRITE);
    return static_cast<uchar*>(memory);
}

struct Mapping {
    void* memory;
    size_t bytes;
};

// Hands mapped pixel memory to a QImage that unmaps it when the last copy goes.
QImage mapped_image(uchar* pixels, const QSize& size, size_t stride, size_t bytes)
{
    return QImage(
        pixels, size.width(), size.height(), int(stride), QImage::Format_RGB32,
        [](void* owner) {
            auto* mapping = static_cast<Mapping*>(owner);
            munmap(mapping->memory, mapping->bytes);
            delete mapping;
        },
        new Mapping{pixels, bytes});
}

// The pad byte of X's 32-bit pixels is undefined; Qt's RGB32 wants it 0xff.
void make_opaque(const void* from, void* to, size_t bytes)
{
    const auto* in = static_cast<const quint32*>(from);
    auto* out = static_cast<quint32*>(to);
    for (size_t n = 0, count = bytes / 4; n < count; ++n)
        out[n] = in[n] | 0xff000000u;
}

// Shared memory only works when the server runs on this machine; passing a descriptor needs a local socket.
bool local_connection(xcb_connection_t* connection)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    return getsockname(xcb_get_file_descriptor(connection), reinterpret_cast<sockaddr*>(&address), &length) ==
               0 &&
           address.ss_family == AF_UNIX;
}

// Rows per band: about 1 MiB, small enough to be served from reused memory on both sides.
int band_rows(size_t stride)
{
    return std::max(1, int((size_t(1) << 20) / stride));
}

// MIT-SHM 1.2 with a memory file handed to the server. The server writes band after band into two slots of
// a small segment that is reused, while the previous band is copied out; a segment for the whole screen
// would be faulted in page by page on both sides, which costs more than the socket copy it saves. None when
// the server does not offer it or refuses.
std::optional<QImage> shm_grab(xcb_connection_t* connection, xcb_window_t root, const QRect& rect)
{
    if (!local_connection(connection))
        return std::nullopt;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
    if (!extension || !extension->present)
        return std::nullopt;
    xcb_shm_query_version_reply_t* version =
        xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr);
    const bool fd_passing = version && (version->major_version > 1 ||
                                        (version->major_version == 1 && version->minor_version >= 2));
    std::free(version);
    if (!fd_passing)
        return std::nullopt;

    const size_t stride = size_t(rect.width()) * 4;
    const int band = band_rows(stride);
    constexpr int SLOTS = 2;
    const size_t slot_bytes = stride * size_t(band);
    const size_t segment_bytes = slot_bytes * SLOTS;
    const int fd = memfd_create("lumora-grab", MFD_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    void* segment_memory = MAP_FAILED;
    if (ftruncate(fd, off_t(segment_bytes)) == 0)
        segment_memory = mmap(nullptr, segment_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (segment_memory == MAP_FAILED) {
        close(fd);
        return std::nullopt;
    }
    const auto* slots = static_cast<const uchar*>(segment_memory);
    // The connection takes the descriptor and closes it once sent; the mapping stays ours.
    const xcb_shm_seg_t segment = xcb_generate_id(connection);
    xcb_generic_error_t* error =
        xcb_request_check(connection, xcb_shm_attach_fd_checked(connection, segment, fd, 0));
    if (error) {
        std::free(error);
        munmap(segment_memory, segment_bytes);
        return std::nullopt;
    }
    const size_t bytes = stride * size_t(rect.height());
    uchar* pixels = map_pixels(bytes);
    const int bands = (rect.height() + band - 1) / band;
    std::vector<xcb_shm_get_image_cookie_t> cookies(static_cast<size_t>(bands));
    auto request = [&](int i) {
        const int y = i * band;
        cookies[size_t(i)] =
            xcb_shm_get_image(connection, root, int16_t(rect.x()), int16_t(rect.y() + y),
                              uint16_t(rect.width()), uint16_t(std::min(band, rect.height() - y)), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, segment, uint32_t(size_t(i % SLOTS) * slot_bytes));
    };
    bool complete = pixels != nullptr;
    for (int i = 0; complete && i < std::min(SLOTS, bands); ++i)
        request(i);
    for (int i = 0; complete && i < bands; ++i) {
        xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(connection, cookies[size_t(i)], nullptr);
        const int y = i * band;
        const size_t band_bytes = stride * size_t(std::min(band, rect.height() - y));
        complete = reply && reply->size >= band_bytes;
        std::free(reply);
        if (!complete)
            break;
        make_opaque(slots + size_t(i % SLOTS) * slot_bytes, pixels + stride * size_t(y), band_bytes);
        // The slot is free again: the next request into it follows this copy.
        if (i + SLOTS < bands)
            request(i + SLOTS);
    }
    // Replies asked for and not read are dropped by the connection when it closes.
    xcb_shm_detach(connection, segment);
    xcb_flush(connection);
    munmap(segment_memory, segment_bytes);
    if (!complete) {
        if (pixels)
            munmap(pixels, bytes);
        return std::nullopt;
    }
    return mapped_image(pixels, rect.size(), stride, bytes);
}

// GetImage in bands of about 1 MiB, all asked for at once: the replies stay small enough to be served from
// reused memory on both sides, and the server works on the next band while this one is copied.
std::optional<QImage> socket_grab(xcb_connection_t* connection, xcb_window_t root, const QRect& rect)
{
    const size_t stride = size_t(rect.width()) * 4;
    const size_t bytes = stride * size_t(rect.height());
    uchar* pixels = map_pixels(bytes);
    if (!pixels)
        return std::nullopt;
    const int band = band_rows(stride);
    std::vector<xcb_get_image_cookie_t> cookies;
    for (int y = 0; y < rect.height(); y += band)
        cookies.push_back(xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(rect.x()),
                                        int16_t(rect.y() + y), uint16_t(rect.width()),
                                        uint16_t(std::min(band, rect.height() - y)), ~0u));
    bool complete = true;
    for (size_t i = 0; i < cookies.size(); ++i) {
        xcb_get_image_reply_t* reply = xcb_get_image_reply(connection, cookies[i], nullptr);
        const int y = int(i) * band;
        const size_t band_bytes = stride * size_t(std::min(band, rect.height() - y));
        if (complete && reply && size_t(xcb_get_image_data_length(reply)) >= band_bytes)
            make_opaque(xcb_get_image_data(reply), pixels + stride * size_t(y), band_bytes);
        else
            complete = false;
        std::free(reply);
    }
    if (!complete) {
        munmap(pixels, bytes);
        return std::nullopt;
    }
    return mapped_image(pixels, rect.size(), stride, bytes);
}

} // namespace

std::optional<QImage> x11_grab(const QRect& rect, bool allow_shm, X11Transfer* used)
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
        const xcb_window_t root = screens.data->root;
        if (allow_shm && (result = shm_grab(connection, root, rect))) {
            if (used)
                *used = X11Transfer::SharedMemory;
        } else if (!xcb_connection_has_error(connection) && (result = socket_grab(connection, root, rect))) {
            if (used)
                *used = X11Transfer::Socket;
        }
    }
    xcb_disconnect(connection);
    return result;
}

bool x11_compositing()
{
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return false;
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(display.constData(), &screen_number);
    bool owned = false;
    if (!xcb_connection_has_error(connection)) {
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen_number);
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData()), nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
                connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
            owned = owner && owner->owner != XCB_WINDOW_NONE;
            std::free(owner);
        }
        std::free(atom);
    }
    xcb_disconnect(connection);
    return owned;
}

} // namespace lumora::capture
