// The tool catalogue: ids, labels, key-map actions and the drawn icons of the tool panel.
#include "editor/tools.h"

#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

#include "core/palette.h"

namespace lumora::tools {

// Goes through index, so a tool that no entry names gets the first entry, Move, instead of reading
// past the array.
const Entry& entry(Tool tool)
{
    return TOOLS[size_t(index(tool))];
}

// Searches the ten entries in order and returns the first match's position. When no entry matches
// it returns 0, not an error value.
int index(Tool tool)
{
    for (size_t i = 0; i < TOOLS.size(); ++i)
        if (TOOLS[i].tool == tool)
            return int(i);
    return 0;
}

QString id(Tool tool)
{
    return QString::fromLatin1(entry(tool).id);
}

QString label(Tool tool)
{
    // Labels are decoded as UTF-8, as the header requires for TOOLS texts. Ids and actions are
    // decoded as Latin-1.
    return QString::fromUtf8(entry(tool).label);
}

QString action(Tool tool)
{
    return QString::fromLatin1(entry(tool).action);
}

bool synced(Tool tool)
{
    // Depends on the order of TOOLS. Positions 0 to 3 are Move, Pen, Text and Redact, so
    // reordering the array changes which tools are synced.
    return index(tool) < 4;
}

bool draws_shape(Tool tool)
{
    return tool == Tool::Arrow || tool == Tool::Line || tool == Tool::Rectangle || tool == Tool::Ellipse;
}

std::optional<Tool> from_id(const QString& text)
{
    // Compares exactly and case-sensitively with each stored id: "pen" gives Tool::Pen, but "Pen"
    // or " pen" gives none.
    for (const Entry& candidate : TOOLS)
        if (text == QLatin1String(candidate.id))
            return candidate.tool;
    return std::nullopt;
}

namespace {

// 18 x 18 logical units on a 36 x 36 pixmap, so icons stay sharp on high-density screens.
QPixmap icon_pixmap(const QColor& color, const std::function<void(QPainter&)>& draw)
{
    // A 36 × 36 pixmap at device pixel ratio 2 is an 18 × 18 logical canvas, which every draw
    // function's coordinates assume. A new pixmap's content is undefined, hence the transparent
    // fill.
    QPixmap pixmap(36, 36);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Default pen for every icon: 1.6 units wide with round caps and joins. With no brush, shapes
    // are outlines unless a drawing sets its own brush, as the redact grid does.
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

void draw_redact_grid(QPainter& painter, const QColor& color)
{
    painter.setPen(Qt::NoPen);
    // Squares are 4 wide starting at 2.5, 7 and 11.5, leaving 0.5 gaps. The grid spans 2.5 to
    // 15.5, centred on the 18-unit canvas.
    const qreal at[] = {2.5, 7, 11.5};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            // For example, row 0 and column 1 sum to 1, which is odd, so that edge square gets
            // alpha 120. Row 1 and column 1 sum to 2, so the centre stays solid.
            QColor fill = color;
            // Corners and centre solid, the four edge squares faint: a coarse pixel pattern.
            if ((row + column) % 2 == 1)
                fill.setAlpha(120);
            painter.setBrush(fill);
            painter.drawRoundedRect(QRectF(at[column], at[row], 4, 4), 0.8, 0.8);
        }
    }
}

void draw_tool(QPainter& painter, Tool tool, const QColor& color)
{
    switch (tool) {
    case Tool::Move:
        // Two strokes cross at the centre (9, 9), and each of the four ends gets a two-stroke
        // head.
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
        return;
    case Tool::Pen: {
        const QPointF outline[] = {{3, 15}, {4, 11}, {12.5, 2.5}, {15.5, 5.5}, {7, 14}};
        painter.drawPolygon(outline, 5);
        painter.drawLine(QLineF(10.5, 4.5, 13.5, 7.5));
        return;
    }
    case Tool::Text: draw_lines(painter, {{3.5, 4, 14.5, 4}, {9, 4, 9, 15}, {6.5, 15, 11.5, 15}}); return;
    // Fills squares with the pen cleared, so it needs the colour passed in rather than the
    // painter's pen.
    case Tool::Redact: draw_redact_grid(painter, color); return;
    case Tool::Arrow:
        draw_lines(painter, {{3, 15, 14.5, 3.5}, {14.5, 3.5, 8.5, 3.5}, {14.5, 3.5, 14.5, 9.5}});
        return;
    case Tool::Line: draw_lines(painter, {{3, 15, 15, 3}}); return;
    case Tool::Rectangle: painter.drawRect(QRectF(2.5, 4.5, 13, 9)); return;
    case Tool::Ellipse: painter.drawEllipse(QRectF(2, 4, 14, 10)); return;
    case Tool::Marker: {
        // A chisel nib over a wide translucent band.
        const QPointF nib[] = {{5, 11.5}, {11.5, 2.5}, {15, 5}, {8.5, 14}, {5, 14}};
        painter.drawPolygon(nib, 5);
        QColor band = color;
        band.setAlpha(120);
        // This pen change lasts only for this painter; every icon gets a fresh painter in
        // icon_pixmap. FlatCap makes the band end exactly at x 2 and x 16.
        painter.setPen(QPen(band, 3, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(QLineF(2, 16.2, 16, 16.2));
        return;
    }
    case Tool::Number:
        painter.drawEllipse(QPointF(9, 9), 7, 7);
        draw_lines(painter, {{7.2, 7, 9.5, 5.2}, {9.5, 5.2, 9.5, 12.8}});
        return;
    }
}

} // namespace

QIcon tool_icon(Tool tool)
{
    QIcon icon;
    // Two pixmaps for Normal mode: the Off state in MUTED and the On state in SAFELIGHT. Each
    // palette name is turned into a QColor.
    const std::pair<const char*, QIcon::State> looks[] = {{palette::MUTED, QIcon::Off},
                                                          {palette::SAFELIGHT, QIcon::On}};
    for (const auto& [name, state] : looks) {
        const QColor color(name);
        // icon_pixmap calls the drawing at once, before the loop moves on, so capturing color by
        // reference sees the current colour.
        icon.addPixmap(icon_pixmap(color, [&](QPainter& painter) { draw_tool(painter, tool, color); }),
                       QIcon::Normal, state);
    }
    return icon;
}

QIcon history_icon(bool redo)
{
    QIcon icon;
    const std::pair<const char*, QIcon::Mode> looks[] = {{palette::PAPER, QIcon::Normal},
                                                         {palette::LINE, QIcon::Disabled}};
    for (const auto& [name, mode] : looks) {
        icon.addPixmap(icon_pixmap(QColor(name),
                                   [redo](QPainter& painter) {
                                       // Translating by 18 and then scaling x by −1 maps x to 18 −
                                       // x, a mirror about the canvas centre. For example, the tip
                                       // (4, 7) lands at (14, 7).
                                       if (redo) { // the undo arrow, mirrored
                                           painter.translate(18, 0);
                                           painter.scale(-1, 1);
                                       }
                                       // The shaft runs right from x 4 to x 11 at y 7, loops down
                                       // through a curve to (11, 15), and returns to x 7. The two
                                       // strokes below add the head at (4, 7).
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

} // namespace lumora::tools
