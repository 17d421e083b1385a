// Rendering (checked by pixels), text geometry, covered areas, moving, hit testing and the drawn icons.
#include <QFontMetricsF>
#include <QPainter>
#include <QPixmap>
#include <gtest/gtest.h>

#include "core/palette.h"
#include "editor/marks.h"
#include "editor/render.h"
#include "editor/tools.h"

using namespace lumora;

namespace {

// Format_ARGB32 keeps alpha, so pixel() returns the colour's full rgba value and is_colour can
// compare it exactly.
QImage filled(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Passing no widths leaves the optional empty, so the stroke is drawn in width alone; the render
// and hit tests pass widths to check per-segment pens.
Stroke stroke(QVector<QPointF> points, QColor colour, int width, std::optional<QVector<int>> widths = {})
{
    return Stroke{std::move(points), colour, width, std::move(widths)};
}

// The size is in pixels, not points, so text geometry in image pixels does not change with the
// screen's dots per inch.
QFont pixel_font(int pixels)
{
    QFont font(palette::FONT_FAMILY);
    font.setPixelSize(pixels);
    font.setBold(true);
    return font;
}

// Every test label sits at (40, 30), which the geometry tests check as text_rect's top-left;
// pixels (default 32) also sets text_padding.
TextMark text(QString content, QColor colour = Qt::white, bool box = true, int pixels = 32)
{
    return TextMark{QPointF(40, 30), std::move(content), pixel_font(pixels), colour, box};
}

// Exact match on all four channels: an antialiased shade or a partly transparent pixel does not
// count as the colour.
bool is_colour(QRgb pixel, QColor colour)
{
    return pixel == colour.rgba();
}

// ---------------------------------------------------------------------------------------------- render

TEST(Render, RedactionObscuresEarlierMarksAndLaterOnesStaySharp)
{
    const QImage base = filled(120, 60, Qt::white);
    const Stroke before = stroke({{10, 20}, {110, 20}}, Qt::red, 4);
    // The redaction covers the whole picture, so list order alone decides what it smears: before
    // is drawn under it, after over it.
    const Redaction redaction{QRect(0, 0, 120, 60), "pixelate", 16};
    const Stroke after = stroke({{10, 40}, {110, 40}}, Qt::blue, 4);

    // The stroke is red when rendered alone, so a missing red pixel in the second render comes
    // from the redaction and not from the stroke.
    const QImage plain = marks::render(base, {before});
    EXPECT_TRUE(is_colour(plain.pixel(60, 20), Qt::red));

    const QImage result = marks::render(base, {before, redaction, after});
    // Counts strongly red, weakly green pixels anywhere; averaging the 4-pixel red line with white
    // in 16-pixel blocks leaves only pale tints that fail this test.
    int red = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x)
            red += qRed(result.pixel(x, y)) > 200 && qGreen(result.pixel(x, y)) < 60;
    EXPECT_EQ(red, 0) << "the earlier stroke is still readable";
    // Smeared in, not removed: the blocks over the stroke are tinted.
    EXPECT_LT(qGreen(result.pixel(60, 20)), 250);
    // A 4-wide line at y = 40 spans 38 to 42, so rows 39 and 40 are fully covered and pure blue,
    // drawn after the pixelation.
    EXPECT_TRUE(is_colour(result.pixel(60, 40), Qt::blue));
    EXPECT_TRUE(is_colour(result.pixel(60, 39), Qt::blue));
}

TEST(Render, RedactionIsClippedToTheImage)
{
    // Each pixel gets its own colour, so a change anywhere outside the expected area shows up as a
    // mismatch.
    QImage base(50, 50, QImage::Format_ARGB32);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x)
            base.setPixel(x, y, qRgb(x * 5, y * 5, 200));

