#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The environment child processes start with, and the two ways the program starts them: run with a time
// limit, or detached.
namespace lumora {

// Path variables that a packaged build may point into its own bundle, in the order they are repaired.
QStringList subprocess_path_variables();

// The current environment without the packaged program's own library and data paths; child processes
// started with it do not load the bundle's libraries.
QProcessEnvironment clean_subprocess_env();

// The repair itself, on a given environment: bundle_prefixes are the folders whose entries are dropped;
// packaged says whether the program runs as the packaged executable.
QProcessEnvironment clean_environment(const QProcessEnvironment& env, const QStringList& bundle_prefixes,
                                      bool packaged);

// Absolute path of program on the search path of env; empty when it is not found there.
QString find_program(const QString& program, const QProcessEnvironment& env = clean_subprocess_env());

struct ProcessResult {
    bool started = false;
    bool timed_out = false; // killed at the time limit
    int exit_code = -1;     // valid when started and not timed out; -1 after a crash
    QByteArray out;
    QByteArray err;
    QString error; // why it did not start, or how it ended abnormally

    bool ok() const { return started && !timed_out && exit_code == 0; }
};

// Runs program with args and env, feeding input on its standard input, and waits for it to end, at most
// timeout_ms (a negative limit waits without one). At the limit the process is killed. Standard output and
// error are captured until the process itself ends, not until nobody holds them any more: programs such as
// xclip leave a background child that keeps them, and may go on writing to them.
ProcessResult run_process(const QString& program, const QStringList& args, int timeout_ms,
                          const QProcessEnvironment& env = clean_subprocess_env(),
                          const QByteArray& input = {});

// Starts program detached: standard streams on the null device, in a new session, no inherited
// descriptors, nobody waits for it and no zombie remains. pid receives the started process's id.
// False (with the cause in error) when it could not be started.
bool start_detached(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                    QString* error = nullptr, qint64* pid = nullptr);

} // namespace lumora
