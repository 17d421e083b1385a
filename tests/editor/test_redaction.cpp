// Redaction must make content unreadable using only image scaling: these check the reduced sizes by the
// block structure and colour counts of the results.
#include <QFont>
#include <QImage>
#include <QSet>
#include <gtest/gtest.h>

#include "editor/marks.h"
#include "editor/render.h"

using namespace lumora;

namespace {

// Every pixel different: red follows x, green follows y.
QImage gradient(int w, int h)
{
    // max(w - 1, 1) avoids dividing by zero for a one-pixel-wide or one-pixel-tall image;
    // otherwise red runs from 0 to 255 across and green from 0 to 255 down.
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 255 / std::max(w - 1, 1), y * 255 / std::max(h - 1, 1), 90));
    return image;
}

// Counts different ARGB values, so flat blocks show up as a small number.
int distinct_colours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

int runs_in_row(const QImage& image, int y)
{
    // Counts stretches of equal neighbours, starting at 1 for the first pixel; a row of six flat
    // blocks gives 6.
    int runs = 1;
    for (int x = 1; x < image.width(); ++x)
        runs += image.pixel(x, y) != image.pixel(x - 1, y);
    return runs;
}

int runs_in_column(const QImage& image, int x)
{
    int runs = 1;
    for (int y = 1; y < image.height(); ++y)
        runs += image.pixel(x, y) != image.pixel(x, y - 1);
    return runs;
}

