#pragma once

#include <QDateTime>
#include <QString>

namespace lumora {

// Expands the tokens <yyyy> <yy> <MM> <dd> <hh> <mm> <ss> <title> of pattern with one reading of the local
// time; path separators become "_", so the result is one file name; nothing else changes (no extension).
QString format_screenshot_filename(const QString& pattern,
                                   const QString& title = QStringLiteral("Screenshot"));
QString format_screenshot_filename(const QString& pattern, const QString& title, const QDateTime& now);

} // namespace lumora
