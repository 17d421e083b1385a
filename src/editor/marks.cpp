// The mark model: text geometry, moving, covered areas and the stroke hit test.
#include "editor/marks.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

namespace lumora::marks {

QRectF text_rect(const TextMark& mark)
{
    const QFontMetricsF metrics(mark.font);
    const QStringList lines = mark.text.split(QLatin1Char('\n'));
    qreal width = 0;
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    const qreal height = metrics.lineSpacing() * lines.size();
    return QRectF(mark.pos, QSizeF(width + 1, height + 1));
}

qreal text_padding(const TextMark& mark)
{
    int pixels = mark.font.pixelSize();
    if (pixels <= 0) // a font given in points
        pixels = QFontInfo(mark.font).pixelSize();
    return std::max(3.0, 0.18 * pixels);
}

QRectF box_rect(const TextMark& mark)
{
    const qreal pad = text_padding(mark);
    return text_rect(mark).adjusted(-pad, -pad / 2, pad, pad / 2);
}

Mark translated(const Mark& mark, const QPointF& delta)
{
    if (const auto* stroke = std::get_if<Stroke>(&mark)) {
        Stroke moved = *stroke;
        for (QPointF& point : moved.points)
            point += delta;
        return moved;
    }
    if (const auto* text = std::get_if<TextMark>(&mark)) {
        TextMark moved = *text;
        moved.pos += delta;
        return moved;
    }
    Redaction moved = std::get<Redaction>(mark);
    moved.rect.translate(delta.toPoint());
    return moved;
}

QRectF bounds(const Mark& mark)
{
    if (const auto* text = std::get_if<TextMark>(&mark))
        return box_rect(*text);
    if (const auto* redaction = std::get_if<Redaction>(&mark))
        return QRectF(redaction->rect.normalized());
    const Stroke& stroke = std::get<Stroke>(mark);
    if (stroke.points.isEmpty())
        return {};
    int widest = stroke.width;
    if (stroke.widths && !stroke.widths->isEmpty())
        widest = *std::max_element(stroke.widths->begin(), stroke.widths->end());
    const qreal half = widest / 2.0;
    qreal left = stroke.points.front().x(), right = left;
    qreal top = stroke.points.front().y(), bottom = top;
    for (const QPointF& point : stroke.points) {
        left = std::min(left, point.x());
        right = std::max(right, point.x());
        top = std::min(top, point.y());
        bottom = std::max(bottom, point.y());
    }
    return QRectF(QPointF(left - half, top - half), QPointF(right + half, bottom + half));
}

bool near_stroke(const Stroke& stroke, const QPointF& pos, qreal tolerance)
{
    const QVector<QPointF>& points = stroke.points;
    if (points.isEmpty())
        return false;
    const QVector<int> widths = stroke.widths && !stroke.widths->isEmpty()
                                    ? *stroke.widths
                                    : QVector<int>(points.size(), stroke.width);
    const auto distance = [](const QPointF& a, const QPointF& b) {
        return std::hypot(a.x() - b.x(), a.y() - b.y());
    };
    if (points.size() == 1)
        return distance(pos, points.front()) <= widths.front() / 2.0 + tolerance;
    for (int i = 1; i < points.size(); ++i) {
        const QPointF start = points[i - 1];
        const QPointF ab = points[i] - start;
        const qreal length = QPointF::dotProduct(ab, ab);
        const qreal t = length == 0 ? 0 : std::clamp(QPointF::dotProduct(pos - start, ab) / length, 0.0, 1.0);
        const qreal half = widths[std::min(i, int(widths.size()) - 1)] / 2.0;
        if (distance(pos, start + ab * t) <= half + tolerance)
            return true;
    }
    return false;
}

} // namespace lumora::marks
