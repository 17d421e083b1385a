// log_writer COUNT TAG: logs COUNT records of about 100 bytes, each naming TAG and its number.
#include <QString>
#include <cstdlib>

#include "core/logger.h"

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    int count = std::atoi(argv[1]);
    QString tag = QString::fromLocal8Bit(argv[2]);
    lumora::Logger log = lumora::setup_logging();
    QString filler(60, QLatin1Char('x'));
    for (int i = 0; i < count; ++i)
        log.info(QStringLiteral("%1 %2 %3 Ende").arg(tag).arg(i).arg(filler));
    return 0;
}
