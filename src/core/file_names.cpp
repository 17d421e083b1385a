// File names of saved screenshots: used by the local copy after an upload and by the editor's save dialog.
#include "core/file_names.h"

namespace lumora {

QString format_screenshot_filename(const QString& pattern, const QString& title, const QDateTime& now)
{
    const QDate d = now.date();
    const QTime t = now.time();
    auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    QString name = pattern;
    name.replace(QStringLiteral("<yyyy>"), QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0')));
    name.replace(QStringLiteral("<yy>"), two(d.year() % 100));
    name.replace(QStringLiteral("<MM>"), two(d.month()));
    name.replace(QStringLiteral("<dd>"), two(d.day()));
    name.replace(QStringLiteral("<hh>"), two(t.hour()));
    name.replace(QStringLiteral("<mm>"), two(t.minute()));
    name.replace(QStringLiteral("<ss>"), two(t.second()));
    // Last, so a title that contains a token stays as it is.
    name.replace(QStringLiteral("<title>"), title.isEmpty() ? QStringLiteral("Screenshot") : title);
    // A file name, never a path: "../" or an absolute pattern must not lead the copy out of its folder.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return name;
}

QString format_screenshot_filename(const QString& pattern, const QString& title)
{
    return format_screenshot_filename(pattern, title, QDateTime::currentDateTime());
}

} // namespace lumora
