#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>
#include <optional>
#include <stdexcept>

class QWidget;

namespace lumora {

class Config;

// Keeping a finished picture on this device instead of uploading it: on the clipboard or in a PNG file.
// Used by the editor window and by the region overlay.
namespace picture_export {

// A picture that could not be kept; what() is the German text for the user (UTF-8).
class ExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The status texts after a picture was kept.
QString copied_text();
QString saved_text(const QString& path);

// The picture as PNG bytes, compressed for speed rather than size.
QByteArray png(const QImage& picture);
// Puts the picture on the clipboard as image/png: through Qt while this process runs, and handed to a
// clipboard program that keeps serving it after the process has ended. Throws ExportError when neither
// took it.
void copy(const QImage& picture);
// What the save dialog proposes: the local save folder (the Pictures folder while that one does not exist)
// and the file-name pattern expanded at now, ending in ".png".
QString proposed_path(const Config* config, const QDateTime& now = QDateTime::currentDateTime());
// Asks for a file name with the save dialog and writes the picture there as PNG; the path written, or none
// when the user cancelled. Throws ExportError when the file cannot be written (nothing is left behind).
std::optional<QString> save(QWidget* parent, const QImage& picture, const Config* config);
// Writes the picture to path as PNG, replacing a file of that name only when all went well.
void write_png(const QImage& picture, const QString& path);

} // namespace picture_export
} // namespace lumora
