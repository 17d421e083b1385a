/*
 * Runs a program to completion with a given environment and collects its output and exit code;
 * run_lumora aims it at the executable named by the LUMORA_BINARY build definition.
 */
#include "support/process.h"

#include <QProcess>

namespace lumora::test {

QString lumora_binary()
{
    return QStringLiteral(LUMORA_BINARY);
}

RunResult run_program(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                      int timeout_ms)
{
    RunResult result;
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    // If the program does not start within 10 s, the result keeps its defaults: finished false,
    // exit code -1 and no output.
    if (!process.waitForStarted(10000))
        return result;
    // Closing standard input gives the child end-of-file at once, so a program that reads input
    // does not wait forever.
    process.closeWriteChannel();
    result.finished = process.waitForFinished(timeout_ms);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    // A crash or the kill reports -1 instead of an exit code.
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

RunResult run_lumora(const QStringList& args, const QProcessEnvironment& env, int timeout_ms)
{
    return run_program(lumora_binary(), args, env, timeout_ms);
}

} // namespace lumora::test
