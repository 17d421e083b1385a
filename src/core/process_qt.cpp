// Child processes through QProcess: the Windows variant of the process API, also built and tested here.
#include "core/process_qt.h"

#include <QProcess>
#include <algorithm>

namespace lumora::process_qt {

// Starts the program with env, hands it input and waits up to timeout_ms (negative: no limit). On
// timeout it kills the child and sets timed_out; a crash gives an error instead of an exit code.
ProcessResult run_process(const QString& program, const QStringList& args, int timeout_ms,
                          const QProcessEnvironment& env, const QByteArray& input)
{
    ProcessResult result;
    QProcess process;
    process.setProcessEnvironment(env);
    // QProcess would search this process's own search path, not env's.
    const QString found = find_program(program, env);
    process.start(found.isEmpty() ? program : found, args);
    // A negative limit still bounds the start to 30 s, and a zero limit becomes 1 ms.
    if (!process.waitForStarted(timeout_ms < 0 ? 30000 : std::max(timeout_ms, 1))) {
        result.error = QStringLiteral("%1: %2").arg(program, process.errorString());
        process.kill();
        process.waitForFinished(1000);
        return result;
    }
    result.started = true;
    if (!input.isEmpty())
        process.write(input);
    // Closed even when there is no input, so a child reading standard input gets end-of-file
    // instead of waiting.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeout_ms < 0 ? -1 : timeout_ms)) {
        process.kill();
        process.waitForFinished(5000);
        result.timed_out = true;
        result.error = QStringLiteral("%1: Zeitlimit von %2 ms überschritten").arg(program).arg(timeout_ms);
    } else if (process.exitStatus() == QProcess::CrashExit) {
        result.error = QStringLiteral("%1: abgestürzt").arg(program);
    } else {
        result.exit_code = process.exitCode();
    }
    // Read after the end, so the results hold what the child wrote before it exited or was killed.
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

bool start_detached(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                    QString* error, qint64* pid)
{
    QProcess process;
    const QString found = find_program(program, env);
    // An empty find_program result passes the name on unchanged; QProcess then searches for it
    // itself and reports failure in errorString.
    process.setProgram(found.isEmpty() ? program : found);
    process.setArguments(args);
    process.setProcessEnvironment(env);
    // All three streams go to the null device, so the detached program shares none of this
    // process's streams.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 started = 0;
    if (!process.startDetached(&started)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(program, process.errorString());
        return false;
    }
    if (pid)
        *pid = started;
    return true;
}

} // namespace lumora::process_qt