    struct Case {
        const char* name;
        QRect rect;
        // blacked is where the clipped and normalised rectangle falls inside the 50x50 image.
        QRect blacked; // empty when nothing changes
    };
    // (30,30) + 40 reaches 69 and is cut to 30..49, 20 wide; the reversed rectangle from (39,39)
    // to (30,30) is normalised to 30..39, 10 wide; the last two lie fully outside and change
    // nothing.
    const Case cases[] = {
        {"reaching beyond", QRect(30, 30, 40, 40), QRect(30, 30, 20, 20)},
        {"drawn up and left", QRect(QPoint(39, 39), QPoint(30, 30)), QRect(30, 30, 10, 10)},
        {"wholly outside", QRect(60, 60, 10, 10), QRect()},
        {"left of the image", QRect(-20, 5, 10, 10), QRect()},
    };
    for (const Case& c : cases) {
        // Blackout ignores strength, so every pixel is either pure black or untouched.
        const QImage result = marks::render(base, {Redaction{c.rect, "blackout", 16}});
        ASSERT_EQ(result.size(), base.size()) << c.name;
        for (int y = 0; y < 50; ++y) {
            for (int x = 0; x < 50; ++x) {
                const QRgb expected = c.blacked.contains(x, y) ? qRgb(0, 0, 0) : base.pixel(x, y);
                ASSERT_EQ(result.pixel(x, y), expected) << c.name << " at " << x << "," << y;
            }
        }
    }
}

TEST(Render, ReturnsAnArgbCopyAndLeavesTheBaseAlone)
{
    // RGB32 input checks that the result is converted to ARGB32 and not returned in the base's own
    // format.
    QImage base(40, 30, QImage::Format_RGB32);
    base.fill(Qt::white);
    // before shares its data with base; if render wrote into base, both would change and this
    // comparison alone would not notice, hence the direct pixel check on base below.
    const QImage before = base;
    const QImage result = marks::render(base, {stroke({{5, 15}, {35, 15}}, Qt::black, 6)});
    EXPECT_EQ(result.format(), QImage::Format_ARGB32);
    EXPECT_TRUE(is_colour(result.pixel(20, 15), Qt::black));
    EXPECT_EQ(base, before);
    EXPECT_TRUE(is_colour(base.pixel(20, 15), Qt::white));
    // With no marks the result keeps the base's pixels, white at full alpha.
    EXPECT_EQ(marks::render(base, {}).pixel(20, 15), qRgb(255, 255, 255));
}

// Rendering into the picture shown before reuses its memory and keeps nothing of the marks it held; a picture
// another holder shares is never written.
TEST(Render, IntoAnEarlierPictureEqualsAFreshRender)
{
    const QImage base = filled(120, 60, Qt::white);
    const std::vector<Mark> many{stroke({{5, 15}, {115, 15}}, Qt::black, 6), text(QStringLiteral("Hallo"))};
    const std::vector<Mark> few{stroke({{5, 45}, {115, 45}}, Qt::blue, 4)};
    // target starts with the stroke and the text drawn in, so any leftover of them would show in
    // the comparison with a fresh render of few.
    QImage target = marks::render(base, many);
    const uchar* memory = target.constBits();
    marks::render_into(target, base, few);
    EXPECT_EQ(target, marks::render(base, few));
    // Same size and format as before, so the buffer is reused rather than reallocated.
    EXPECT_EQ(target.constBits(), memory);

    // held now shares target's data; render_into has to detach before writing, so held keeps the
    // picture of few.
    const QImage held = target;
    marks::render_into(target, base, many);
    EXPECT_EQ(held, marks::render(base, few));
    EXPECT_EQ(target, marks::render(base, many));

    // A 30x30 red target does not match the base and must end up as a full-size render.
    QImage other = filled(30, 30, Qt::red);
    marks::render_into(other, base, few);
    EXPECT_EQ(other, marks::render(base, few));

    // still shares base's pixels but carries ratio 2; the target takes that ratio while its pixels
    // stay those of a ratio-1 render.
    QImage still = base;
    still.setDevicePixelRatio(2);
    marks::render_into(target, still, few);
    EXPECT_EQ(target.devicePixelRatio(), 2.0);
    EXPECT_EQ(target, marks::render(base, few));
}

