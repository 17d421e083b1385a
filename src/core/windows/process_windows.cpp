// Child processes on Windows, through QProcess.
#include "core/process_qt.h"

namespace lumora {

// Both entry points pass their arguments unchanged to the QProcess-based functions in process_qt,
// including the caller's environment, time limit, input and output pointers.
ProcessResult run_process(const QString& program, const QStringList& args, int timeout_ms,
                          const QProcessEnvironment& env, const QByteArray& input)
{
    return process_qt::run_process(program, args, timeout_ms, env, input);
}

bool start_detached(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                    QString* error, qint64* pid)
{
    return process_qt::start_detached(program, args, env, error, pid);
}

} // namespace lumora
