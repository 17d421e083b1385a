// The program's PNG writer: pixels survive exactly, opaque images are written without alpha, failures leave
// no file behind.
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zlib.h>

#include "capture/png_rows.h"
#include "capture/png_writer.h"
#include "support/test_env.h"

namespace lumora::png {
namespace {

// IHDR's colour type: 2 RGB, 6 RGBA.
int colour_type(const QString& path)
{
    // Byte 25 is IHDR's colour type: it follows the 8 signature bytes, the chunk's 4-byte length
    // and 4-byte name, then width 4, height 4 and bit depth 1. A file shorter than 26 bytes gives
    // -1.
    const QByteArray bytes = test::read_file(path);
    return bytes.size() > 25 ? static_cast<unsigned char>(bytes.at(25)) : -1;
}

QImage pattern(QImage::Format format)
{
    // A width of 97 is no multiple of four pixels. Every channel stays within 0..255, and only
    // formats other than RGB32 get an alpha that varies along x.
    QImage image(97, 31, format);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(
                x, y,
                QColor(x * 2, y * 8, (x * y) % 256, format == QImage::Format_RGB32 ? 255 : (x * 3) % 256));
    }
    return image;
}

// The same pixels with another value in the pad byte of each RGB32 pixel, which Qt leaves undefined.
QImage with_pad(QImage image, quint32 pad)
{
    for (int y = 0; y < image.height(); ++y) {
        // Only the top byte of each 32-bit pixel is replaced; the mask keeps the three colour
        // bytes.
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = (line[x] & 0x00ffffffu) | (pad << 24);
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

// Colour type 2 is expected whenever every pixel is opaque, whatever the source format, including
// grey and an ARGB32 image holding only opaque pixels. Type 6 is expected only when some alpha is
// below 255. An RGB32 pad byte of 0 must not be read as transparency.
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
        {"RGB32 whose pad bytes are not 0xff", with_pad(pattern(QImage::Format_RGB32), 0x00), 2},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.what) + ".png");
        QString error;
        ASSERT_TRUE(write_png(c.image, path, &error)) << c.what << ": " << error.toStdString();
        EXPECT_EQ(colour_type(path), c.colour_type) << c.what;
        const QImage back(path);
        // Both sides are converted to ARGB32 so images of different formats compare pixel by
        // pixel.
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
    // Each engine is tried at the levels it lists: zlib always, the others only when the build
    // reports them available.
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
            // The values are 0, each single filter, and ALL_FILTERS; the masks combine with |, as
            // the band test shows.
            for (int filters :
                 {0, FILTER_NONE, FILTER_SUB, FILTER_UP, FILTER_AVERAGE, FILTER_PAETH, ALL_FILTERS}) {
                const QString path = dir.filePath(QStringLiteral("%1-l%2f%3.png")
                                                      .arg(QString::fromLatin1(engine.name))
                                                      .arg(level)
                                                      .arg(filters));
                // The third field is the thread count, 0 here.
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
    // Chunks are walked from byte 8, past the signature. Each chunk is length, name, data and a
    // 4-byte CRC, so the next one starts length + 12 bytes on.
    for (int at = 8; at + 12 <= bytes.size();) {
        const int length = int(qFromBigEndian<quint32>(bytes.constData() + at));
        if (bytes.mid(at + 4, 4) == "IDAT")
            stream += bytes.mid(at + 8, length);
        at += length + 12;
    }
    // The buffer is one byte larger than expected so an overlong stream shows as a wrong size.
    // uncompress also checks the zlib checksum, and any failure returns an empty array.
    QByteArray out(expected_size + 1, 0);
    uLongf size = static_cast<uLongf>(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                   reinterpret_cast<const Bytef*>(stream.constData()),
                   static_cast<uLong>(stream.size())) != Z_OK)
        return {};
    out.resize(int(size));
    return out;
}

