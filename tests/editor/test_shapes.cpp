// The drawing tools' marks: their pixels at probe points for every kind, width, colour and device-pixel
// ratio, and their geometry (hit tests, handles, snapping, restyling).
#include <QImage>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>

#include "editor/marks.h"
#include "editor/render.h"

namespace lumora::test {
namespace {

// The pixel size stays 200×140 whatever the ratio, so each probe coordinate addresses the same
// physical pixel at ratio 1 and 2.
QImage background(qreal ratio = 1.0)
{
    QImage image(200, 140, QImage::Format_ARGB32);
    image.fill(QColor(90, 90, 90));
    image.setDevicePixelRatio(ratio);
    return image;
}

// Only the three colour channels are compared, each within tolerance; alpha is ignored.
bool near(QRgb pixel, QColor expected, int tolerance = 3)
{
    return std::abs(qRed(pixel) - expected.red()) <= tolerance &&
           std::abs(qGreen(pixel) - expected.green()) <= tolerance &&
           std::abs(qBlue(pixel) - expected.blue()) <= tolerance;
}

// The colour alpha/255 of c over the grey background.
QColor over_grey(QColor c, int alpha)
{
    // Rounded linear blend: alpha 0 gives the grey 90, alpha 255 gives v, and v = 255 at alpha 128
    // gives (255·128 + 90·127) / 255 = 172.8, so 173.
    const auto mix = [&](int v) { return int(std::lround((v * alpha + 90 * (255 - alpha)) / 255.0)); };
    return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

// Ink expects the mark's own colour, Ground the untouched grey, and Fill the mark colour blended
// over grey at FILL_ALPHA.
struct Probe {
    QPoint at;
    enum { Ink, Ground, Fill } expect;
};

// One mark to render alone on the background, named for the trace, with the pixels to check in it.
struct Case {
    const char* name;
    Mark mark;
    std::vector<Probe> probes;
};

std::vector<Case> cases(int w, QColor c)
{
    // Head is this test's estimate of the arrow head's length. For w = 2: head 14, into_head =
    // int(180 − 8.4) = 171, beside = int(3.5) = 3. For w = 8: head 32, into_head = 160, beside =
    // 6.
    const qreal head = 3.0 * w + 8;
    const int into_head = int(180 - head * 0.6);
    const int beside = int(w / 2.0 + 2.5);
    std::vector<Case> list;
    // Every probe lies on y = 50, the shaft's axis, or a whole number of pixels beside it. Ground
    // at 12 is 8 px before the start, more than half of either pen width.
    list.push_back({"arrow",
                    Shape{Shape::Kind::Arrow, {20, 50}, {180, 50}, c, w, false},
                    {{{100, 50}, Probe::Ink},
                     {{177, 50}, Probe::Ink},                 // just short of the tip
                     {{into_head, 50 + beside}, Probe::Ink},  // the head is wider than the shaft ...
                     {{100, 50 + beside + 1}, Probe::Ground}, // ... which is only the pen's width
                     {{185, 50}, Probe::Ground},              // nothing past the tip
                     {{12, 50}, Probe::Ground}}});
    // The ground probe at x = 170 sits where the arrow has its head, so the line must stay as thin
    // there as along the rest of its length.
    list.push_back(
        {"line",
         Shape{Shape::Kind::Line, {20, 50}, {180, 50}, c, w, false},
         {{{100, 50}, Probe::Ink}, {{170, 50 + beside + 1}, Probe::Ground}, {{185, 50}, Probe::Ground}}});
    // Each rectangle and ellipse is added twice; fill changes only the expectation at the centre
    // (100, 70).
    for (bool fill : {false, true}) {
        list.push_back({fill ? "filled rectangle" : "rectangle",
                        Shape{Shape::Kind::Rectangle, {40, 30}, {160, 110}, c, w, fill},
                        {{{40, 30}, Probe::Ink},
                         {{159, 109}, Probe::Ink},
                         {{40, 110}, Probe::Ink},
                         {{100, 30}, Probe::Ink},
                         {{100, 70}, fill ? Probe::Fill : Probe::Ground},
                         {{30, 20}, Probe::Ground}}});
        // The ellipse is the one inscribed in the box 40..160 × 30..110, so the ink probes sit at
        // its four extreme points.
        list.push_back({fill ? "filled ellipse" : "ellipse",
                        Shape{Shape::Kind::Ellipse, {40, 30}, {160, 110}, c, w, fill},
                        {{{40, 70}, Probe::Ink},
                         {{159, 70}, Probe::Ink},
                         {{100, 30}, Probe::Ink},
                         {{100, 109}, Probe::Ink},
                         {{100, 70}, fill ? Probe::Fill : Probe::Ground},
                         {{44, 34}, Probe::Ground}}}); // inside the box, outside the ellipse
    }
    // Six cases for the given width and colour: arrow, line, and the outlined and filled rectangle
    // and ellipse.
    return list;
}

// 2 ratios × 2 widths × 2 colours × 6 cases make 48 renders, each checked at all of its probes.
TEST(ShapeRendering, ProbePointsForEveryKindWidthColourAndRatio)
{
    for (qreal ratio : {1.0, 2.0}) {
        for (int w : {2, 8}) {
            for (QColor c : {QColor(255, 59, 48), QColor(10, 132, 255)}) {
                for (const Case& k : cases(w, c)) {
                    SCOPED_TRACE(std::string(k.name) + " width " + std::to_string(w) + " " +
                                 c.name().toStdString() + " ratio " + std::to_string(ratio));
                    // The render must keep the background's device-pixel ratio on the image it
                    // returns.
                    const QImage result = marks::render(background(ratio), {k.mark});
                    EXPECT_EQ(result.devicePixelRatio(), ratio);
                    for (const Probe& probe : k.probes) {
                        // The probe's kind picks one of the three expected colours. Fill uses the
                        // same over_grey blend a renderer at FILL_ALPHA would give.
                        const QColor expected = probe.expect == Probe::Ink ? c
                                                : probe.expect == Probe::Ground
                                                    ? QColor(90, 90, 90)
                                                    : over_grey(c, marks::FILL_ALPHA);
                        // On failure the message shows the coordinates and the colour actually
                        // found there.
                        EXPECT_TRUE(near(result.pixel(probe.at), expected))
                            << probe.at.x() << "," << probe.at.y() << " is "
                            << QColor(result.pixel(probe.at)).name().toStdString();
                    }
                }
            }
        }
    }
}

// Marks must land on the same pixels whether the image declares ratio 1 or 2.
TEST(ShapeRendering, TheSamePicturesAtRatioOneAndTwo)
{
    for (const Case& k : cases(6, QColor(255, 149, 0))) {
        QImage one = marks::render(background(1.0), {k.mark});
        QImage two = marks::render(background(2.0), {k.mark});
        // Both images carry ratio 1 before the comparison, so only their pixels can differ.
        two.setDevicePixelRatio(1.0);
        EXPECT_EQ(one, two) << k.name;
    }
}

TEST(Highlight, TranslucentFlatAndNotDarkerWhereItCrossesItself)
{
    const QColor yellow(255, 204, 0);
    // Along y = 50 to the right, then up and back down through the same row at x = 100.
    const Highlight crossing{{{20, 50}, {180, 50}, {100, 10}, {100, 120}}, yellow, 20};
    const QImage result = marks::render(background(), {crossing});
    // Expected colour for a single coverage of yellow at HIGHLIGHT_ALPHA over the grey.
    const QColor once = over_grey(yellow, marks::HIGHLIGHT_ALPHA);
    EXPECT_TRUE(near(result.pixel(60, 50), once)) << QColor(result.pixel(60, 50)).name().toStdString();
    // At the crossing the band is covered twice, yet the colour must match the single coverage.
    EXPECT_TRUE(near(result.pixel(100, 50), once)) << QColor(result.pixel(100, 50)).name().toStdString();
    EXPECT_TRUE(near(result.pixel(100, 100), once));
    // Flat ends: nothing before the first point, and the band is as wide as the width.
    EXPECT_TRUE(near(result.pixel(16, 50), QColor(90, 90, 90)));
    // y = 58 is 8 px from the axis, inside the half width of 10; y = 63 at 13 px is outside.
    EXPECT_TRUE(near(result.pixel(60, 58), once));
    EXPECT_TRUE(near(result.pixel(60, 63), QColor(90, 90, 90)));
}

TEST(StepMarkers, FilledCircleWithAContrastingNumber)
{
    struct Colour {
        QColor fill;
        QColor digit;
    };
    // Each fill colour is paired with the digit colour expected on it: white on red and black,
    // black on yellow and white.
    for (const Colour& k : {Colour{QColor(255, 59, 48), Qt::white}, Colour{QColor(255, 204, 0), Qt::black},
                            Colour{QColor(255, 255, 255), Qt::black}, Colour{QColor(0, 0, 0), Qt::white}}) {
        // One- and two-digit numbers are both covered.
        for (int number : {1, 7, 12}) {
            const StepMarker marker{{100, 70}, number, k.fill, 6};
            // The radius comes from the code under test, so the probes follow whatever size it
            // gives the marker.
            const qreal r = marks::marker_radius(marker);
            const QImage result = marks::render(background(), {marker});
            SCOPED_TRACE(k.fill.name().toStdString() + " " + std::to_string(number));
            // The fill is checked 2 px inside the circle's edge to the right and at the top; 2 px
            // outside must stay grey.
            EXPECT_TRUE(near(result.pixel(int(100 + r - 2), 70), k.fill));
            EXPECT_TRUE(near(result.pixel(100, int(70 - r + 2)), k.fill));
            EXPECT_TRUE(near(result.pixel(int(100 + r + 2), 70), QColor(90, 90, 90)));
            // The digits: a good share of the inner square in the contrasting colour.
            int digit = 0;
            // Counts pixels of the square of side r around the centre that match the digit colour
            // within 40. For r = 16 the square has 256 pixels and more than 25 must match.
            for (int y = int(70 - r / 2); y < int(70 + r / 2); ++y)
                for (int x = int(100 - r / 2); x < int(100 + r / 2); ++x)
                    digit += near(result.pixel(x, y), k.digit, 40);
            EXPECT_GT(digit, int(r * r / 10)) << digit;
        }
    }
}

TEST(ShapeGeometry, ShiftSnapsAnglesAndMakesSquares)
{
    using K = Shape::Kind;
    const QPointF from(100, 100);
    // 6 degrees off the axis snaps to it, 10 degrees to 15, 40 degrees to 45.
    const qreal a6 = 6 * M_PI / 180, a10 = 10 * M_PI / 180;
    // A 6° drag of length 100 must snap onto the axis and keep its length, ending at (200, 100).
    const QPointF flat =
        marks::constrained(K::Arrow, from, from + QPointF(100 * std::cos(a6), 100 * std::sin(a6)));
    const QPointF fifteen =
        marks::constrained(K::Arrow, from, from + QPointF(100 * std::cos(a10), 100 * std::sin(a10)));
    EXPECT_NEAR(std::atan2(fifteen.y() - 100, fifteen.x() - 100), 15 * M_PI / 180, 1e-9);
    EXPECT_NEAR(flat.y(), 100, 1e-9);
    EXPECT_NEAR(flat.x(), 200, 1e-9);
    const qreal a40 = 40 * M_PI / 180;
    const QPointF diagonal =
        marks::constrained(K::Line, from, from + QPointF(50 * std::cos(a40), -50 * std::sin(a40)));
    EXPECT_NEAR(diagonal.x() - 100, 100 - diagonal.y(), 1e-9);
    // The square's side is the larger offset: (60, 20) from (100,100) gives side 60 and end
    // (160,160). For the ellipse, (−10, −60) keeps both signs, giving (40,40).
    EXPECT_EQ(marks::constrained(K::Rectangle, from, {160, 120}), QPointF(160, 160));
    EXPECT_EQ(marks::constrained(K::Ellipse, from, {90, 40}), QPointF(40, 40));
}

TEST(ShapeGeometry, TooSmallShapesAreNotKept)
{
    using K = Shape::Kind;
    const QColor c(Qt::red);
    // A zero-length arrow and a line of length √2 ≈ 1.41 are dropped, while a line of length 3 is
    // kept.
    EXPECT_TRUE(marks::degenerate(Shape{K::Arrow, {10, 10}, {10, 10}, c, 6, false}));
    EXPECT_TRUE(marks::degenerate(Shape{K::Line, {10, 10}, {11, 11}, c, 6, false}));
    EXPECT_FALSE(marks::degenerate(Shape{K::Line, {10, 10}, {13, 10}, c, 6, false}));
    // A 70×1 rectangle and a 0×80 ellipse are dropped for their thin side, while a 2×2 ellipse is
    // kept.
    EXPECT_TRUE(marks::degenerate(Shape{K::Rectangle, {10, 10}, {80, 11}, c, 6, false}));
    EXPECT_TRUE(marks::degenerate(Shape{K::Ellipse, {10, 10}, {10, 80}, c, 6, false}));
    EXPECT_FALSE(marks::degenerate(Shape{K::Ellipse, {10, 10}, {12, 12}, c, 6, false}));
}

TEST(ShapeGeometry, HitsFollowTheInkOrTheFill)
{
    using K = Shape::Kind;
    const QColor c(Qt::red);
    const Shape rect{K::Rectangle, {40, 30}, {160, 110}, c, 6, false};
    EXPECT_TRUE(marks::hits(rect, {40, 70}, 4));
    // With pen 6 and tolerance 4 the edge at x = 40 reaches 3 + 4 = 7 px outward: 33 hits, 32 does
    // not.
    EXPECT_TRUE(marks::hits(rect, {33, 70}, 4)); // half the width plus the tolerance
    EXPECT_FALSE(marks::hits(rect, {32, 70}, 4));
    EXPECT_FALSE(marks::hits(rect, {100, 70}, 4)); // an outline is open inside
    Shape filled = rect;
    filled.fill = true;
    EXPECT_TRUE(marks::hits(filled, {100, 70}, 4));
    const Shape ellipse{K::Ellipse, {40, 30}, {160, 110}, c, 6, false};
    // (100, 31) is 1 px inside the ellipse's top point; the centre is open for an outline.
    EXPECT_TRUE(marks::hits(ellipse, {100, 31}, 4));
    EXPECT_FALSE(marks::hits(ellipse, {100, 70}, 4));
    // (42, 32) lies near the box's corner. It is well outside the inscribed ellipse and further
    // from its outline than the 3 + 4 px reach.
    EXPECT_FALSE(marks::hits(ellipse, {42, 32}, 4)); // the box's corner is not the ellipse
    const Shape arrow{K::Arrow, {20, 50}, {180, 50}, c, 2, false};
    // With tolerance 0, (170, 54) is 4 px off the axis and inside the head, while (100, 55) is 5
    // px from a shaft of half width 1.
    EXPECT_TRUE(marks::hits(arrow, {170, 54}, 0)); // in the head, beside the thin shaft
    EXPECT_FALSE(marks::hits(arrow, {100, 55}, 0));
    // With tolerance 4, a point 19 px from the marker's centre hits and one 21 px away misses.
    EXPECT_TRUE(marks::hits(StepMarker{{50, 50}, 3, c, 6}, {50 + 16 + 3, 50}, 4));
    EXPECT_FALSE(marks::hits(StepMarker{{50, 50}, 3, c, 6}, {50 + 16 + 5, 50}, 4));
    // (50, 19) is 9 px below the highlight's path, within its half width of 10.
    EXPECT_TRUE(marks::hits(Highlight{{{10, 10}, {90, 10}}, c, 20}, {50, 19}, 0));
}

TEST(ShapeGeometry, HandlesMoveEndsAndCorners)
{
    using K = Shape::Kind;
    const QColor c(Qt::red);
    const Shape line{K::Line, {10, 10}, {90, 40}, c, 6, false};
    ASSERT_EQ(marks::handles(line).size(), 2u);
    // Moving the To handle changes only the end point and leaves from as it was.
    const Shape moved = std::get<Shape>(marks::with_handle(line, marks::Handle::To, {50, 80}));
    EXPECT_EQ(moved.from, QPointF(10, 10));
    EXPECT_EQ(moved.to, QPointF(50, 80));

    // from is the bottom-right corner, so the handles refer to the normalised box's corners and
    // not to from and to.
    const Shape rect{K::Rectangle, {90, 80}, {10, 20}, c, 6, true}; // drawn from bottom right
    ASSERT_EQ(marks::handles(rect).size(), 4u);
    // The box's top-left (10, 20) moves to (0, 0) while the bottom-right (90, 80) stays, and the
    // fill flag survives.
    const Shape grown = std::get<Shape>(marks::with_handle(rect, marks::Handle::TopLeft, {0, 0}));
    EXPECT_EQ(marks::shape_rect(grown), QRectF(0, 0, 90, 80));
    EXPECT_TRUE(grown.fill);

    const Redaction area{QRect(10, 10, 40, 30), QStringLiteral("blur"), 12};
    const Redaction wider =
        std::get<Redaction>(marks::with_handle(area, marks::Handle::BottomRight, {80.4, 60.6}));
    // The handle point is rounded and taken as the exclusive edge: 80.4 → 80 gives width 70, and
    // 60.6 → 61 gives height 51.
    EXPECT_EQ(wider.rect, QRect(10, 10, 70, 51));
    EXPECT_EQ(wider.mode, QStringLiteral("blur"));

    // Step markers and highlights offer no handles at all.
    EXPECT_TRUE(marks::handles(StepMarker{{5, 5}, 1, c, 6}).empty());
    EXPECT_TRUE(marks::handles(Highlight{{{1, 1}, {5, 5}}, c, 6}).empty());
}

TEST(ShapeGeometry, RestyleAndMoveKeepTheRest)
{
    const QColor blue(Qt::blue);
    const Mark marker = StepMarker{{10, 10}, 4, Qt::red, 6};
    // Restyling takes the colour and width but keeps the marker's number.
    const auto restyled = std::get<StepMarker>(marks::restyled(marker, blue, 12));
    EXPECT_EQ(restyled.number, 4);
    EXPECT_EQ(restyled.color, blue);
    EXPECT_EQ(restyled.width, 12);
    const auto text = std::get<TextMark>(
        marks::restyled(TextMark{{0, 0}, QStringLiteral("a"), QFont(), Qt::white, true}, blue, 40));
    EXPECT_EQ(text.color, blue);
    // Redactions cannot be restyled.
    EXPECT_FALSE(marks::styleable(Redaction{QRect(0, 0, 5, 5), QStringLiteral("blur"), 4}));
    const Mark shape = Shape{Shape::Kind::Arrow, {0, 0}, {10, 0}, Qt::red, 3, false};
    // Translation moves both points by the same offset, even to negative coordinates.
    const auto moved = std::get<Shape>(marks::translated(shape, {-20, 5}));
    EXPECT_EQ(moved.from, QPointF(-20, 5)); // off the image, still a mark
    EXPECT_EQ(moved.to, QPointF(-10, 5));
}

} // namespace
} // namespace lumora::test
