// The rasteriser: redaction, painting one mark, and rendering a mark list onto a copy of the base image.
#include "editor/render.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "core/palette.h"

namespace lumora::marks {

namespace {

// A section in a format smooth scaling takes as it is. Qt's own conversion hands even small sections to its
// thread pool; the painter converts on this thread, many times faster for sections of this size.
QImage premultiplied(const QImage& image, const QRect& area)
{
    if (image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_RGB32)
        return area == image.rect() ? image : image.copy(area);
    QImage section(area.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&section);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(0, 0), image, area);
    return section;
}

} // namespace

QImage redact_image(const QImage& part, const QString& mode, int strength)
{
    const int w = part.width();
    const int h = part.height();
    if (mode == QLatin1String(BLACKOUT)) {
        QImage black(w, h, QImage::Format_ARGB32);
        black.fill(QColor(0, 0, 0, 255));
        return black;
    }
    if (part.isNull())
        return part;
    const int factor = std::max(strength, 2);
    const int rw = std::max(w / factor, 1);
    const int rh = std::max(h / factor, 1);
    const QImage source = premultiplied(part, part.rect());
    QImage reduced = source.scaled(rw, rh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (mode == QLatin1String(BLUR)) {
        QImage half = reduced.scaled(std::max(rw / 2, 1), std::max(rh / 2, 1), Qt::IgnoreAspectRatio,
                                     Qt::SmoothTransformation);
        return half.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // Pixelate, and any mode id we do not know: unreadable is the safe side.
    return reduced.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

QColor box_color(const QColor& color)
{
    return color.lightness() > 110 ? QColor(0, 0, 0, 170) : QColor(255, 255, 255, 200);
}

void paint_redaction_placeholder(QPainter& painter, const QRect& rect)
{
    painter.save();
    painter.fillRect(rect, QColor(8, 10, 12, 200));
    painter.setClipRect(rect);
    painter.setPen(QPen(QColor(palette::SAFELIGHT), 1));
    const int x = rect.left();
    const int y = rect.top();
    const int height = rect.height();
    const int bottom = y + height - 1;
    for (int o = -height; o < rect.width(); o += 8)
        painter.drawLine(QPoint(x + o, bottom), QPoint(x + o + height, y));
    painter.restore();
}

namespace {

// Segment by segment only when the width really changed and there is one width per point.
bool varying_widths(const Stroke& stroke)
{
    const auto& widths = stroke.widths;
    return widths && widths->size() == stroke.points.size() &&
           std::any_of(widths->begin(), widths->end(), [&](int w) { return w != widths->front(); });
}

void paint_stroke(QPainter& painter, const Stroke& stroke)
{
    const QVector<QPointF>& points = stroke.points;
    if (points.isEmpty())
        return;
    QPen pen(stroke.color, stroke.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setBrush(Qt::NoBrush);
    const QVector<int>* widths = stroke.widths ? &*stroke.widths : nullptr;
    if (varying_widths(stroke)) {
        for (int i = 1; i < points.size(); ++i) {
            pen.setWidth((*widths)[i]);
            painter.setPen(pen);
            painter.drawLine(points[i - 1], points[i]);
        }
        return;
    }
    if (widths && !widths->isEmpty())
        pen.setWidth(widths->front());
    painter.setPen(pen);
    if (points.size() == 1)
        painter.drawPoint(points.front());
    else
        painter.drawPolyline(points.constData(), points.size());
}

struct Segment {
    QPointF a, b;
    qreal half; // half the pen width
};

// The pen's path as round-capped segments; one point is a segment of length zero (a dot).
std::vector<Segment> stroke_segments(const Stroke& stroke)
{
    const QVector<QPointF>& points = stroke.points;
    const QVector<int>* widths = stroke.widths ? &*stroke.widths : nullptr;
    const bool varying = varying_widths(stroke);
    const int width = widths && !widths->isEmpty() ? widths->front() : stroke.width;
    // A pen of width 0 is Qt's one-pixel line.
    const auto half = [](int w) { return std::max(w, 1) / 2.0; };
    std::vector<Segment> segments;
    if (points.size() == 1)
        segments.push_back({points[0], points[0], half(width)});
    for (int i = 1; i < points.size(); ++i)
        segments.push_back({points[i - 1], points[i], half(varying ? (*widths)[i] : width)});
    return segments;
}

QRectF segment_area(const Segment& segment)
{
    const qreal reach = segment.half + 1;
    return QRectF(segment.a, segment.b).normalized().adjusted(-reach, -reach, reach, reach);
}

// Paints a stroke straight into an ARGB32 picture. The coverage of a pixel follows the distance of its centre
// from the pen's centre line (a one-pixel ramp at the edge), the largest over all segments, so round caps and
// joins come out of the geometry itself and overlapping segments never darken. Qt's antialiased stroker
// needs about 0.5 ms for a 100-point round-joined line; this is a small fraction of that.
void raster_stroke(QImage& image, const Stroke& stroke)
{
    const std::vector<Segment> segments = stroke_segments(stroke);
    QRectF reach;
    for (const Segment& segment : segments)
        reach |= segment_area(segment);
    const QRect box = reach.toAlignedRect() & image.rect();
    if (box.isEmpty() || stroke.color.alpha() == 0)
        return;
    std::vector<quint8> coverage(size_t(box.width()) * box.height(), 0);
    for (const Segment& segment : segments) {
        const QRect area = segment_area(segment).toAlignedRect() & box;
        const qreal ax = segment.a.x(), ay = segment.a.y();
        const qreal dx = segment.b.x() - ax, dy = segment.b.y() - ay;
        const qreal length = dx * dx + dy * dy;
        const qreal inverse = length > 0 ? 1 / length : 0;
        const qreal radius = segment.half + 0.5; // where the coverage ramp ends
        const qreal outer = radius * radius;
        const qreal solid = segment.half > 0.5 ? (segment.half - 0.5) * (segment.half - 0.5) : -1;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            quint8* row = coverage.data() + size_t(y - box.top()) * size_t(box.width());
            const int left = box.left();
            const qreal py = y + 0.5 - ay;
            // Only the part of the segment within radius of this row can reach it: a tight x range for
            // steep and diagonal segments, instead of the whole bounding box.
            qreal t0 = 0, t1 = 1;
            if (dy != 0) {
                t0 = (py - radius) / dy;
                t1 = (py + radius) / dy;
                if (t0 > t1)
                    std::swap(t0, t1);
                t0 = std::max(t0, 0.0);
                t1 = std::min(t1, 1.0);
                if (t0 > t1)
                    continue;
            }
            const qreal x0 = ax + std::min(t0 * dx, t1 * dx), x1 = ax + std::max(t0 * dx, t1 * dx);
            const int from = std::max(area.left(), int(std::floor(x0 - radius - 0.5)));
            const int to = std::min(area.right(), int(std::ceil(x1 + radius - 0.5)));
            for (int x = from; x <= to; ++x) {
                if (row[x - left] == 255) // where segments meet
                    continue;
                const qreal px = x + 0.5 - ax;
                const qreal t = std::clamp((px * dx + py * dy) * inverse, 0.0, 1.0);
                const qreal ex = px - t * dx, ey = py - t * dy;
                const qreal distance2 = ex * ex + ey * ey;
                if (distance2 >= outer)
                    continue;
                if (distance2 <= solid) {
                    row[x - left] = 255;
                    continue;
                }
                const qreal cover = radius - std::sqrt(distance2);
                const quint8 value = cover >= 1 ? 255 : quint8(cover * 255 + 0.5);
                if (value > row[x - left])
                    row[x - left] = value;
            }
        }
    }
    // Source-over onto non-premultiplied pixels.
    const QRgb colour = stroke.color.rgba();
    const int sr = qRed(colour), sg = qGreen(colour), sb = qBlue(colour);
    const bool opaque = qAlpha(colour) == 255;
    const qreal alpha = stroke.color.alphaF() / 255;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        const quint8* row = coverage.data() + size_t(y - box.top()) * box.width();
        QRgb* pixels = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = box.left(); x <= box.right(); ++x) {
            const int value = row[x - box.left()];
            if (!value)
                continue;
            const QRgb old = pixels[x];
            if (opaque && value == 255) {
                pixels[x] = colour;
                continue;
            }
            if (opaque && qAlpha(old) == 255) { // the usual case: a screenshot has no transparency
                const auto mix = [&](int source, int target) {
                    return (source * value + target * (255 - value) + 127) / 255;
                };
                pixels[x] = qRgb(mix(sr, qRed(old)), mix(sg, qGreen(old)), mix(sb, qBlue(old)));
                continue;
            }
            const qreal sa = value * alpha;
            const qreal da = qAlpha(old) / 255.0 * (1 - sa);
            const qreal oa = sa + da;
            const auto mix = [&](qreal source, int target) {
                return int((source * sa + target * da) / oa + 0.5);
            };
            pixels[x] =
                qRgba(mix(sr, qRed(old)), mix(sg, qGreen(old)), mix(sb, qBlue(old)), int(oa * 255 + 0.5));
        }
    }
}

void paint_text(QPainter& painter, const TextMark& mark)
{
    if (mark.text.trimmed().isEmpty())
        return;
    if (mark.box) {
        const qreal radius = text_padding(mark) / 1.5;
        painter.setPen(Qt::NoPen);
        painter.setBrush(box_color(mark.color));
        painter.drawRoundedRect(box_rect(mark), radius, radius, Qt::AbsoluteSize);
    }
    painter.setBrush(Qt::NoBrush);
    painter.setFont(mark.font);
    painter.setPen(QPen(mark.color));
    // No clipping: italic glyphs may reach past their advance.
    painter.drawText(text_rect(mark), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, mark.text);
}

void paint_redaction(QPainter& painter, const QImage& image, const Redaction& mark)
{
    const QRect area = mark.rect.normalized() & image.rect();
    if (area.isEmpty())
        return;
    painter.drawImage(area.topLeft(), redact_image(premultiplied(image, area), mark.mode, mark.strength));
}

} // namespace

namespace {

void paint_shape(QPainter& painter, const Shape& shape)
{
    const int width = std::max(shape.width, 1);
    switch (shape.kind) {
    case Shape::Kind::Arrow: {
        const auto head = arrow_head(shape);
        const QPointF base = (head[1] + head[2]) / 2;
        if (base != shape.from) {
            // The shaft ends inside the head, so its cap never shows beside the tip.
            painter.setPen(QPen(shape.color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawLine(shape.from, (base + shape.to) / 2);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(shape.color);
        painter.drawPolygon(head.data(), 3);
        return;
    }
    case Shape::Kind::Line:
        painter.setPen(QPen(shape.color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(shape.from, shape.to);
        return;
    case Shape::Kind::Rectangle:
    case Shape::Kind::Ellipse: {
        QColor fill = shape.color;
        fill.setAlpha(FILL_ALPHA * shape.color.alpha() / 255);
        painter.setBrush(shape.fill ? QBrush(fill) : QBrush(Qt::NoBrush));
        painter.setPen(QPen(shape.color, width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        const QRectF rect = shape_rect(shape);
        if (shape.kind == Shape::Kind::Rectangle)
            painter.drawRect(rect);
        else
            painter.drawEllipse(rect);
        return;
    }
    }
}

void paint_highlight(QPainter& painter, const Highlight& highlight)
{
    if (highlight.points.size() < 2)
        return;
    QPainterPath path(highlight.points.front());
    for (int i = 1; i < highlight.points.size(); ++i)
        path.lineTo(highlight.points[i]);
    QPainterPathStroker stroker;
    stroker.setWidth(std::max(highlight.width, 1));
    stroker.setCapStyle(Qt::FlatCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    // One filled outline: every pixel is blended once, so crossings do not darken.
    QPainterPath outline = stroker.createStroke(path);
    outline.setFillRule(Qt::WindingFill);
    QColor color = highlight.color;
    color.setAlpha(HIGHLIGHT_ALPHA * highlight.color.alpha() / 255);
    painter.fillPath(outline, color);
}

void paint_step_marker(QPainter& painter, const StepMarker& marker)
{
    const qreal radius = marker_radius(marker);
    painter.setPen(Qt::NoPen);
    painter.setBrush(marker.color);
    painter.drawEllipse(marker.center, radius, radius);
    const QString digits = QString::number(marker.number);
    QFont font(QString::fromLatin1(palette::FONT_FAMILY));
    font.setBold(true);
    const qreal size = digits.size() > 2 ? 0.8 : digits.size() > 1 ? 1.0 : 1.2;
    font.setPixelSize(std::max(6, int(std::lround(radius * size))));
    painter.setFont(font);
    painter.setPen(contrasting(marker.color));
    const QRectF box(marker.center - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius));
    painter.drawText(box, Qt::AlignCenter | Qt::TextDontClip, digits);
}

} // namespace

void paint_mark(QPainter& painter, const QImage& image, const Mark& mark)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (const auto* stroke = std::get_if<Stroke>(&mark))
        paint_stroke(painter, *stroke);
    else if (const auto* text = std::get_if<TextMark>(&mark))
        paint_text(painter, *text);
    else if (const auto* redaction = std::get_if<Redaction>(&mark))
        paint_redaction(painter, image, *redaction);
    else if (const auto* shape = std::get_if<Shape>(&mark))
        paint_shape(painter, *shape);
    else if (const auto* highlight = std::get_if<Highlight>(&mark))
        paint_highlight(painter, *highlight);
    else
        paint_step_marker(painter, std::get<StepMarker>(mark));
    painter.restore();
}

QImage render(const QImage& base, const std::vector<Mark>& marks)
{
    QImage result;
    render_into(result, base, marks);
    return result;
}

void render_into(QImage& result, const QImage& base, const std::vector<Mark>& marks)
{
    const QImage source = base.convertToFormat(QImage::Format_ARGB32);
    if (result.isDetached() && result.format() == QImage::Format_ARGB32 && result.size() == source.size() &&
        result.bytesPerLine() == source.bytesPerLine())
        std::memcpy(result.bits(), source.constBits(), size_t(source.sizeInBytes()));
    else
        result = source; // shared until the first mark is painted
    // Marks are in image pixels whatever the ratio a still image carries for the screen: a painter on an
    // image with a ratio would place and size them in device-independent pixels instead.
    result.setDevicePixelRatio(1.0);
    // One painter for a run of painted marks; strokes are written straight into the pixels between them.
    // A redaction reads the picture as the marks before it left it: the raster painter writes through.
    std::optional<QPainter> painter;
    for (const Mark& mark : marks) {
        if (const auto* stroke = std::get_if<Stroke>(&mark)) {
            painter.reset();
            raster_stroke(result, *stroke);
            continue;
        }
        if (!painter)
            painter.emplace(&result);
        paint_mark(*painter, result, mark);
    }
    painter.reset();
    result.setDevicePixelRatio(base.devicePixelRatio());
}

} // namespace lumora::marks
