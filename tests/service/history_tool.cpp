// Adds records to a history database from a process of its own, as the command line does beside the tray
// application:  history_tool PATH COUNT TAG   (exit code 1 when one could not be written)
#include <QCoreApplication>
#include <cstdio>

#include "service/history.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    lumora::history::History db(QString::fromLocal8Bit(argv[1]));
    const int count = QString::fromLocal8Bit(argv[2]).toInt();
    const QString tag = QString::fromLocal8Bit(argv[3]);
    for (int i = 0; i < count; ++i) {
        lumora::history::Record record;
        record.link = QStringLiteral("https://v.example/%1/%2").arg(tag).arg(i);
        record.source = QStringLiteral("file");
        if (db.add(record) <= 0) {
            std::fprintf(stderr, "record %d not written\n", i);
            return 1;
        }
    }
    return 0;
}
