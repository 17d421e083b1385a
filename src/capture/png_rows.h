#pragma once

#include <QtGlobal>
#include <cstddef>

// PNG's cheap row filters (none, sub, up) applied straight to 32-bit pixels, written in PNG's byte order:
// the swizzle from Qt's pixels to R G B (A) and the filter are one pass, and the filter is weighed without
// writing anything. A filter works byte by byte on the same channel of neighbouring pixels, so it gives the
// same bytes whether applied before or after the swizzle.
namespace lumora::png::rows {

// Whether the pixels lie in memory as this unit reads them (little-endian hosts).
bool supported();

// Bytes past a row's end that filter() may overwrite (and a later row overwrites again).
inline constexpr size_t SLACK = 16;

// The sums of the filtered bytes taken as signed magnitudes, per filter: the usual guess at which compresses
// best.
struct Costs {
    unsigned long none = 0, sub = 0, up = 0;
};

// row and prev: width pixels of Format_RGB32 (alpha false: the pad byte is ignored) or non-premultiplied
// Format_ARGB32 (alpha true); prev null for the image's first row. none: whether the cost of no filter is
// wanted (else it may be left 0).
Costs costs(const quint32* row, const quint32* prev, int width, bool alpha, bool none = true);

// Writes the filter type byte (0 none, 1 sub, 2 up) and the filtered row: 1 + width * (alpha ? 4 : 3) bytes,
// plus up to SLACK bytes of scratch after them.
void filter(int type, const quint32* row, const quint32* prev, int width, bool alpha, unsigned char* out);

} // namespace lumora::png::rows
