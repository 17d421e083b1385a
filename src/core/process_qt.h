#pragma once

#include "core/utils_env.h"

// The process API written with QProcess: the Windows variant uses it; it is built and tested everywhere.
namespace lumora::process_qt {

ProcessResult run_process(const QString& program, const QStringList& args, int timeout_ms,
                          const QProcessEnvironment& env, const QByteArray& input);
bool start_detached(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                    QString* error, qint64* pid);

} // namespace lumora::process_qt
