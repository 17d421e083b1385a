// Markup that a hostile service, file name or settings file may carry, and how a test sees whether it was
// drawn: a picture file of one loud colour that only shows when an <img> is read, and the process's resident
// memory (an <img src="/dev/zero"> reads until Qt's 2 GB limit).
#pragma once

#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QWidget>

namespace lumora::test {

const QRgb LOUD = qRgb(255, 0, 255);

// A 48x48 PNG of the loud colour in folder; its path.
inline QString loud_picture(const QString& folder)
{
    QImage image(48, 48, QImage::Format_RGB32);
    image.fill(LOUD);
    const QString path = QDir(folder).filePath(QStringLiteral("laut.png"));
    image.save(path, "PNG");
    return path;
}

// Bold text, a link to a local file, the loud picture and /dev/zero. quote: the attributes' quotation mark
// (an answer in JSON carries ' unchanged, " escaped).
inline QString hostile_markup(const QString& picture, QChar quote = QLatin1Char('"'))
{
    return QStringLiteral("<b>fett</b> <a href=%1file:///etc/passwd%1>klick</a> <img src=%1%2%1> "
                          "<img src=%1/dev/zero%1>")
        .arg(quote)
        .arg(picture);
}

// Pixels of the loud colour in what the widget shows now.
inline int loud_pixels(QWidget* widget)
{
    const QImage shot = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            count += shot.pixel(x, y) == LOUD;
    return count;
}

// The process's resident memory in MB.
inline long resident_mb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong() / 1024;
    return -1;
}

} // namespace lumora::test
