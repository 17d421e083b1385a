#pragma once

#include <QImage>
#include <QString>
#include <stdexcept>

// Opening an existing picture in the editor: a PNG, JPEG, WebP or BMP file (whatever Qt's image plug-ins
// read), within limits that keep a hostile or broken file from taking the memory.
namespace lumora::picture_import {

// Refused files; what() is the German text for the user (UTF-8).
class ImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int MAX_SIDE = 16384;
inline constexpr qint64 MAX_DECODED_BYTES = qint64(256) << 20; // 32-bit pixels

// The file dialog's filter of the formats the editor opens.
QString dialog_filter();
// The picture in a file, at its own pixel size. Throws ImportError "Datei nicht lesbar: {name}" for a file
// that cannot be read or is no picture, and a text naming the limit for one beyond MAX_SIDE or
// MAX_DECODED_BYTES (checked from the header, before anything is decoded).
QImage read(const QString& path);

} // namespace lumora::picture_import