// Each picture is written with 1 to 7 threads and its inflated data compared with the
// single-thread result, which the thread list produces first. Equal bytes mean the split into
// bands changes neither the filter chosen for any row nor the data.
TEST(PngWriter, BandsCompressedInParallelMakeOneValidStream)
{
    QTemporaryDir dir;
    // Tall enough for four bands and several batches per band, with content that differs from row to row;
    // and noise, which deflaters keep in stored blocks, so that bands also end in those.
    QImage image(211, 900, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7 + y) % 256, (y * 3) % 256, ((x ^ y) * 5) % 256));
    // Random pixels, forced opaque, barely compress, so bands also end in stored blocks.
    QImage noise(image.size(), QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random.generate() | 0xff000000u);
    for (const Engine& engine : engines()) {
        for (const QImage& picture : {image, noise}) {
            for (int level : {-1, 0, 1}) {
                for (int filters : {FILTER_UP, FILTER_SUB | FILTER_UP, ALL_FILTERS}) {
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

// PNG's filters byte by byte on R G B (A) rows, as the format defines them.
std::vector<unsigned char> bytes_of(const quint32* pixels, int width, bool alpha)
{
    std::vector<unsigned char> out;
    for (int x = 0; pixels && x < width; ++x) {
        out.insert(out.end(), {static_cast<unsigned char>(qRed(pixels[x])),
                               static_cast<unsigned char>(qGreen(pixels[x])),
                               static_cast<unsigned char>(qBlue(pixels[x]))});
        if (alpha)
            out.push_back(static_cast<unsigned char>(qAlpha(pixels[x])));
    }
    // A null row stands for the row above the first, which PNG treats as all zeros.
    if (!pixels)
        out.assign(size_t(width) * (alpha ? 4 : 3), 0);
    return out;
}

// Only filter types 0, 1 and 2 are checked. A cost is the sum of the filtered bytes read as signed
// values and taken absolute, so a byte of 0xff counts 1.
TEST(PngWriter, RowFiltersOnPixelsMatchTheFormatsBytewiseFilters)
{
    QRandomGenerator random(11);
    // Widths around the four pixels taken at once; rows with and without one above; random pad bytes.
    for (int width : {1, 2, 3, 4, 5, 7, 8, 9, 97}) {
        for (bool alpha : {false, true}) {
            for (bool first : {true, false}) {
                SCOPED_TRACE(std::to_string(width) + (alpha ? " RGBA" : " RGB") +
                             (first ? ", first row" : ""));
                std::vector<quint32> row(static_cast<size_t>(width)), above(static_cast<size_t>(width));
                for (int x = 0; x < width; ++x) {
                    row[size_t(x)] = random.generate();
                    // Neighbours that differ a little, a lot, or not at all, so that each filter wins
                    // somewhere.
                    above[size_t(x)] =
                        x % 3 == 0 ? row[size_t(x)] : row[size_t(x)] ^ (random.generate() & 0x0f0f0f0f);
                }
                // With no row above, Up subtracts zero, so for the first row Up equals None.
                const quint32* prev = first ? nullptr : above.data();
                const int bpp = alpha ? 4 : 3;
                const std::vector<unsigned char> raw = bytes_of(row.data(), width, alpha);
                const std::vector<unsigned char> up = bytes_of(prev, width, alpha);
                std::vector<unsigned char> expected[3];
                unsigned long cost[3] = {};
                for (size_t i = 0; i < raw.size(); ++i) {
                    // Sub takes the byte one pixel to the left, 0 for the first pixel; Up takes
                    // the same byte of the row above.
                    const unsigned char left = i >= size_t(bpp) ? raw[i - size_t(bpp)] : 0;
                    const unsigned char values[3] = {raw[i], static_cast<unsigned char>(raw[i] - left),
                                                     static_cast<unsigned char>(raw[i] - up[i])};
                    for (int type = 0; type < 3; ++type) {
                        expected[type].push_back(values[type]);
                        cost[type] +=
                            static_cast<unsigned long>(std::abs(static_cast<signed char>(values[type])));
                    }
                }
                const rows::Costs costs = rows::costs(row.data(), prev, width, alpha);
                EXPECT_EQ(costs.none, cost[0]);
                EXPECT_EQ(costs.sub, cost[1]);
                EXPECT_EQ(costs.up, cost[2]);
                for (int type = 0; type < 3; ++type) {
                    // 0xee fills the whole buffer, so out[0] must be written with the filter type.
                    // The SLACK bytes past the row are not compared.
                    std::vector<unsigned char> out(1 + raw.size() + rows::SLACK, 0xee);
                    rows::filter(type, row.data(), prev, width, alpha, out.data());
                    EXPECT_EQ(out[0], type);
                    EXPECT_EQ(std::vector<unsigned char>(out.begin() + 1, out.begin() + 1 + long(raw.size())),
                              expected[type])
                        << "filter " << type;
                }
            }
        }
    }
}

// A folder that does not exist and a null image both fail, and the error names the path. The
// temporary folder is empty afterwards, so neither call left a file or created the missing
// folders.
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
