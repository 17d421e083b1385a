#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// File names as the system's bytes. On Linux a name is any byte string, not necessarily UTF-8; Qt's own
// conversion replaces what is not UTF-8, after which the file cannot be found again. Here such bytes are kept
// as the code points U+DC80…U+DCFF (unpaired surrogates, which no real text contains), so a name taken from
// the command line can be turned back into the very bytes it came as.
namespace lumora::native_names {

QString decode(const QByteArray& bytes);
QByteArray encode(const QString& name);
// The name for messages: kept bytes shown as U+FFFD.
QString shown(const QString& name);
// Whether the name is an existing regular file (links followed).
bool is_file(const QString& name);
// Opens the named file for reading; on failure `error` gets the system's text.
bool open_for_reading(QFile& file, const QString& name, QString& error);

} // namespace lumora::native_names
