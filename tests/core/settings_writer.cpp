// settings_writer KEY VALUE: hands KEY=VALUE to the settings' background writer and quits at once, as the
// tray application does when it is ended right after the editor closed.
#include <QCoreApplication>
#include <QTimer>

#include "core/config.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    lumora::Config config;
    config.set_in_background({{QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2])}});
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return QCoreApplication::exec();
}
