/*
 * Copies a file's path into a static buffer and installs a handler for SIGINT, SIGTERM and SIGHUP.
 * The handler unlinks that file and then ends the process by the same signal. The destructor puts
 * the previous handlers back.
 */
#include "app/signal_cleanup.h"

#ifndef _WIN32
#include <QFile>
#include <csignal>
#include <cstring>
#include <unistd.h>
#endif

namespace lumora {

#ifndef _WIN32
namespace {

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
// Filled before the handlers go in; the handler only reads it (unlink is safe in a signal handler).
char g_path[4096];
volatile std::sig_atomic_t g_armed = 0;
struct sigaction g_previous[3];

extern "C" void remove_and_end(int signal_number)
{
    if (g_armed)
        ::unlink(g_path);
    // The default action, restored before the raise, is what ends the process.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

} // namespace

RemoveOnSignal::RemoveOnSignal(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    // A path that would not fit with its terminating zero byte leaves the object unarmed.
    if (bytes.size() >= static_cast<int>(sizeof g_path))
        return;
    std::memcpy(g_path, bytes.constData(), static_cast<std::size_t>(bytes.size()) + 1);
    g_armed = 1;
    struct sigaction action {};
    action.sa_handler = remove_and_end;
    // All three signals are blocked while the handler runs.
    sigemptyset(&action.sa_mask);
    for (int s : SIGNALS)
        sigaddset(&action.sa_mask, s);
    for (int i = 0; i < 3; ++i)
        sigaction(SIGNALS[i], &action, &g_previous[i]);
}

RemoveOnSignal::~RemoveOnSignal()
{
    if (!g_armed)
        return;
    for (int i = 0; i < 3; ++i)
        sigaction(SIGNALS[i], &g_previous[i], nullptr);
    g_armed = 0;
}

void ignore_broken_pipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}
#else
RemoveOnSignal::RemoveOnSignal(const QString&) {}
RemoveOnSignal::~RemoveOnSignal() = default;
void ignore_broken_pipe() {}
#endif

} // namespace lumora