TEST(Render, StrokeWidthsPerSegmentOrOnePath)
{
    struct Case {
        const char* name;
        int width;
        std::optional<QVector<int>> widths;
        QPoint inked;
        QPoint clear;
    };
    // Points (10,50), (50,50), (90,50).
    const Case cases[] = {
        // Segment i takes widths[i]: thin on the left, 20 wide on the right.
        {"varying", 2, QVector<int>{2, 2, 20}, QPoint(70, 57), QPoint(30, 53)},
        {"varying, left", 2, QVector<int>{2, 2, 20}, QPoint(30, 50), QPoint(30, 52)},
        // All entries equal: one path in the first entry's width, not in width.
        {"equal widths", 2, QVector<int>{8, 8, 8}, QPoint(30, 53), QPoint(30, 56)},
        // Not one entry per point: one path in the first entry's width.
        {"too few widths", 2, QVector<int>{8, 20}, QPoint(70, 53), QPoint(70, 56)},
        {"no widths", 8, std::nullopt, QPoint(70, 53), QPoint(70, 56)},
        {"empty widths", 8, QVector<int>{}, QPoint(70, 53), QPoint(70, 56)},
    };
    // Worked numbers: a 20-wide pen reaches 10 above and below y = 50, so (70, 57) is inked; a
    // 2-wide one reaches 1, so (30, 53) stays white; an 8-wide path reaches 4, inking 53 but not
    // 56.
    const QImage base = filled(100, 100, Qt::white);
    for (const Case& c : cases) {
        const QImage result =
            marks::render(base, {stroke({{10, 50}, {50, 50}, {90, 50}}, Qt::black, c.width, c.widths)});
        EXPECT_TRUE(is_colour(result.pixel(c.inked), Qt::black)) << c.name;
        EXPECT_TRUE(is_colour(result.pixel(c.clear), Qt::white)) << c.name;
    }
}

// render rasterises strokes itself, paint_mark draws them with QPainter: the canvas shows the one while the
// user draws and the other once the stroke is added, so they must not visibly differ.
TEST(Render, StrokesAgreeWithThePainter)
{
    const QImage base = filled(200, 120, Qt::white);
    const Stroke strokes[] = {
        stroke({{20, 20}, {60, 90}, {120, 30}, {180, 100}}, Qt::black, 6),
        stroke({{100, 60}}, Qt::black, 11),
        stroke({{10, 60}, {70, 62}, {130, 58}, {190, 60}}, Qt::black, 2, QVector<int>{2, 4, 12, 24}),
        stroke({{30, 100}, {31, 20}, {170, 21}}, Qt::black, 1),
    };
    // Each case is drawn once by render and once through a QPainter with paint_mark on a copy of
    // the same white base.
    for (const Stroke& line : strokes) {
        const QImage ours = marks::render(base, {line});
        QImage painted = base;
        QPainter painter(&painted);
        marks::paint_mark(painter, painted, line);
        painter.end();
        qint64 ink_ours = 0, ink_painted = 0;
        int far_apart = 0;
        for (int y = 0; y < base.height(); ++y) {
            for (int x = 0; x < base.width(); ++x) {
                // Ink is measured as 255 minus red, so white counts as 0 and black as 255.
                const int a = 255 - qRed(ours.pixel(x, y)), b = 255 - qRed(painted.pixel(x, y));
                ink_ours += a;
                ink_painted += b;
                far_apart += std::abs(a - b) > 128;
            }
        }
        // Total ink must agree within 6 percent, and at most 4 pixels may differ by more than half
        // the range, which allows for antialiasing but not for a shifted or thicker line.
        EXPECT_NEAR(double(ink_ours) / ink_painted, 1.0, 0.06) << line.points.size() << " points";
        EXPECT_LE(far_apart, 4) << line.points.size() << " points";
    }
}

TEST(Render, TranslucentStrokesBlendOverTheirBackground)
{
    // Red at alpha 128 over white leaves green at about 255 * 127 / 255 = 127; over transparent
    // the pixel keeps pure red and takes the stroke's own alpha.
    const Stroke line = stroke({{10, 20}, {90, 20}}, QColor(255, 0, 0, 128), 8);
    const QRgb on_white = marks::render(filled(100, 40, Qt::white), {line}).pixel(50, 20);
    EXPECT_EQ(qAlpha(on_white), 255);
    EXPECT_EQ(qRed(on_white), 255);
    EXPECT_NEAR(qGreen(on_white), 127, 1);
    const QRgb on_clear = marks::render(filled(100, 40, Qt::transparent), {line}).pixel(50, 20);
    EXPECT_NEAR(qAlpha(on_clear), 128, 1);
    EXPECT_EQ(qRed(on_clear), 255);
    EXPECT_EQ(qGreen(on_clear), 0);
    // The antialiased edge of an opaque stroke on a clear picture is opaque colour at partial alpha.
    const QImage edge =
        marks::render(filled(100, 40, Qt::transparent), {stroke({{10, 20.3}, {90, 20.3}}, Qt::blue, 5)});
    EXPECT_GT(qAlpha(edge.pixel(50, 22)), 0);
    EXPECT_LT(qAlpha(edge.pixel(50, 22)), 255);
    // Blue stays 255 in the partly covered pixel: coverage lowers alpha only, it does not darken
    // the colour.
    EXPECT_EQ(qBlue(edge.pixel(50, 22)), 255);
    EXPECT_EQ(qAlpha(edge.pixel(50, 30)), 0);
}

