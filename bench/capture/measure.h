// Shared parts of the capture benchmark: one process measured, medians and pair ratios.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <vector>

namespace bench {

struct Run {
    double wall_ms = 0;
    double cpu_ms = 0; // user and system time of the process and the children it waited for
    double peak_mb = 0;
    qint64 bytes = 0;
    bool ok = false;
};

// Runs a command with its output discarded and measures wall time, CPU time and maximum resident set; the
// size of out afterwards (removed before the start when given).
Run measure(const QStringList& command, const QString& out, const QProcessEnvironment& env);

double median(std::vector<double> values);

// A child process that lives as long as this object.
struct Child {
    QProcess process;
    ~Child()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000))
                process.kill();
            process.waitForFinished(1000);
        }
    }
};

// "median [min–max]" of values, with a printf format for one value.
QString spread(const std::vector<double>& values, const char* format);

// The whole-process end-to-end screenshot (capture, PNG, upload to the stand-in, clipboard, notification)
// beside scrot + curl -F + xclip, in the session given by env (DISPLAY, a private bus).
int end_to_end(int runs, const QProcessEnvironment& env, const QString& work_dir);

} // namespace bench
