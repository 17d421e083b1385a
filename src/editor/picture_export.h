#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

class QFileDialog;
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
// Opens the save dialog over parent and returns at once; the dialog is modal for the whole application, so
// the overlays on other screens wait too. chosen gets the path (".png" added when missing), or nothing when
// the user cancelled; it is not called when parent goes first.
QFileDialog* choose_path(QWidget* parent, const Config* config,
                         std::function<void(std::optional<QString> path)> chosen);
// Tells of a picture that could not be kept, in a box that does not wait for its answer; closed (optional)
// comes once the user has dismissed it.
void show_failure(QWidget* parent, const ExportError& error, std::function<void()> closed = {});
// Writes the picture to path as PNG, replacing a file of that name only when all went well.
void write_png(const QImage& picture, const QString& path);

} // namespace picture_export
} // namespace lumora
