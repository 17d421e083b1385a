#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <vector>

#include "editor/marks.h"

class QPainter;

// The rasteriser: turns marks into pixels. Free functions without state.
namespace lumora::marks {

// The obscured version of an image section, of exactly the same size. Only image scaling, no per-pixel work.
QImage redact_image(const QImage& part, const QString& mode, int strength);
// A dark box for light text, a light box for dark text.
QColor box_color(const QColor& color);

// Drawn instead of a redaction where the pixels beneath are not available (the live overlay).
void paint_redaction_placeholder(QPainter& painter, const QRect& rect);
// Paints one mark; a redaction reads its pixels from image (normally the painter's own target).
void paint_mark(QPainter& painter, const QImage& image, const Mark& mark);
// The finished picture: a 32-bit ARGB copy of base with the marks painted in list order. Paints only on
// images, so it may run on any thread.
QImage render(const QImage& base, const std::vector<Mark>& marks);
// The same into target, reusing its pixel memory when it holds a picture of base's size of its own (no other
// copy shares it): a 4K picture is 33 MB, and a fresh one per render would be a third picture at once.
void render_into(QImage& target, const QImage& base, const std::vector<Mark>& marks);

} // namespace lumora::marks
