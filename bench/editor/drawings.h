#pragma once

#include <QRandomGenerator>
#include <vector>

#include "editor/marks.h"
#include "editor/tools.h"

namespace lumora::bench {

// The drawing tools' half of a 100-mark scene on 3840 x 2160: 10 arrows, 10 lines, 10 rectangles (half
// filled), 10 ellipses (half filled), 5 highlighter strokes of 60 points and 5 step markers.
inline std::vector<Mark> drawing_marks()
{
    std::vector<Mark> all;
    QRandomGenerator random(11);
    const auto point = [&] { return QPointF(100 + random.bounded(3600), 100 + random.bounded(1900)); };
    const Shape::Kind kinds[] = {Shape::Kind::Arrow, Shape::Kind::Line, Shape::Kind::Rectangle,
                                 Shape::Kind::Ellipse};
    for (int i = 0; i < 40; ++i) {
        const QPointF from = point();
        const QPointF to = from + QPointF(random.bounded(600.0) - 300, random.bounded(400.0) - 200);
        all.emplace_back(
            Shape{kinds[i % 4], from, to, QColor(tools::SWATCHES[i % 12]), 4 + i % 8, i % 8 >= 4});
    }
    for (int i = 0; i < 5; ++i) {
        Highlight band{{}, QColor(QStringLiteral("#ffcc00")), 24};
        QPointF at = point();
        for (int p = 0; p < 60; ++p) {
            band.points << at;
            at += QPointF(8, random.bounded(6.0) - 3);
        }
        all.emplace_back(band);
        all.emplace_back(StepMarker{point(), i + 1, QColor(tools::SWATCHES[i]), 6});
    }
    return all;
}

} // namespace lumora::bench
