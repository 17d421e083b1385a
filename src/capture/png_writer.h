#pragma once

#include <QImage>
#include <QString>

// The program's one PNG writer. Qt's own writer cannot choose the row filter, and its default compression
// spends most of a 4K capture's time; screenshots compress well enough with a fast level and a cheap row
// filter. The image is deflated in horizontal bands on several threads, joined into one zlib stream.
namespace lumora::png {

// Row filters, as bits (the values libpng uses for the same choice).
inline constexpr int FILTER_NONE = 0x08;
inline constexpr int FILTER_SUB = 0x10;
inline constexpr int FILTER_UP = 0x20;
inline constexpr int FILTER_AVERAGE = 0x40;
inline constexpr int FILTER_PAETH = 0x80;
// Every filter: each row takes the one whose output looks smallest.
inline constexpr int ALL_FILTERS = 0xf8;

// The deflate implementation. libdeflate makes screenshots smaller than zlib's default level in less time
// than zlib's fastest; Intel's ISA-L (igzip) is faster still but its files are about a tenth larger. Auto
// takes libdeflate, else ISA-L, else zlib, whichever the build has.
enum class Deflater { Auto, Zlib, Isal, Libdeflate };

// Whether the build has ISA-L, and libdeflate.
bool isal_available();
bool libdeflate_available();

// Compression settings; the defaults are the ones measured best for screenshots (bench/capture).
struct PngOptions {
    int level = -1;  // -1: the deflater's default; zlib 0-9, ISA-L 0-3, libdeflate 0-12
    int filters = 0; // FILTER_* bits; 0: the deflater's default
    int threads = 0; // threads compressing bands; 0: one per processor idle now, at most 4
    Deflater deflater = Deflater::Auto;
};

// Writes image to path as PNG (8 bits per channel; RGB when every pixel is opaque, else RGBA). On failure
// returns false, removes what was written and puts a German cause into error (when given).
bool write_png(const QImage& image, const QString& path, QString* error = nullptr);
bool write_png(const QImage& image, const QString& path, const PngOptions& options, QString* error = nullptr);

} // namespace lumora::png
