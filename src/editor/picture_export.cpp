/*
 * Keeps a finished picture on this device. png encodes it as PNG bytes in memory, and write_png
 * writes PNG to a file; both use the same fast quality setting. copy sends the bytes both to the
 * Qt clipboard and to a platform clipboard program, and fails only when neither accepts them.
 * proposed_path builds the suggested file from the settings, with fallbacks. choose_path puts that
 * suggestion in a save dialog that does not block and reports the user's choice through a
 * callback. Every failure raises ExportError, whose German text show_failure displays.
 */
#include "editor/picture_export.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMessageBox>
#include <QMimeData>
#include <QSaveFile>

#include "core/constants.h"
#include "core/file_names.h"
#include "core/logger.h"
#include "core/settings_schema.h"
#include "platform/platform.h"

namespace lumora::picture_export {

namespace {

Logger log()
{
    return get_logger("editor");
}

// Fast deflate: a 4K capture stays well under a second, and the file is kept, not uploaded.
constexpr int PNG_QUALITY = 80;

// The check ignores case, so "shot.PNG" is kept as it is rather than becoming "shot.PNG.png".
bool ends_with_png(const QString& name)
{
    return name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive);
}

} // namespace

QString copied_text()
{
    return QStringLiteral("Bild kopiert.");
}

QString saved_text(const QString& path)
{
    return QStringLiteral("Gespeichert: %1").arg(QDir::toNativeSeparators(path));
}

QByteArray png(const QImage& picture)
{
    QByteArray bytes;
    // The buffer writes straight into bytes, so the encoded PNG is returned without an extra copy
    // step.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(PNG_QUALITY);
    if (!writer.write(picture))
        throw ExportError(
            QStringLiteral("Bild konnte nicht kopiert werden: %1").arg(writer.errorString()).toStdString());
    return bytes;
}

void copy(const QImage& picture)
{
    const QByteArray bytes = png(picture);
    // Qt first: a clipboard program started after it takes the clipboard over and keeps it after the end.
    bool through_qt = false;
    // The offscreen platform has no real clipboard, so there only the platform clipboard program
    // can take the picture.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        // The clipboard takes ownership of the mime data, so it is not deleted here.
        auto* data = new QMimeData;
        data->setData(QStringLiteral("image/png"), bytes);
        // The image is also set as image data, for receivers that ask for an image format other
        // than PNG.
        data->setImageData(picture);
        QGuiApplication::clipboard()->setMimeData(data);
        through_qt = true;
    }
    // The platform program is always tried, even after Qt took the data, because its copy survives
    // the end of the process.
    const bool handed = platform::clipboard_png(bytes.toStdString());
    // A failure is raised only when both routes failed; one success is enough.
    if (!handed && !through_qt)
        throw ExportError("Bild konnte nicht in die Zwischenablage gelegt werden.");
    log().info(QStringLiteral("Bild in die Zwischenablage gelegt (%1 x %2)")
                   .arg(picture.width())
                   .arg(picture.height()));
}

QString proposed_path(const Config* config, const QDateTime& now)
{
    // The built-in defaults come first. A config replaces the folder unconditionally, and the
    // pattern only when it is not blank after trimming.
    QString folder = settings_schema::default_save_folder();
    QString pattern = QString::fromUtf8(DEFAULT_FILENAME_PATTERN);
    if (config) {
        folder = settings_schema::read(*config, QStringLiteral("local_save_path")).toString();
        const QString stored = settings_schema::read(*config, QStringLiteral("filename_pattern")).toString();
        if (!stored.trimmed().isEmpty())
            pattern = stored.trimmed();
    }
    // The folder falls back from the configured one, to the default, to the home folder, so the
    // proposed path always names an existing directory.
    if (!QFileInfo(folder).isDir())
        folder = settings_schema::default_save_folder();
    if (!QFileInfo(folder).isDir())
        folder = QDir::homePath();
    QString name = format_screenshot_filename(pattern, QStringLiteral("Screenshot"), now);
    // An empty name, "." or ".." would name a directory rather than a file, so "Screenshot" is
    // used instead.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("Screenshot");
    if (!ends_with_png(name))
        name += QLatin1String(".png");
    return QDir(folder).filePath(name);
}

void write_png(const QImage& picture, const QString& path)
{
    QSaveFile file(path);
    // fail cancels the QSaveFile so nothing is committed and an existing file stays untouched. It
    // logs the raw path, shows the native one, and throws, so no later step runs.
    const auto fail = [&](const QString& why) {
        file.cancelWriting();
        log().error(QStringLiteral("Speichern fehlgeschlagen: %1: %2").arg(path, why));
        throw ExportError(QStringLiteral("Speichern fehlgeschlagen: %1\n%2")
                              .arg(QDir::toNativeSeparators(path), why)
                              .toStdString());
    };
    if (!file.open(QIODevice::WriteOnly))
        fail(file.errorString());
    QImageWriter writer(&file, "png");
    writer.setQuality(PNG_QUALITY);
    if (!writer.write(picture))
        fail(writer.errorString());
    // Only the commit replaces the target file, so a write error leaves the old file in place.
    if (!file.commit())
        fail(file.errorString());
    log().info(QStringLiteral("Bild gespeichert: %1").arg(path));
}

QFileDialog* choose_path(QWidget* parent, const Config* config,
                         std::function<void(std::optional<QString> path)> chosen)
{
    auto* dialog = new QFileDialog(parent, QStringLiteral("Bild speichern"));
    dialog->setObjectName(QStringLiteral("saveDialog"));
    // The dialog deletes itself once it is closed, so the returned pointer is valid only until
    // then.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("PNG-Bild (*.png)"));
    dialog->setDefaultSuffix(QStringLiteral("png"));
    const QFileInfo proposed(proposed_path(config));
    dialog->setDirectory(proposed.absolutePath());
    dialog->selectFile(proposed.fileName());
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, chosen = std::move(chosen)](int result) {
        const QStringList files = dialog->selectedFiles();
        // A dialog that was cancelled, or accepted with no selection, reports nothing.
        if (result != QDialog::Accepted || files.isEmpty())
            return chosen(std::nullopt);
        QString path = files.constFirst();
        // The default suffix does not cover a name typed with another suffix: "bild.jpg" becomes
        // "bild.jpg.png".
        if (!ends_with_png(path))
            path += QLatin1String(".png");
        chosen(path);
    });
    dialog->show();
    return dialog;
}

void show_failure(QWidget* parent, const ExportError& error, std::function<void()> closed)
{
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Lumora"),
                                QString::fromUtf8(error.what()), QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText); // the path is the user's
    box->setWindowModality(Qt::ApplicationModal);
    // The callback is connected only when it was given, and it ignores the box's result code.
    if (closed)
        QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)] { closed(); });
    box->show();
}

} // namespace lumora::picture_export
