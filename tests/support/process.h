#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace lumora::test {

struct RunResult {
    int exit_code = -1;
    bool finished = false; // false: killed at the time limit or failed to start
    QByteArray out;
    QByteArray err;
    QString out_text() const { return QString::fromUtf8(out); }
    QString err_text() const { return QString::fromUtf8(err); }
};

// Runs the lumora-desktop executable of this build with the given arguments and the current environment
// (changed by env), waiting at most timeout_ms.
RunResult run_lumora(const QStringList& args,
                     const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                     int timeout_ms = 30000);
RunResult run_program(const QString& program, const QStringList& args,
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                      int timeout_ms = 30000);

QString lumora_binary();

} // namespace lumora::test
