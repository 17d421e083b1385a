// Download of a large installer from the stand-in over loopback: throughput and peak memory growth of this
// process, beside `curl -o` of the same file in the same run.
//   bench_update_download [RUNS] [MEGABYTES]     (defaults 5 and 500)
// The installer is generated at start in a temporary folder (removed at the end). Each run downloads it once
// with update::download (streamed, hashed on the fly, checked against size and SHA-256) and once with curl,
// in alternating order; medians are printed. Peak memory growth is VmHWM after the download minus VmRSS
// before it, with the high-water mark reset first (/proc/self/clear_refs).
#include <openssl/evp.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "update/update.h"

namespace {

using Clock = std::chrono::steady_clock;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

bool reset_peak()
{
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    return static_cast<bool>(out);
}

// Pseudo-random bytes (incompressible), with their SHA-256.
QString generate(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<quint64> block(1 << 17); // 1 MiB
    quint64 state = 0x9e3779b97f4a7c15ull;
    for (qint64 written = 0; written < size;) {
        for (quint64& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        const qint64 length = std::min<qint64>(size - written, static_cast<qint64>(block.size() * 8));
        file.write(reinterpret_cast<const char*>(block.data()), length);
        EVP_DigestUpdate(ctx, block.data(), static_cast<size_t>(length));
        written += length;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
}

// User and system CPU seconds of this process, or of its ended children.
double cpu_seconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timing {
    double seconds;
    double cpu;
    long peak_growth_kib = 0;
};

Timing run_curl(const QString& url, const QString& out)
{
    const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("curl", "curl", "-s", "-f", "-o", out.toLocal8Bit().constData(), url.toLocal8Bit().constData(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "curl failed\n");
        std::exit(1);
    }
    return {seconds, cpu_seconds(RUSAGE_CHILDREN) - cpu_before};
}

Timing run_ours(const lumora::update::Release& release)
{
    reset_peak();
    const long before = status_kib("VmRSS");
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    const auto start = Clock::now();
    const QString path = lumora::update::download(release);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
    const long peak = status_kib("VmHWM");
    QFile::remove(path);
    return {seconds, cpu, peak - before};
}

template <typename T> T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const qint64 megabytes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 500;
    const qint64 size = megabytes * 1000 * 1000;

    QTemporaryDir dir(QDir::tempPath() + "/lumora-bench-update-XXXXXX");
    if (!dir.isValid() || !QDir(dir.path()).mkpath("server"))
        return 1;
    std::printf("generating %lld MB in %s ...\n", static_cast<long long>(megabytes), qPrintable(dir.path()));
    const QString source = dir.filePath("server/installer.bin");
    const QString digest = generate(source, size);
    if (digest.isEmpty())
        return 1;

    QProcess standin;
    standin.start(LUMORA_STANDIN, {"--port", "0", "--quiet", "--exit-with-parent", "--update-file", source});
    QByteArray line;
    while (!line.contains('\n') && standin.waitForReadyRead(10000))
        line += standin.readAllStandardOutput();
    const int at = line.indexOf("listening on ");
    if (at < 0) {
        std::fprintf(stderr, "the stand-in did not start\n");
        return 1;
    }
    const QString url =
        QString::fromUtf8(line.mid(at + 13).trimmed()) + "/updates/files/Lumora-bench.AppImage";

    // Downloads land in the temporary folder (no AppImage here).
    qputenv("TMPDIR", dir.path().toLocal8Bit());
    qunsetenv("APPIMAGE");
    qunsetenv("FLATPAK_ID");
    lumora::update::Release release;
    release.version = "9.9.9";
    release.members["file"] =
        QVariantMap{{"name", "Lumora-bench.AppImage"}, {"url", url}, {"size", size}, {"sha256", digest}};
    const QString curl_out = dir.filePath("curl.out");

    // One of each first, to warm the page cache and the server. The first download also shows the growth of
    // a process that has never downloaded before (buffers, libcurl's and OpenSSL's set-up).
    const Timing first = run_ours(release);
    run_curl(url, curl_out);
    QFile::remove(curl_out);
    std::printf("first download: %.2f s, peak growth %.2f MB\n", first.seconds,
                first.peak_growth_kib * 1024.0 / 1e6);

    std::vector<double> ours_s, curl_s, ours_cpu, curl_cpu;
    std::vector<long> growth;
    for (int i = 0; i < runs; ++i) {
        auto measure_ours = [&] {
            const Timing ours = run_ours(release);
            ours_s.push_back(ours.seconds);
            ours_cpu.push_back(ours.cpu);
            growth.push_back(ours.peak_growth_kib);
        };
        auto measure_curl = [&] {
            const Timing curl = run_curl(url, curl_out);
            curl_s.push_back(curl.seconds);
            curl_cpu.push_back(curl.cpu);
            QFile::remove(curl_out);
        };
        if (i % 2 == 0) {
            measure_ours();
            measure_curl();
        } else {
            measure_curl();
            measure_ours();
        }
        std::printf("run %d: download %.2f s (CPU %.2f s), curl %.2f s (CPU %.2f s), peak growth %.2f MB\n",
                    i + 1, ours_s.back(), ours_cpu.back(), curl_s.back(), curl_cpu.back(),
                    growth.back() * 1024.0 / 1e6);
    }
    const double mb = static_cast<double>(size) / 1e6;
    const double ours = mb / median(ours_s);
    const double curl = mb / median(curl_s);
    std::printf("\n%lld MB over loopback, %d runs (medians)\n", static_cast<long long>(megabytes), runs);
    std::printf("  update::download  %7.1f MB/s   CPU %.2f s\n", ours, median(ours_cpu));
    std::printf("  curl -o           %7.1f MB/s   CPU %.2f s\n", curl, median(curl_cpu));
    std::printf("  ratio             %7.2f   (goal >= 0.80)\n", ours / curl);
    std::printf("  peak memory growth: median %.2f MB, max %.2f MB   (goal < 8 MB)\n",
                median(growth) * 1024.0 / 1e6,
                *std::max_element(growth.begin(), growth.end()) * 1024.0 / 1e6);
    standin.terminate();
    standin.waitForFinished(5000);
    return 0;
}
