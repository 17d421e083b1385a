// The parts of the KWin source that are the same on every system: decoding KWin's answer and the
// permission entry.
#include "capture/kwin_screenshot.h"

#include <limits>

#include "platform/platform.h"

namespace lumora::kwin_screenshot {

QImage decode(const QVariantMap& results, const QByteArray& data)
{
    const QString type = results.value(QStringLiteral("type"), QStringLiteral("raw")).toString();
    if (type != QLatin1String("raw"))
        throw KWinError(QStringLiteral("Unbekanntes Bildformat von KWin: ") + type);
    const qint64 width = results.value(QStringLiteral("width"), 0).toLongLong();
    const qint64 height = results.value(QStringLiteral("height"), 0).toLongLong();
    const qint64 stride = results.value(QStringLiteral("stride"), width * 4).toLongLong();
    const int format =
        results.value(QStringLiteral("format"), int(QImage::Format_ARGB32_Premultiplied)).toInt();
    const qint64 limit = std::numeric_limits<int>::max();
    if (width <= 0 || height <= 0 || width > limit || height > limit || stride <= 0 || stride > limit ||
        data.size() < stride * height)
        throw KWinError(QStringLiteral("KWin lieferte ein unvollständiges Bild (%1 Bytes für %2x%3).")
                            .arg(data.size())
                            .arg(width)
                            .arg(height));
    if (format <= QImage::Format_Invalid || format >= QImage::NImageFormats)
        throw KWinError(QStringLiteral("Unbekanntes Bildformat von KWin: format %1").arg(format));
    // A view on the bytes first; the copy owns its pixels.
    const QImage view(reinterpret_cast<const uchar*>(data.constData()), int(width), int(height), int(stride),
                      QImage::Format(format));
    if (view.isNull())
        throw KWinError(QStringLiteral("KWin lieferte ein unvollständiges Bild (%1 Bytes für %2x%3).")
                            .arg(data.size())
                            .arg(width)
                            .arg(height));
    return view.copy();
}

QString desktop_entry(const QString& executable, const QString& icon)
{
    return QString::fromStdString(platform::kwin_desktop_entry(executable.toStdString(), icon.toStdString()));
}

std::optional<QString> running_executable()
{
    if (std::optional<std::string> path = platform::running_executable())
        return QString::fromStdString(*path);
    return std::nullopt;
}

} // namespace lumora::kwin_screenshot
