// Arbitrary answers of the programs the capture asks: KWin's raw image data with its description, the
// screenshot portal's file address and xdotool's "--shell" output.
//
// Input: one selector byte (which reader, and the image format), then for KWin four little-endian 32-bit
// numbers (width, height, stride, format) followed by the pixel bytes; for the others the text. Checks beyond
// "no crash": a decoded image has the size it was described with, a parsed geometry is a rectangle whose
// corners fit in int.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "capture/capture.h"
#include "capture/kwin_screenshot.h"
#include "capture/portal.h"

using namespace lumora;

namespace {

qint32 number_at(const uint8_t* data)
{
    quint32 value = 0;
    std::memcpy(&value, data, 4);
    return static_cast<qint32>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t selector = data[0];
    const uint8_t* rest = data + 1;
    const size_t rest_size = size - 1;
    switch (selector % 3) {
    case 0: {
        if (rest_size < 16)
            return 0;
        QVariantMap results;
        results.insert(QStringLiteral("type"),
                       selector & 0x80 ? QStringLiteral("png") : QStringLiteral("raw"));
        results.insert(QStringLiteral("width"), number_at(rest));
        results.insert(QStringLiteral("height"), number_at(rest + 4));
        if (selector & 0x40)
            results.insert(QStringLiteral("stride"), number_at(rest + 8));
        if (selector & 0x20)
            results.insert(QStringLiteral("format"), number_at(rest + 12));
        const QByteArray pixels(reinterpret_cast<const char*>(rest + 16), int(rest_size - 16));
        try {
            const QImage image = kwin_screenshot::decode(results, pixels);
            if (image.isNull() || image.width() != number_at(rest) || image.height() != number_at(rest + 4))
                std::abort();
        } catch (const KWinError&) {
        }
        break;
    }
    case 1: {
        const QString uri = QString::fromUtf8(reinterpret_cast<const char*>(rest), int(rest_size));
        try {
            portal::file_from_uri(uri);
        } catch (const PortalError&) {
        }
        break;
    }
    default: {
        const QString output = QString::fromUtf8(reinterpret_cast<const char*>(rest), int(rest_size));
        if (const auto geometry = capture::parse_xdotool_geometry(output)) {
            const QRect& rect = geometry->rect;
            (void)rect.right();
            (void)rect.bottom();
            (void)rect.isValid();
        }
        break;
    }
    }
    return 0;
}