TEST(Render, SinglePointIsARoundDot)
{
    // A single point with width 10 becomes a dot of radius 5 around (50, 50), not a square cap.
    const QImage result = marks::render(filled(100, 100, Qt::white), {stroke({{50, 50}}, Qt::black, 10)});
    EXPECT_TRUE(is_colour(result.pixel(50, 50), Qt::black));
    EXPECT_TRUE(is_colour(result.pixel(52, 52), Qt::black));
    EXPECT_TRUE(is_colour(result.pixel(46, 50), Qt::black));
    // Inside the square a square cap would fill, outside the circle.
    EXPECT_TRUE(is_colour(result.pixel(54, 45), Qt::white));
    EXPECT_TRUE(is_colour(result.pixel(57, 50), Qt::white));
}

TEST(Render, TextWithAndWithoutBox)
{
    const QImage base = filled(300, 120, QColor(128, 128, 128));
    const TextMark boxed = text("Hi");
    const QRectF area = marks::text_rect(boxed);
    const qreal pad = marks::text_padding(boxed);
    // in_padding lies halfway into the left padding, outside_box two pixels beyond the box edge.
    const QPoint in_padding(int(area.left() - pad / 2), int(area.center().y()));
    const QPoint outside_box(int(area.left() - pad - 2), int(area.center().y()));

    const QImage with_box = marks::render(base, {boxed});
    // Black at alpha 170 over grey 128 leaves 128 * 85 / 255.
    EXPECT_NEAR(qRed(with_box.pixel(in_padding)), 43, 2);
    EXPECT_EQ(with_box.pixel(outside_box), base.pixel(outside_box));
    // The text is white, so near-white pixels inside the text rectangle can only come from glyphs
    // over the dark box.
    int glyph = 0;
    for (int y = int(area.top()); y < int(area.bottom()); ++y)
        for (int x = int(area.left()); x < int(area.right()); ++x)
            glyph += qRed(with_box.pixel(x, y)) > 240;
    EXPECT_GT(glyph, 30) << "no text drawn";

    TextMark bare = boxed;
    bare.box = false;
    const QImage without = marks::render(base, {bare});
    // Without the box the padding shows the base, yet the glyphs still change the image.
    EXPECT_EQ(without.pixel(in_padding), base.pixel(in_padding));
    EXPECT_NE(without, base.convertToFormat(QImage::Format_ARGB32));
}

TEST(Render, WhitespaceTextPaintsNothingButHasGeometry)
{
    const QImage base = filled(300, 200, QColor(10, 120, 60));
    // The empty string is included: it paints nothing but still has a one-line rectangle.
    for (const QString& content : {QString("   "), QString("\n\n"), QString(" \n\t "), QString()}) {
        const TextMark mark = text(content);
        EXPECT_EQ(marks::render(base, {mark}), base) << content.toStdString();
        // Even blank text keeps a rectangle at least one line tall, so bounds is never empty for
        // it.
        EXPECT_GT(marks::text_rect(mark).height(), 1);
        EXPECT_FALSE(marks::bounds(mark).isEmpty());
    }
}

TEST(Render, PlaceholderFillsHatchesAndStaysInside)
{
    QImage image = filled(64, 40, Qt::white);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::green, 5));
    const QRect rect(10, 10, 30, 20); // last row 29, last column 39
    marks::paint_redaction_placeholder(painter, rect);
    // The placeholder leaves the caller's pen and clip state as it found them.
    EXPECT_EQ(painter.pen(), QPen(Qt::green, 5));
    EXPECT_FALSE(painter.hasClipping());
    painter.end();

    const QColor safelight(palette::SAFELIGHT);
    // Each hatch line starts on the last row at x + offset, the offsets counting from -height (-20) by 8.
    EXPECT_TRUE(is_colour(image.pixel(14, 29), safelight));
    EXPECT_TRUE(is_colour(image.pixel(22, 29), safelight));
    EXPECT_TRUE(is_colour(image.pixel(10, 10), safelight)); // the line of offset -20 ends at the top left
    // Between the lines the dark fill: (8, 10, 12) at alpha 200 over white.
    const QRgb fill = image.pixel(18, 29);
    EXPECT_NEAR(qRed(fill), 61, 2);
    EXPECT_NEAR(qBlue(fill), 64, 2);
    // Points just past each edge of the rectangle, plus one far to the right; the hatching must
    // not spill onto any of them.
    for (const QPoint& outside :
         {QPoint(9, 29), QPoint(40, 10), QPoint(50, 12), QPoint(20, 30), QPoint(20, 9)})
        EXPECT_TRUE(is_colour(image.pixel(outside), Qt::white)) << outside.x() << "," << outside.y();
}

