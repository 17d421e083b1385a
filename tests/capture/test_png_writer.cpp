// The program's PNG writer: pixels survive exactly, opaque images are written without alpha, failures leave
// no file behind.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "capture/png_writer.h"
#include "support/test_env.h"

namespace lumora::png {
namespace {

// IHDR's colour type: 2 RGB, 6 RGBA.
int colour_type(const QString& path)
{
    const QByteArray bytes = test::read_file(path);
    return bytes.size() > 25 ? static_cast<unsigned char>(bytes.at(25)) : -1;
}

QImage pattern(QImage::Format format)
{
    QImage image(97, 31, format);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(
                x, y,
                QColor(x * 2, y * 8, (x * y) % 256, format == QImage::Format_RGB32 ? 255 : (x * 3) % 256));
    }
    return image;
}

bool same_pixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
        }
    }
    return true;
}

TEST(PngWriter, RoundTripsEveryPixel)
{
    QTemporaryDir dir;
    struct Case {
        const char* what;
        QImage image;
        int colour_type;
    } cases[] = {
        {"opaque RGB32", pattern(QImage::Format_RGB32), 2},
        {"translucent ARGB32", pattern(QImage::Format_ARGB32), 6},
        {"opaque ARGB32 is written without alpha",
         pattern(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32), 2},
        {"premultiplied", pattern(QImage::Format_ARGB32).convertToFormat(QImage::Format_ARGB32_Premultiplied),
         6},
        {"24-bit", pattern(QImage::Format_RGB32).convertToFormat(QImage::Format_RGB888), 2},
        {"grey", pattern(QImage::Format_RGB32).convertToFormat(QImage::Format_Grayscale8), 2},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.what) + ".png");
        QString error;
        ASSERT_TRUE(write_png(c.image, path, &error)) << c.what << ": " << error.toStdString();
        EXPECT_EQ(colour_type(path), c.colour_type) << c.what;
        const QImage back(path);
        EXPECT_TRUE(same_pixels(back.convertToFormat(QImage::Format_ARGB32),
                                c.image.convertToFormat(QImage::Format_ARGB32)))
            << c.what;
    }
}

TEST(PngWriter, EveryFilterAndLevelGivesTheSamePixels)
{
    QTemporaryDir dir;
    const QImage image = pattern(QImage::Format_ARGB32);
    for (int level : {0, 1, 6, 9}) {
        for (int filters : {0, 0x08 /* NONE */, 0x10 /* SUB */, 0x80 /* PAETH */, 0xf8 /* ALL */}) {
            const QString path = dir.filePath(QStringLiteral("l%1f%2.png").arg(level).arg(filters));
            ASSERT_TRUE(write_png(image, path, PngOptions{level, filters}));
            EXPECT_TRUE(same_pixels(QImage(path), image)) << level << "/" << filters;
        }
    }
}

TEST(PngWriter, FailuresSayWhyAndLeaveNoFile)
{
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(write_png(pattern(QImage::Format_RGB32), dir.filePath("missing/folder/a.png"), &error));
    EXPECT_TRUE(error.contains(dir.filePath("missing/folder/a.png"))) << error.toStdString();
    EXPECT_FALSE(write_png(QImage(), dir.filePath("empty.png"), &error));
    EXPECT_FALSE(QFile::exists(dir.filePath("empty.png")));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

} // namespace
} // namespace lumora::png
