/*
 * Loads a picture file for the editor, with size limits. read first checks that the path is a
 * regular file. It then uses a QImageReader that finds the format from the content and applies the
 * stored orientation. The limits are checked twice: from the header before decoding, and on the
 * decoded image afterwards. Every failure raises ImportError.
 */
#include "editor/picture_import.h"

#include <QFileInfo>
#include <QImageReader>

#include "core/logger.h"

namespace lumora::picture_import {

namespace {

QString name_of(const QString& path)
{
    return QFileInfo(path).fileName();
}

[[noreturn]] void unreadable(const QString& path, const QString& why)
{
    get_logger("editor").warning(QStringLiteral("Bild nicht lesbar: %1: %2").arg(path, why));
    // The log gets the full path and the reader's reason; the user's text names only the file.
    throw ImportError(QStringLiteral("Datei nicht lesbar: %1").arg(name_of(path)).toStdString());
}

} // namespace

QString dialog_filter()
{
    return QStringLiteral("Bilder (*.png *.jpg *.jpeg *.webp *.bmp);;Alle Dateien (*)");
}

QImage read(const QString& path)
{
    if (!QFileInfo(path).isFile())
        unreadable(path, QStringLiteral("keine Datei"));
    QImageReader reader(path);
    // The format comes from the content, so a file with the wrong extension still opens.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        unreadable(path, reader.errorString());
    // An invalid size means the header gave none, so the check waits until after decoding.
    const QSize size = reader.size();
    if (size.isValid()) {
        // The arithmetic is in 64 bits at 4 bytes per pixel. 8192 × 8192 gives exactly 256 MiB and
        // passes, while 16384 × 16384 gives 1 GiB and is refused.
        const qint64 bytes = qint64(size.width()) * size.height() * 4;
        if (size.width() > MAX_SIDE || size.height() > MAX_SIDE || bytes > MAX_DECODED_BYTES)
            throw ImportError(QStringLiteral("Bild zu groß: %1 (%2 × %3 Pixel; höchstens %4 × %4 Pixel und "
                                             "256 MiB entpackt)")
                                  .arg(name_of(path))
                                  .arg(size.width())
                                  .arg(size.height())
                                  .arg(MAX_SIDE)
                                  .toStdString());
    }
    QImage image = reader.read();
    if (image.isNull())
        unreadable(path, reader.errorString());
    // A format whose header gives no size is measured after decoding.
    if (image.width() > MAX_SIDE || image.height() > MAX_SIDE ||
        qint64(image.width()) * image.height() * 4 > MAX_DECODED_BYTES)
        throw ImportError(QStringLiteral("Bild zu groß: %1").arg(name_of(path)).toStdString());
    // Every picture leaves in ARGB32, whatever its source format.
    return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace lumora::picture_import