// ---------------------------------------------------------------------------------------------- text
// geometry

TEST(TextGeometry, RectanglePaddingAndBox)
{
    const TextMark empty = text("");
    const QFontMetricsF metrics(empty.font);
    // An empty text is 1 pixel wide and one line spacing plus 1 tall.
    EXPECT_EQ(marks::text_rect(empty), QRectF(40, 30, 1, metrics.lineSpacing() + 1));

    // The trailing newline counts as a third, empty line, so the height is three line spacings
    // plus 1 and the width that of the longest line plus 1.
    const TextMark lines = text("ab\nlonger line\n");
    const QRectF area = marks::text_rect(lines);
    EXPECT_DOUBLE_EQ(area.width(), metrics.horizontalAdvance("longer line") + 1);
    EXPECT_DOUBLE_EQ(area.height(), metrics.lineSpacing() * 3 + 1);
    EXPECT_EQ(area.topLeft(), QPointF(40, 30));

    EXPECT_DOUBLE_EQ(marks::text_padding(text("x", Qt::white, true, 32)), 0.18 * 32);
    // 0.18 * 10 would give 1.8, yet the padding for a 10-pixel font is 3.0.
    EXPECT_DOUBLE_EQ(marks::text_padding(text("x", Qt::white, true, 10)), 3.0);

    // Bounds are the box whether or not it is drawn.
    const qreal pad = 0.18 * 32;
    // The box is padded by pad on the left and right and by half of it at top and bottom.
    const QRectF box = area.adjusted(-pad, -pad / 2, pad, pad / 2);
    EXPECT_EQ(marks::bounds(lines), box);
    TextMark unboxed = lines;
    unboxed.box = false;
    EXPECT_EQ(marks::bounds(unboxed), box);
}

TEST(TextGeometry, BoxColourFollowsTheTextsLightness)
{
    const QColor dark_box(0, 0, 0, 170);
    const QColor light_box(255, 255, 255, 200);
    struct Case {
        QColor text;
        QColor box;
    };
    const Case cases[] = {
        {QColor("#ffffff"), dark_box},      {QColor("#000000"), light_box},
        {QColor(111, 111, 111), dark_box},  // lightness 111
        {QColor(110, 110, 110), light_box}, // lightness 110: not above the threshold
        {QColor("#ffcc00"), dark_box},      {QColor("#0a84ff"), dark_box},
        {QColor("#3a3a3c"), light_box},
    };
    for (const Case& c : cases)
        EXPECT_EQ(marks::box_color(c.text), c.box) << c.text.name().toStdString();
}

// ---------------------------------------------------------------------------------------------- geometry

TEST(Geometry, StrokeBoundsUseTheWidestPen)
{
    // With widths {2, 10} the widest pen, 10, pads every side by 5: x 10..30 becomes 5..35, y
    // 5..20 becomes 0..25.
    EXPECT_EQ(marks::bounds(stroke({{10, 20}, {30, 5}}, Qt::red, 2, QVector<int>{2, 10})),
              QRectF(QPointF(5, 0), QPointF(35, 25)));
    EXPECT_EQ(marks::bounds(stroke({{10, 20}, {30, 5}}, Qt::red, 4)), QRectF(QPointF(8, 3), QPointF(32, 22)));
    // One point with width 6 spans 3 each way: (7, 17) to (13, 23).
    EXPECT_EQ(marks::bounds(stroke({{10, 20}}, Qt::red, 6)), QRectF(7, 17, 6, 6));
    // The reversed rectangle is normalised to x 10..40 and y 5..30, and its bounds cover both end
    // pixels, hence 31 by 26.
    EXPECT_EQ(marks::bounds(Redaction{QRect(QPoint(40, 30), QPoint(10, 5)), "blur", 8}),
              QRectF(10, 5, 31, 26));
}

