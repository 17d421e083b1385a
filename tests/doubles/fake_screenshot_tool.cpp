// A fake screenshot program (spectacle, gnome-screenshot, grim …), linked under the real program's name onto
// a test PATH. It appends its arguments, one line per run joined by blanks, to $FAKE_RECORD_DIR/{name}.args
// and writes a PNG to its last argument: FAKE_WIDTH x FAKE_HEIGHT (default 1280x1024) in a colour of its own
// per name (spectacle #c03030, gnome-screenshot #3030c0, others #30c030). FAKE_HANG=1 makes it sleep instead;
// FAKE_EXIT=N exits with N after writing FAKE_STDERR to standard error and no image; FAKE_NO_IMAGE=1 exits 0
// without writing.
#include <QColor>
#include <QFile>
#include <QImage>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv)
{
    QString name = QString::fromLocal8Bit(argv[0]);
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const QString dir = qEnvironmentVariable("FAKE_RECORD_DIR");
    if (!dir.isEmpty()) {
        QFile record(dir + QLatin1Char('/') + name + QStringLiteral(".args"));
        if (record.open(QIODevice::Append))
            record.write((args.join(QLatin1Char(' ')) + QLatin1Char('\n')).toLocal8Bit());
    }
    if (qEnvironmentVariableIntValue("FAKE_HANG")) {
        for (;;)
            pause();
    }
    const QString fail_if = qEnvironmentVariable("FAKE_FAIL_IF_ARG");
    if (qEnvironmentVariableIsSet("FAKE_EXIT") && (fail_if.isEmpty() || args.contains(fail_if))) {
        std::fputs(qgetenv("FAKE_STDERR").constData(), stderr);
        return qEnvironmentVariableIntValue("FAKE_EXIT");
    }
    if (qEnvironmentVariableIntValue("FAKE_NO_IMAGE") || args.isEmpty())
        return 0;
    const int width =
        qEnvironmentVariableIsSet("FAKE_WIDTH") ? qEnvironmentVariableIntValue("FAKE_WIDTH") : 1280;
    const int height =
        qEnvironmentVariableIsSet("FAKE_HEIGHT") ? qEnvironmentVariableIntValue("FAKE_HEIGHT") : 1024;
    QColor colour(0x30, 0xc0, 0x30);
    if (name == QLatin1String("spectacle"))
        colour = QColor(0xc0, 0x30, 0x30);
    else if (name == QLatin1String("gnome-screenshot"))
        colour = QColor(0x30, 0x30, 0xc0);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(args.last(), "PNG") ? 0 : 1;
}
