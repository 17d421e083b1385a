#include "capture/png_writer.h"

#include <QFile>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <vector>

namespace lumora::png {
namespace {

struct ErrorState {
    char message[256] = {};
};

void on_error(png_structp png, png_const_charp message)
{
    auto* state = static_cast<ErrorState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message ? message : "");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

bool all_opaque(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 255)
                return false;
        }
    }
    return true;
}

// The pixels in a 32-bit layout libpng can take without another copy: RGB32 (alpha byte ignored) or
// non-premultiplied ARGB32.
QImage as_32bit(const QImage& image, bool& with_alpha)
{
    QImage out = image;
    if (out.format() != QImage::Format_RGB32 && out.format() != QImage::Format_ARGB32)
        out = out.convertToFormat(out.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    with_alpha = out.format() == QImage::Format_ARGB32 && !all_opaque(out);
    return out;
}

void set_error(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// The libpng part, kept free of objects with destructors: setjmp/longjmp must not skip any.
bool encode(FILE* file, const QImage& pixels, bool with_alpha, const PngOptions& options, ErrorState& state,
            png_bytep* rows)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
    if (!png) {
        std::snprintf(state.message, sizeof state.message, "libpng nicht verfügbar");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, options.level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, options.filters ? options.filters : PNG_FILTER_UP);
    png_set_compression_buffer_size(png, 1 << 17);
    png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.width()),
                 static_cast<png_uint_32>(pixels.height()), 8,
                 with_alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    // A QRgb in memory: B G R A on little-endian machines, A R G B on big-endian ones.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    png_set_bgr(png);
    if (!with_alpha)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
#else
    if (with_alpha)
        png_set_swap_alpha(png);
    else
        png_set_filler(png, 0, PNG_FILLER_BEFORE);
#endif
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool write_png(const QImage& image, const QString& path, QString* error)
{
    return write_png(image, path, PngOptions{}, error);
}

bool write_png(const QImage& image, const QString& path, const PngOptions& options, QString* error)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        set_error(error, QStringLiteral("Leeres Bild, nichts zu speichern"));
        return false;
    }
    bool with_alpha = false;
    const QImage pixels = as_32bit(image, with_alpha);
    std::vector<png_bytep> rows(static_cast<size_t>(pixels.height()));
    for (int y = 0; y < pixels.height(); ++y)
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(pixels.constScanLine(y));

    const QByteArray name = QFile::encodeName(path);
    FILE* file = std::fopen(name.constData(), "wb");
    if (!file) {
        set_error(error, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    std::setvbuf(file, nullptr, _IOFBF, 1 << 17);
    ErrorState state;
    bool ok = encode(file, pixels, with_alpha, options, state, rows.data());
    int write_errno = 0;
    if (ok && std::ferror(file)) {
        ok = false;
        write_errno = errno;
    }
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        write_errno = errno;
    }
    if (!ok) {
        std::remove(name.constData());
        QString cause = state.message[0]
                            ? QString::fromUtf8(state.message)
                            : QString::fromLocal8Bit(std::strerror(write_errno ? write_errno : EIO));
        set_error(error, QStringLiteral("PNG nicht geschrieben (%1): %2").arg(path, cause));
    }
    return ok;
}

} // namespace lumora::png