TEST(Geometry, TranslatedMakesMovedCopies)
{
    // translated returns a new Mark; the original stroke must keep its first point.
    const Stroke line = stroke({{1, 2}, {3, 4}}, Qt::red, 5, QVector<int>{5, 7});
    const Mark moved_line = marks::translated(line, QPointF(10, -1.5));
    const auto& s = std::get<Stroke>(moved_line);
    EXPECT_EQ(s.points, (QVector<QPointF>{{11, 0.5}, {13, 2.5}}));
    EXPECT_EQ(s.color, QColor(Qt::red));
    EXPECT_EQ(s.width, 5);
    EXPECT_EQ(s.widths, (QVector<int>{5, 7}));
    EXPECT_EQ(line.points.front(), QPointF(1, 2));
    // A stroke without widths stays without widths after moving.
    EXPECT_FALSE(std::get<Stroke>(marks::translated(stroke({{1, 2}}, Qt::red, 5), {1, 1})).widths);

    const TextMark label = text("moved");
    const Mark moved_label = marks::translated(label, QPointF(2.5, 3));
    const auto& t = std::get<TextMark>(moved_label);
    EXPECT_EQ(t.pos, QPointF(42.5, 33));
    EXPECT_EQ(t.text, "moved");
    EXPECT_EQ(t.font, label.font);
    EXPECT_TRUE(t.box);

    // A redaction stays on whole pixels: the delta is rounded.
    const Mark moved_area = marks::translated(Redaction{QRect(10, 10, 20, 20), "blur", 9}, {1.6, -0.4});
    const auto& r = std::get<Redaction>(moved_area);
    EXPECT_EQ(r.rect, QRect(12, 10, 20, 20));
    EXPECT_EQ(r.mode, "blur");
    EXPECT_EQ(r.strength, 9);
}

