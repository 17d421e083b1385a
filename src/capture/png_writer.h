#pragma once

#include <QImage>
#include <QString>

// The program's one PNG writer. Qt's own writer cannot choose the row filter, and its default compression
// spends most of a 4K capture's time; screenshots compress well enough with a fast level and the "up"
// filter.
namespace lumora::png {

// Compression settings; the defaults are the ones measured best for screenshots (bench/capture).
struct PngOptions {
    int level = 1; // zlib level 0-9
    // libpng's PNG_FILTER_* bits; 0 means the default (PNG_FILTER_UP).
    int filters = 0;
};

// Writes image to path as PNG (8 bits per channel; RGB when every pixel is opaque, else RGBA). On failure
// returns false, removes what was written and puts a German cause into error (when given).
bool write_png(const QImage& image, const QString& path, QString* error = nullptr);
bool write_png(const QImage& image, const QString& path, const PngOptions& options, QString* error = nullptr);

} // namespace lumora::png
