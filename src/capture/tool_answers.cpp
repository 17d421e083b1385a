// Reading what other programs hand the capture: KWin's raw image data, the portal's file address and
// xdotool's window geometry. Nothing here trusts the sender; each is fuzzed (fuzz/capture_answers.cpp).
#include <QUrl>
#include <limits>

#include "capture/capture.h"
#include "capture/kwin_screenshot.h"
#include "capture/portal.h"

namespace lumora {

namespace kwin_screenshot {

QImage decode(const QVariantMap& results, const QByteArray& data)
{
    // A missing type is treated as raw.
    const QString type = results.value(QStringLiteral("type"), QStringLiteral("raw")).toString();
    if (type != QLatin1String("raw"))
        throw KWinError(QStringLiteral("Unbekanntes Bildformat von KWin: ") + type);
    const qint64 width = results.value(QStringLiteral("width"), 0).toLongLong();
    const qint64 height = results.value(QStringLiteral("height"), 0).toLongLong();
    // Missing width and height default to 0 and are rejected below; a missing stride assumes 4
    // bytes per pixel.
    const qint64 stride = results.value(QStringLiteral("stride"), width * 4).toLongLong();
    const int format =
        results.value(QStringLiteral("format"), int(QImage::Format_ARGB32_Premultiplied)).toInt();
    // QImage takes int sizes, so each value is capped at the int maximum. Because stride and
    // height are each at most that cap, stride * height fits in qint64 and is compared without
    // overflow; for example, 8000 * 4000 is 32,000,000 bytes.
    const qint64 limit = std::numeric_limits<int>::max();
    if (width <= 0 || height <= 0 || width > limit || height > limit || stride <= 0 || stride > limit ||
        data.size() < stride * height)
        throw KWinError(QStringLiteral("KWin lieferte ein unvollständiges Bild (%1 Bytes für %2x%3).")
                            .arg(data.size())
                            .arg(width)
                            .arg(height));
    // The format number is range-checked before it is cast to QImage::Format.
    if (format <= QImage::Format_Invalid || format >= QImage::NImageFormats)
        throw KWinError(QStringLiteral("Unbekanntes Bildformat von KWin: format %1").arg(format));
    // A view on the bytes first; the copy owns its pixels.
    const QImage view(reinterpret_cast<const uchar*>(data.constData()), int(width), int(height), int(stride),
                      QImage::Format(format));
    // QImage can still refuse the combination of size, stride and format and return a null image.
    if (view.isNull())
        throw KWinError(QStringLiteral("KWin lieferte ein unvollständiges Bild (%1 Bytes für %2x%3).")
                            .arg(data.size())
                            .arg(width)
                            .arg(height));
    // The copy no longer depends on data, which belongs to the caller.
    return view.copy();
}

} // namespace kwin_screenshot

namespace portal {

QString file_from_uri(const QString& uri)
{
    const QUrl url(uri);
    if (url.scheme() != QLatin1String("file"))
        throw PortalError(QStringLiteral("Unerwartete Antwort des Portals: ") + uri);
    // Only the file scheme is accepted; toLocalFile also decodes percent escapes.
    return url.toLocalFile();
}

} // namespace portal

namespace capture {

std::optional<XdotoolGeometry> parse_xdotool_geometry(const QString& output)
{
    QMap<QString, QString> values;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        // Lines without '=' are skipped, and a repeated key keeps its last value because
        // QMap::insert replaces.
        values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    int numbers[4];
    const char* keys[4] = {"X", "Y", "WIDTH", "HEIGHT"};
    for (int i = 0; i < 4; ++i) {
        const QString key = QString::fromLatin1(keys[i]);
        bool ok = false;
        numbers[i] = values.value(key).toInt(&ok);
        // All four keys must be present and must be integers, otherwise the result is none.
        if (!values.contains(key) || !ok)
            return std::nullopt;
    }
    XdotoolGeometry geometry{QRect(numbers[0], numbers[1], numbers[2], numbers[3]), std::nullopt};
    bool ok = false;
    // WINDOW is optional: a missing or non-numeric value leaves the window unset.
    const unsigned long window = values.value(QStringLiteral("WINDOW")).toULong(&ok);
    if (ok)
        geometry.window = window;
    return geometry;
}

} // namespace capture

} // namespace lumora
