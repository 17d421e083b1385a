// The screenshot command end to end, each run a cold process: capture of the 4K screen, PNG, upload to the
// stand-in over loopback, link on the clipboard, notification; beside scrot + curl -F + xclip doing the same
// in the same rounds.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <cstdio>

#include "measure.h"

namespace bench {
namespace {

// Returns true only when the file opened for writing and the byte count written equals the size of
// the data.
bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int end_to_end(int runs, const QProcessEnvironment& session, const QString& work_dir)
{
    // The build directory is taken as two levels above this benchmark's own directory, where
    // lumora-desktop and tools/standin/lumora-standin are expected.
    const QDir build(QCoreApplication::applicationDirPath() + QStringLiteral("/../.."));
    const QString program = build.filePath(QStringLiteral("lumora-desktop"));
    const QString standin_program = build.filePath(QStringLiteral("tools/standin/lumora-standin"));
    // Each peer tool is looked up on this process's PATH; if any one is absent the whole
    // comparison is skipped and 0 is returned, so a missing tool does not count as a failure.
    for (const char* peer : {"scrot", "curl", "xclip"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(peer)).isEmpty()) {
            std::printf("\nEnd to end: %s is not installed, skipped\n", peer);
            return 0;
        }
    }
    // Child stops lumora-standin when this function returns, including on the early error returns
    // below.
    Child standin;
    standin.process.start(standin_program,
                          {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet")});
    QString base;
    QElapsedTimer clock;
    clock.start();
    while (base.isEmpty() && clock.elapsed() < 10000 && standin.process.waitForReadyRead(10000)) {
        const QString line = QString::fromUtf8(standin.process.readLine());
        const int at = line.indexOf(QLatin1String("listening on "));
        if (at >= 0)
            base = line.mid(at + 13).trimmed();
    }
    if (base.isEmpty()) {
        std::fprintf(stderr, "bench_capture: the stand-in did not start (%s)\n", qPrintable(standin_program));
        return 1;
    }
    // The JSON reply's access_token field is the bearer token; bad JSON, a missing field or a
    // timeout all leave token empty and end with status 1.
    QProcess issue;
    issue.start(QStringLiteral("curl"),
                {QStringLiteral("-s"), QStringLiteral("-d"), QStringLiteral("account=bench"),
                 base + QStringLiteral("/_standin/tokens")});
    issue.waitForFinished(10000);
    const QString token = QJsonDocument::fromJson(issue.readAllStandardOutput())
                              .object()
                              .value(QStringLiteral("access_token"))
                              .toString();
    if (token.isEmpty()) {
        std::fprintf(stderr, "bench_capture: no token from the stand-in\n");
        return 1;
    }

    // Signed in with the token in the file store, as after "login" without a keyring.
    QProcessEnvironment env = session;
    env.insert(QStringLiteral("LUMORA_TOKEN_STORE"), QStringLiteral("file"));
    // The config directory comes from XDG_CONFIG_HOME in the session environment, so the session
    // passed in must set it to a private location.
    const QString data = env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/lumora");
    QDir().mkpath(data);
    // ref is the key tying account.json's token_ref to its entry in tokens.json; both files must
    // use the same value.
    const QString ref = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString upload_url = base + QStringLiteral("/api/upload");
    QJsonObject account{{QStringLiteral("server"), base},
                        {QStringLiteral("account"), QStringLiteral("bench")},
                        {QStringLiteral("device"), QStringLiteral("bench")},
                        {QStringLiteral("upload_url"), upload_url},
                        {QStringLiteral("token_ref"), ref}};
    write_file(data + QStringLiteral("/account.json"), QJsonDocument(account).toJson());
    write_file(data + QStringLiteral("/tokens.json"), QJsonDocument(QJsonObject{{ref, token}}).toJson());

    // A notification server, so both roads end where a user's would.
    Child dunst;
    // dunst is optional; the 500 ms sleep gives it time to claim the bus before the first round.
    if (!QStandardPaths::findExecutable(QStringLiteral("dunst")).isEmpty()) {
        dunst.process.setProcessEnvironment(env);
        dunst.process.start(QStringLiteral("dunst"), QStringList());
        QThread::msleep(500);
    }

    const QString shot = QDir(work_dir).filePath(QStringLiteral("e2e.png"));
    const QStringList lumora{program, QStringLiteral("screenshot"), QStringLiteral("--mode"),
                             QStringLiteral("fullscreen")};
    // shot, token and upload_url reach the script as $0, $1 and $2 rather than being pasted into
    // its text; sed pulls the "url" value out of the upload reply for xclip, and rm runs only when
    // the pipeline's last command, xclip, succeeds.
    const QStringList peers{
        QStringLiteral("sh"),
        QStringLiteral("-c"),
        QStringLiteral("scrot -o \"$0\" && curl -sf -H \"Authorization: Bearer $1\" -F \"file=@$0\" \"$2\" "
                       "| sed -n 's/.*\"url\": *\"\\([^\"]*\\)\".*/\\1/p' | xclip -selection clipboard "
                       "&& rm -f \"$0\""),
        shot,
        token,
        upload_url};
    std::vector<double> lumora_wall, lumora_cpu, lumora_peak, peers_wall, peers_cpu, ratio;
    // One extra round is a warm-up: it is measured and checked but not recorded, so runs 9 gives
    // 10 rounds and 9 samples each. Both commands run back to back in each round so they share the
    // machine's state.
    for (int round = 0; round < runs + 1; ++round) {
        const Run a = measure(lumora, QString(), env);
        const Run b = measure(peers, QString(), env);
        // Any failed run ends the benchmark; the message names lumora whenever its run failed,
        // even if both did.
        if (!a.ok || !b.ok) {
            std::fprintf(stderr, "bench_capture: end to end failed (%s)\n", a.ok ? "scrot road" : "lumora");
            return 1;
        }
        if (round == 0)
            continue;
        lumora_wall.push_back(a.wall_ms);
        lumora_cpu.push_back(a.cpu_ms);
        lumora_peak.push_back(a.peak_mb);
        peers_wall.push_back(b.wall_ms);
        peers_cpu.push_back(b.cpu_ms);
        // A per-round ratio, e.g. 1200 ms over 800 ms gives 1.50; spread later reports its median
        // and range.
        ratio.push_back(a.wall_ms / b.wall_ms);
    }
    std::printf("\nEnd to end, cold processes, stand-in over loopback, %d rounds (one warm-up), medians:\n",
                runs);
    std::printf("  lumora-desktop screenshot --mode fullscreen  %8.1f ms wall, %8.1f ms CPU, %6.1f MB peak\n",
                median(lumora_wall), median(lumora_cpu), median(lumora_peak));
    std::printf("  scrot + curl -F + xclip                      %8.1f ms wall, %8.1f ms CPU\n",
                median(peers_wall), median(peers_cpu));
    std::printf("  wall ratio lumora / scrot road, round by round: %s\n", qPrintable(spread(ratio, "%.2f")));
    return 0;
}

} // namespace bench