bool same_pixels(const QImage& a, const QImage& b)
{
    // Both are converted first, so two images with equal pixels but different formats still
    // compare equal.
    return a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

TEST(Redaction, PixelateReducesToSixByThreeBlocksAndEnlargesWithoutSmoothing)
{
    // 100 / 16 and 50 / 16 round down to 6 and 3.
    const QImage result = marks::redact_image(gradient(100, 50), "pixelate", 16);
    ASSERT_EQ(result.size(), QSize(100, 50));
    // 100/16 x 50/16 = 6 x 3 cells, enlarged nearest-neighbour: 18 flat blocks, 6 across and 3 down.
    EXPECT_EQ(distinct_colours(result), 18);
    for (int y : {0, 20, 49})
        EXPECT_EQ(runs_in_row(result, y), 6) << "row " << y;
    for (int x : {0, 50, 99})
        EXPECT_EQ(runs_in_column(result, x), 3) << "column " << x;
}

TEST(Redaction, PixelateAveragesInsteadOfSampling)
{
    // A one-pixel checkerboard averages to grey; picking single pixels would keep black and white.
    QImage board(64, 64, QImage::Format_ARGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            board.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    // Strength 8 on 64 pixels gives 8 x 8 cells, each an equal mix of black and white; sampling
    // every 7 pixels touches many blocks.
    const QImage result = marks::redact_image(board, "pixelate", 8);
    for (int y = 0; y < 64; y += 7)
        for (int x = 0; x < 64; x += 7)
            EXPECT_NEAR(qRed(result.pixel(x, y)), 128, 20) << x << "," << y;
}

TEST(Redaction, BlurGoesThroughThreeByOneAndComesBackSmooth)
{
    // 100 / 16 = 6 and 50 / 16 = 3; halved again, 3 and 1.
    const QImage result = marks::redact_image(gradient(100, 50), "blur", 16);
    ASSERT_EQ(result.size(), QSize(100, 50));
    // 6 x 3, then 3 x 1: one row left, so every row of the result is the same.
    for (int y = 1; y < 50; ++y)
        ASSERT_EQ(result.copy(0, y, 100, 1), result.copy(0, 0, 100, 1)) << "row " << y;
    // Enlarged smoothly: a ramp of many values, not three blocks.
    int previous = -1;
    // A smooth enlargement of a left-to-right gradient must never fall in red from one column to
    // the next.
    for (int x = 0; x < 100; ++x) {
        const int red = qRed(result.pixel(x, 0));
        EXPECT_GE(red, previous) << "column " << x;
        previous = red;
    }
    EXPECT_GT(runs_in_row(result, 0), 20);
}

TEST(Redaction, StrengthBelowTwoActsAsTwo)
{
    const QImage part = gradient(10, 10);
    // 10 / 2 = 5 cells each way, every 2x2 block its own colour.
    const QImage two = marks::redact_image(part, "pixelate", 2);
    EXPECT_EQ(distinct_colours(two), 25); // 5 x 5 blocks of 2 x 2
    for (int strength : {1, 0, -3})
        EXPECT_TRUE(same_pixels(marks::redact_image(part, "pixelate", strength), two)) << strength;
}

TEST(Redaction, SectionSmallerThanTheFactorBecomesOneFlatColour)
{
    for (const char* mode : {"pixelate", "blur"}) {
        // 10 / 16 and 8 / 16 round down to 0, yet the result is one flat colour at the original
        // size.
        const QImage result = marks::redact_image(gradient(10, 8), mode, 16);
        ASSERT_EQ(result.size(), QSize(10, 8)) << mode;
        EXPECT_EQ(distinct_colours(result), 1) << mode;
    }
}

TEST(Redaction, UnknownModePixelates)
{
    const QImage part = gradient(100, 50);
    EXPECT_TRUE(
        same_pixels(marks::redact_image(part, "smudge", 16), marks::redact_image(part, "pixelate", 16)));
    // An empty mode string falls back to pixelate too.
    EXPECT_TRUE(same_pixels(marks::redact_image(part, "", 16), marks::redact_image(part, "pixelate", 16)));
}

TEST(Redaction, BlackoutIsOpaqueBlackWhateverTheAlphaAndStrength)
{
    QImage clear(30, 20, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    QImage translucent(30, 20, QImage::Format_ARGB32);
    translucent.fill(QColor(250, 250, 250, 90));
    // Transparent, translucent and opaque inputs alike must come out opaque black.
    for (const QImage& part : {clear, translucent, gradient(30, 20)}) {
        for (int strength : {0, 16, 64}) {
            const QImage result = marks::redact_image(part, "blackout", strength);
            ASSERT_EQ(result.size(), QSize(30, 20));
            EXPECT_EQ(distinct_colours(result), 1);
            EXPECT_EQ(result.pixel(7, 5), qRgba(0, 0, 0, 255));
        }
    }
}

// Still images of the overlay carry the screen's device-pixel ratio; marks are in image pixels all the same.
TEST(Render, MarksLandInImagePixelsWhateverTheRatio)
{
    QFont font;
    font.setPixelSize(20);
    const std::vector<Mark> drawn = {
        Stroke{{QPointF(10, 10), QPointF(180, 120)}, Qt::red, 6, std::nullopt},
        TextMark{QPointF(20, 90), "Ab", font, Qt::blue, true},
        Redaction{QRect(40, 30, 100, 50), marks::BLACKOUT, 16},
    };
    // plain is the reference at ratio 1; each ratio must give the same pixels once its ratio is
    // reset to 1.
    const QImage plain = marks::render(gradient(200, 150), drawn);
    for (const qreal ratio : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        QImage base = gradient(200, 150);
        base.setDevicePixelRatio(ratio);
        const QImage result = marks::render(base, drawn);
        EXPECT_EQ(result.devicePixelRatio(), ratio);
        ASSERT_EQ(result.size(), plain.size());
        QImage compare = result;
        compare.setDevicePixelRatio(1.0);
        EXPECT_EQ(compare, plain);

        // The blackout alone: exactly its 5,000 pixels, nothing outside.
        const QImage black = marks::render(base, {Redaction{QRect(40, 30, 100, 50), marks::BLACKOUT, 16}});
        const QImage original = gradient(200, 150);
        int inside_black = 0;
        int outside_changed = 0;
        for (int y = 0; y < 150; ++y) {
            for (int x = 0; x < 200; ++x) {
                const bool inside = QRect(40, 30, 100, 50).contains(x, y);
                if (inside && black.pixel(x, y) == qRgb(0, 0, 0))
                    ++inside_black;
                if (!inside && black.pixel(x, y) != original.pixel(x, y))
                    ++outside_changed;
            }
        }
        EXPECT_EQ(inside_black, 5000);
        EXPECT_EQ(outside_changed, 0);
    }
}

} // namespace
