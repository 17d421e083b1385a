// bench_upload_file URL TOKEN FILE: one upload through FileUploader::upload_file to URL (the upload
// address) with TOKEN; prints "seconds peak_rss_kib" on standard output, or the failure on standard error.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <sys/resource.h>

#include "service/account.h"
#include "service/uploader.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_upload_file URL TOKEN FILE\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    qputenv("LUMORA_TOKEN_STORE", "file"); // the token goes to the bench's private data folder
    lumora::account::Record record{lumora::ServiceAddress(), QStringLiteral("bench"), QStringLiteral("bench"),
                                   QString::fromLocal8Bit(argv[1]),
                                   QStringLiteral("0123456789abcdef0123456789abcdef")};
    lumora::account::save_token(record.token_ref, QString::fromLocal8Bit(argv[2]));
    QElapsedTimer timer;
    timer.start();
    const lumora::UploadResult result =
        lumora::FileUploader::upload_file(QString::fromLocal8Bit(argv[3]), record);
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (!result.ok()) {
        std::fprintf(stderr, "%s\n", result.message.toUtf8().constData());
        return 1;
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.4f %ld\n", seconds, usage.ru_maxrss);
    return 0;
}
