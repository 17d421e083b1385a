#include "editor/marks.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <functional>

#include "ui/theme.h"

namespace lumora::marks {

QVariant ToolDefault::to_variant() const
{
    switch (type()) {
    case SettingType::Text: return QString::fromUtf8(std::get<const char*>(value));
    case SettingType::Integer: return std::get<int>(value);
    case SettingType::Flag: return std::get<bool>(value);
    }
    return {};
}

const ToolDefault* find_default(const QString& key)
{
    for (const ToolDefault& entry : DEFAULTS) {
        if (key == QLatin1String(entry.key))
            return &entry;
    }
    return nullptr;
}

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
    QImage reduced = part.scaled(rw, rh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (mode == QLatin1String(BLUR)) {
        QImage half = reduced.scaled(std::max(rw / 2, 1), std::max(rh / 2, 1), Qt::IgnoreAspectRatio,
                                     Qt::SmoothTransformation);
        return half.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // Pixelate, and any mode id we do not know: unreadable is the safe side.
    return reduced.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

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

QColor box_color(const QColor& color)
{
    return color.lightness() > 110 ? QColor(0, 0, 0, 170) : QColor(255, 255, 255, 200);
}

void paint_redaction_placeholder(QPainter& painter, const QRect& rect)
{
    painter.save();
    painter.fillRect(rect, QColor(8, 10, 12, 200));
    painter.setClipRect(rect);
    painter.setPen(QPen(QColor(theme::SAFELIGHT), 1));
    const int x = rect.left();
    const int y = rect.top();
    const int height = rect.height();
    const int bottom = y + height - 1;
    for (int o = -height; o < rect.width(); o += 8)
        painter.drawLine(QPoint(x + o, bottom), QPoint(x + o + height, y));
    painter.restore();
}

namespace {

void paint_stroke(QPainter& painter, const Stroke& stroke)
{
    const QVector<QPointF>& points = stroke.points;
    if (points.isEmpty())
        return;
    QPen pen(stroke.color, stroke.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setBrush(Qt::NoBrush);
    const QVector<int>* widths = stroke.widths ? &*stroke.widths : nullptr;
    const bool varying =
        widths && widths->size() == points.size() &&
        std::any_of(widths->begin(), widths->end(), [&](int w) { return w != widths->front(); });
    if (varying) {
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
    painter.drawImage(area.topLeft(), redact_image(image.copy(area), mark.mode, mark.strength));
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
    else
        paint_redaction(painter, image, std::get<Redaction>(mark));
    painter.restore();
}

QImage render(const QImage& base, const std::vector<Mark>& marks)
{
    QImage result = base.convertToFormat(QImage::Format_ARGB32);
    // A painter per mark: a redaction reads the picture as the marks before it left it.
    for (const Mark& mark : marks) {
        QPainter painter(&result);
        paint_mark(painter, result, mark);
    }
    return result;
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

namespace {

// 18 x 18 logical units on a 36 x 36 pixmap, so icons stay sharp on high-density screens.
QPixmap icon_pixmap(const QColor& color, const std::function<void(QPainter&)>& draw)
{
    QPixmap pixmap(36, 36);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    draw(painter);
    return pixmap;
}

void draw_lines(QPainter& painter, std::initializer_list<QLineF> lines)
{
    for (const QLineF& line : lines)
        painter.drawLine(line);
}

void draw_tool(QPainter& painter, const QString& tool, const QColor& color)
{
    if (tool == QLatin1String(MOVE)) {
        draw_lines(painter, {{9, 2, 9, 16},
                             {2, 9, 16, 9},
                             {9, 2, 7, 4.5},
                             {9, 2, 11, 4.5},
                             {9, 16, 7, 13.5},
                             {9, 16, 11, 13.5},
                             {2, 9, 4.5, 7},
                             {2, 9, 4.5, 11},
                             {16, 9, 13.5, 7},
                             {16, 9, 13.5, 11}});
    } else if (tool == QLatin1String(PEN)) {
        const QPointF outline[] = {{3, 15}, {4, 11}, {12.5, 2.5}, {15.5, 5.5}, {7, 14}};
        painter.drawPolygon(outline, 5);
        painter.drawLine(QLineF(10.5, 4.5, 13.5, 7.5));
    } else if (tool == QLatin1String(TEXT)) {
        draw_lines(painter, {{3.5, 4, 14.5, 4}, {9, 4, 9, 15}, {6.5, 15, 11.5, 15}});
    } else {
        painter.setPen(Qt::NoPen);
        const qreal at[] = {2.5, 7, 11.5};
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                QColor fill = color;
                // Corners and centre solid, the four edge squares faint: a coarse pixel pattern.
                if ((row + column) % 2 == 1)
                    fill.setAlpha(120);
                painter.setBrush(fill);
                painter.drawRoundedRect(QRectF(at[column], at[row], 4, 4), 0.8, 0.8);
            }
        }
    }
}

} // namespace

QIcon tool_icon(const QString& tool)
{
    QIcon icon;
    const std::pair<const char*, QIcon::State> looks[] = {{theme::MUTED, QIcon::Off},
                                                          {theme::SAFELIGHT, QIcon::On}};
    for (const auto& [name, state] : looks) {
        const QColor color(name);
        icon.addPixmap(icon_pixmap(color, [&](QPainter& painter) { draw_tool(painter, tool, color); }),
                       QIcon::Normal, state);
    }
    return icon;
}

QIcon history_icon(bool redo)
{
    QIcon icon;
    const std::pair<const char*, QIcon::Mode> looks[] = {{theme::PAPER, QIcon::Normal},
                                                         {theme::LINE, QIcon::Disabled}};
    for (const auto& [name, mode] : looks) {
        icon.addPixmap(icon_pixmap(QColor(name),
                                   [redo](QPainter& painter) {
                                       if (redo) { // the undo arrow, mirrored
                                           painter.translate(18, 0);
                                           painter.scale(-1, 1);
                                       }
                                       QPainterPath path(QPointF(4, 7));
                                       path.lineTo(11, 7);
                                       path.cubicTo(17, 7, 17, 15, 11, 15);
                                       path.lineTo(7, 15);
                                       painter.drawPath(path);
                                       draw_lines(painter, {{4, 7, 7, 4}, {4, 7, 7, 10}});
                                   }),
                       mode, QIcon::Off);
    }
    return icon;
}

} // namespace lumora::marks
