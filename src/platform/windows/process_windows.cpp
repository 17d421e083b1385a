// Child processes on Windows, through QProcess.
#include "platform/portable/qt_desktop.h"
#include "shell/utils_env.h"

namespace lumora {

ProcessResult run_process(const QString& program, const QStringList& args, int timeout_ms,
                          const QProcessEnvironment& env, const QByteArray& input)
{
    return platform::qt::run_process(program, args, timeout_ms, env, input);
}

bool start_detached(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                    QString* error, qint64* pid)
{
    return platform::qt::start_detached(program, args, env, error, pid);
}

} // namespace lumora