TEST(Geometry, NearStroke)
{
    struct Case {
        const char* name;
        Stroke stroke;
        QPointF pos;
        qreal tolerance;
        bool hit;
    };
    const QVector<QPointF> three{{0, 0}, {10, 0}, {20, 0}};
    // A hit means a distance no greater than half the pen plus tolerance: one point of width 6
    // with tolerance 2 reaches 5, so (5, 0) and (3, 4), both at distance 5, hit while 5.01 misses.
    const Case cases[] = {
        {"one point, at half width + tolerance", stroke({{0, 0}}, Qt::red, 6), {5, 0}, 2, true},
        {"one point, just beyond", stroke({{0, 0}}, Qt::red, 6), {5.01, 0}, 2, false},
        {"one point, diagonal", stroke({{0, 0}}, Qt::red, 6), {3, 4}, 2, true},
        {"click without movement", stroke({{10, 10}, {10, 10}}, Qt::red, 6), {13, 10}, 0, true},
        {"click without movement, beyond", stroke({{10, 10}, {10, 10}}, Qt::red, 6), {13.01, 10}, 0, false},
        {"segment middle", stroke(three, Qt::red, 2), {5, 1}, 0, true},
        {"beside a thin segment", stroke(three, Qt::red, 2), {5, 1.5}, 0, false},
        {"segment i takes widths[i]", stroke(three, Qt::red, 2, QVector<int>{2, 2, 6}), {15, 2.9}, 0, true},
        {"the thin segment stays thin", stroke(three, Qt::red, 2, QVector<int>{2, 2, 6}), {5, 1.5}, 0, false},
        {"fewer widths: the last one", stroke(three, Qt::red, 2, QVector<int>{2, 6}), {15, 2.9}, 0, true},
        {"empty widths: the width", stroke(three, Qt::red, 6, QVector<int>{}), {15, 2.9}, 0, true},
        {"past the end", stroke(three, Qt::red, 2, QVector<int>{2, 2, 6}), {22.9, 0}, 0, true},
        {"far past the end", stroke(three, Qt::red, 2, QVector<int>{2, 2, 6}), {23.1, 0}, 0, false},
        {"before the start", stroke(three, Qt::red, 4), {-2, 0}, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(marks::near_stroke(c.stroke, c.pos, c.tolerance), c.hit) << c.name;
}

// ---------------------------------------------------------------------------------------------- icons

QImage icon_image(const QIcon& icon, QIcon::Mode mode, QIcon::State state)
{
    // The requested size is checked as well, so the fixed pixel coordinates in the icon tests land
    // where expected.
    const QPixmap pixmap = icon.pixmap(QSize(36, 36), mode, state);
    EXPECT_EQ(pixmap.size(), QSize(36, 36));
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(Icons, ToolIconsInMutedAndSafelight)
{
    const QColor muted(palette::MUTED);
    const QColor safelight(palette::SAFELIGHT);
    struct Case {
        const char* tool;
        QPoint inked; // device pixels, fully covered
        QPoint empty;
    };
    const Case cases[] = {
        {"move", QPoint(18, 18), QPoint(8, 8)},
        {"pen", QPoint(6, 29), QPoint(6, 6)},
        {"text", QPoint(18, 20), QPoint(6, 20)},
        {"redact", QPoint(18, 18), QPoint(3, 3)},
    };
    for (const Case& c : cases) {
        // from_id is dereferenced unchecked, so every id in cases must be a known one.
        const QIcon icon = tools::tool_icon(*tools::from_id(QString::fromLatin1(c.tool)));
        const QImage off = icon_image(icon, QIcon::Normal, QIcon::Off);
        const QImage on = icon_image(icon, QIcon::Normal, QIcon::On);
        // The same icon shows muted when off and safelight when on, with clear pixels where
        // nothing is drawn.
        EXPECT_EQ(off.pixelColor(c.inked), muted) << c.tool;
        EXPECT_EQ(on.pixelColor(c.inked), safelight) << c.tool;
        EXPECT_EQ(qAlpha(on.pixel(c.empty)), 0) << c.tool;
    }

    // The grid: corners and centre solid, edge squares at alpha 120.
    const QImage grid = icon_image(tools::tool_icon(Tool::Redact), QIcon::Normal, QIcon::On);
    // In the redaction grid at 36 pixels the cells centre on 9, 18 and 27.
    EXPECT_EQ(qAlpha(grid.pixel(9, 9)), 255);
    EXPECT_NEAR(qAlpha(grid.pixel(18, 9)), 120, 2);
    EXPECT_NEAR(qAlpha(grid.pixel(9, 18)), 120, 2);
    EXPECT_EQ(qAlpha(grid.pixel(27, 27)), 255);
}

// The ids are what "editor/tool" stores and preference sync carries: they never change with the enum.
TEST(Tools, StoredIdsLabelsAndActions)
{
    struct Case {
        Tool tool;
        const char* id;
        const char* label;
        const char* action;
    };
    const Case cases[] = {
        {Tool::Move, "move", "Verschieben", "tool_move"},
        {Tool::Pen, "pen", "Stift", "tool_pen"},
        {Tool::Text, "text", "Text", "tool_text"},
        {Tool::Redact, "redact", "Unkenntlich", "tool_redact"},
    };
    // from_id has to map each id back to its tool, so id and from_id round-trip.
    for (const Case& c : cases) {
        EXPECT_EQ(tools::id(c.tool), QLatin1String(c.id));
        EXPECT_EQ(tools::label(c.tool), QString::fromUtf8(c.label));
        EXPECT_EQ(tools::action(c.tool), QLatin1String(c.action));
        EXPECT_EQ(tools::from_id(QLatin1String(c.id)), c.tool);
    }
    EXPECT_EQ(tools::from_id(QStringLiteral("lasso")), std::nullopt);
    // Lookup is case-sensitive: "Pen" is not "pen".
    EXPECT_EQ(tools::from_id(QStringLiteral("Pen")), std::nullopt);
}

TEST(Icons, HistoryIconsPointLeftAndRight)
{
    const QImage undo = icon_image(tools::history_icon(false), QIcon::Normal, QIcon::Off);
    const QImage redo = icon_image(tools::history_icon(true), QIcon::Normal, QIcon::Off);
    // The upper arrow-head stroke ends at (7, 4) for undo and at (11, 4) mirrored.
    EXPECT_EQ(undo.pixelColor(14, 8), QColor(palette::PAPER));
    EXPECT_EQ(qAlpha(undo.pixel(22, 8)), 0);
    EXPECT_EQ(redo.pixelColor(22, 8), QColor(palette::PAPER));
    EXPECT_EQ(qAlpha(redo.pixel(14, 8)), 0);
    // The disabled mode draws the same shape in the line colour.
    EXPECT_EQ(icon_image(tools::history_icon(false), QIcon::Disabled, QIcon::Off).pixelColor(14, 8),
              QColor(palette::LINE));
}

} // namespace
