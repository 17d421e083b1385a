/*
 * Runs one command as a forked and exec'd child, waits for it with wait4 and turns the returned
 * resource usage into wall time, CPU time and peak resident size. median and spread then reduce
 * the per-round samples; spread relies on median.
 */
#include "measure.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

Run measure(const QStringList& command, const QString& out, const QProcessEnvironment& env)
{
    // storage must outlive argv, whose pointers refer into its buffers.
    std::vector<QByteArray> storage;
    for (const QString& arg : command)
        storage.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> env_storage;
    for (const QString& entry : env.toStringList())
        env_storage.push_back(entry.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& entry : env_storage)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // execve does no PATH search, so a bare name is resolved against the PATH in env; an
    // unresolved name leaves path empty, execve fails and the child exits 127, making ok false.
    const QString program =
        command.first().contains(QLatin1Char('/'))
            ? command.first()
            : QStandardPaths::findExecutable(command.first(),
                                             env.value(QStringLiteral("PATH")).split(QLatin1Char(':')));
    const QByteArray path = program.toLocal8Bit();

    // Removing out first makes bytes reflect only this run's file.
    if (!out.isEmpty())
        QFile::remove(out);
    Run run;
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only stdout is discarded; stderr still reaches the terminal.
        if (!freopen("/dev/null", "w", stdout))
            _exit(126);
        execve(path.constData(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.wall_ms = clock.nsecsElapsed() / 1e6;
    // wait4 counts the process and the children it waited for; not daemons it handed work to.
    run.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    // ru_maxrss is in kilobytes on Linux, so 51200 gives 50.0 MB.
    run.peak_mb = usage.ru_maxrss / 1024.0;
    run.bytes = out.isEmpty() ? 0 : QFileInfo(out).size();
    // A run succeeds only on a normal exit with status 0 and, when out is given, a non-empty file.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && (out.isEmpty() || run.bytes > 0);
    return run;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // An even count averages the two middle values: {1, 2, 3, 4} gives 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString spread(const std::vector<double>& values, const char* format)
{
    if (values.empty())
        return QStringLiteral("-");
    // With "%.2f", {1.2, 1.5, 1.3} gives "1.30 [1.20–1.50]".
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return QString::asprintf(format, median(values)) + QStringLiteral(" [") +
           QString::asprintf(format, *low) + QStringLiteral("–") + QString::asprintf(format, *high) +
           QLatin1Char(']');
}

} // namespace bench
