// The program's PNG writer: pixels survive exactly, opaque images are written without alpha, failures leave
// no file behind.
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <zlib.h>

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

// Each deflater with the levels it knows; ISA-L only where the build has it.
struct Engine {
    const char* name;
    Deflater deflater;
    std::vector<int> levels;
};

std::vector<Engine> engines()
{
    std::vector<Engine> list{{"zlib", Deflater::Zlib, {-1, 0, 1, 6, 9}}};
    if (isal_available())
        list.push_back({"ISA-L", Deflater::Isal, {-1, 0, 1, 2, 3}});
    if (libdeflate_available())
        list.push_back({"libdeflate", Deflater::Libdeflate, {-1, 0, 1, 2, 6, 12}});
    return list;
}

TEST(PngWriter, EveryFilterAndLevelGivesTheSamePixels)
{
    QTemporaryDir dir;
    const QImage image = pattern(QImage::Format_ARGB32);
    for (const Engine& engine : engines()) {
        for (int level : engine.levels) {
            for (int filters :
                 {0, FILTER_NONE, FILTER_SUB, FILTER_UP, FILTER_AVERAGE, FILTER_PAETH, ALL_FILTERS}) {
                const QString path = dir.filePath(QStringLiteral("%1-l%2f%3.png")
                                                      .arg(QString::fromLatin1(engine.name))
                                                      .arg(level)
                                                      .arg(filters));
                ASSERT_TRUE(write_png(image, path, PngOptions{level, filters, 0, engine.deflater}));
                EXPECT_TRUE(same_pixels(QImage(path), image))
                    << engine.name << " " << level << "/" << filters;
            }
        }
    }
}

// The image data of a PNG file: the IDAT chunks joined, inflated with the zlib checksum checked.
QByteArray inflated_data(const QString& path, int expected_size)
{
    const QByteArray bytes = test::read_file(path);
    QByteArray stream;
    for (int at = 8; at + 12 <= bytes.size();) {
        const int length = int(qFromBigEndian<quint32>(bytes.constData() + at));
        if (bytes.mid(at + 4, 4) == "IDAT")
            stream += bytes.mid(at + 8, length);
        at += length + 12;
    }
    QByteArray out(expected_size + 1, 0);
    uLongf size = static_cast<uLongf>(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                   reinterpret_cast<const Bytef*>(stream.constData()),
                   static_cast<uLong>(stream.size())) != Z_OK)
        return {};
    out.resize(int(size));
    return out;
}

TEST(PngWriter, BandsCompressedInParallelMakeOneValidStream)
{
    QTemporaryDir dir;
    // Tall enough for four bands and several batches per band, with content that differs from row to row;
    // and noise, which deflaters keep in stored blocks, so that bands also end in those.
    QImage image(211, 900, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7 + y) % 256, (y * 3) % 256, ((x ^ y) * 5) % 256));
    QImage noise(image.size(), QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random.generate() | 0xff000000u);
    for (const Engine& engine : engines()) {
        for (const QImage& picture : {image, noise}) {
            for (int level : {-1, 0, 1}) {
                for (int filters : {FILTER_UP, ALL_FILTERS}) {
                    QByteArray single;
                    for (int threads : {1, 2, 3, 4, 7}) {
                        const QString path = dir.filePath(QStringLiteral("t%1.png").arg(threads));
                        ASSERT_TRUE(
                            write_png(picture, path, PngOptions{level, filters, threads, engine.deflater}));
                        const std::string what = std::string(engine.name) + " level " +
                                                 std::to_string(level) + ", " + std::to_string(threads) +
                                                 " threads";
                        EXPECT_TRUE(same_pixels(QImage(path), picture)) << what;
                        // The filtered rows are the same whatever the split, and the stream's checksum holds.
                        const int expected = picture.height() * (1 + picture.width() * 3);
                        const QByteArray data = inflated_data(path, expected);
                        ASSERT_EQ(data.size(), expected) << what;
                        if (threads == 1)
                            single = data;
                        EXPECT_EQ(data, single) << what;
                    }
                }
            }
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
