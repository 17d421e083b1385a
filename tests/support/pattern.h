#pragma once

#include <QImage>
#include <QScreen>
#include <QString>

// A screen content in which every device pixel tells where it is: red and green the low bits of x and y,
// blue the screen's index and the high bits. A cut of it shows exactly which pixels it holds.
namespace lumora::test {

inline QRgb pattern_pixel(int screen, int x, int y)
{
    return qRgb(x & 0xff, y & 0xff, (screen & 3) << 6 | ((x >> 8) & 7) << 3 | ((y >> 8) & 7));
}

// The pattern at the screen's device size, carrying its device-pixel ratio.
inline QImage pattern_image(int index, const QScreen* screen)
{
    const double ratio = screen->devicePixelRatio();
    const QSize size(int(screen->geometry().width() * ratio), int(screen->geometry().height() * ratio));
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = pattern_pixel(index, x, y);
    }
    image.setDevicePixelRatio(ratio);
    return image;
}

// Pixels of image that differ from the pattern of screen at source's corner; the first one in first.
inline int pattern_mismatches(const QImage& image, int screen, QPoint corner, QString* first = nullptr)
{
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb expected = pattern_pixel(screen, corner.x() + x, corner.y() + y);
            if ((image.pixel(x, y) | 0xff000000) != expected && wrong++ == 0 && first)
                *first = QStringLiteral("(%1,%2) is %3, expected %4")
                             .arg(x)
                             .arg(y)
                             .arg(image.pixel(x, y), 0, 16)
                             .arg(expected, 0, 16);
        }
    }
    return wrong;
}

} // namespace lumora::test
