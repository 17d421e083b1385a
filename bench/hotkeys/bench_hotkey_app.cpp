// Latency of the global hotkey in the running tray application: from a key press injected through XTEST to
// the capture request inside a lumora-desktop process of its own (fresh home, hotkey Print, keyboard hook).
// The program marks the request on standard error with the monotonic clock (LUMORA_HOTKEY_TRACE), the clock
// this process reads just before it injects the key. The program is signed out, so each request only brings
// its window forward and the next press meets an idle program.
//
//   scripts/headless-session build/bench/hotkeys/bench_hotkey_app [PRESSES]      (default 200)
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "core/config.h"

namespace {

long long now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

// Reads the program's standard error line by line until a trace line of the event comes, and gives its clock
// reading; nothing when timeout_ms passes first or the program ends.
std::optional<long long> next_trace(QProcess& program, const QByteArray& event, int timeout_ms)
{
    const QByteArray prefix = "hotkey-trace " + event + " ";
    const long long deadline = now_ns() + static_cast<long long>(timeout_ms) * 1000000;
    while (true) {
        while (program.canReadLine()) {
            const QByteArray line = program.readLine().trimmed();
            if (line.startsWith(prefix))
                return line.mid(prefix.size()).toLongLong();
        }
        const long long left_ms = (deadline - now_ns()) / 1000000;
        if (left_ms <= 0 || program.state() != QProcess::Running)
            return std::nullopt;
        program.waitForReadyRead(static_cast<int>(left_ms));
    }
}

void print_load(const char* when)
{
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("  load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

} // namespace

int main(int argc, char** argv)
{
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "bench_hotkey_app: run it in a desktop session (scripts/headless-session)\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir base;
    const QString home = base.path();
    for (const char* sub : {".config", ".local/share", ".cache", "runtime", "tmp"})
        QDir(home).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home + "/.config");
    lumora::Config().set(QStringLiteral("hotkey_0"), QStringLiteral("print_screen"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    env.insert("XDG_RUNTIME_DIR", home + "/runtime");
    env.insert("TMPDIR", home + "/tmp");
    env.insert("LUMORA_HOTKEY_TRACE", "1");
    env.remove("QT_QPA_PLATFORM");
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setReadChannel(QProcess::StandardError);
    program.start(QStringLiteral(LUMORA_BINARY), QStringList());

    int code = 0;
    Display* x = XOpenDisplay(nullptr);
    if (!program.waitForStarted(10000) || !x) {
        std::fprintf(stderr, "bench_hotkey_app: the program or the X connection did not start\n");
        code = 1;
    } else if (!next_trace(program, "listening", 30000)) {
        std::fprintf(stderr,
                     "bench_hotkey_app: the program's hotkey never listened (see %s/.config/lumora)\n",
                     qPrintable(home));
        base.setAutoRemove(false);
        code = 1;
    } else {
        const KeyCode print = XKeysymToKeycode(x, XK_Print);
        print_load("before");
        std::vector<double> ms;
        int lost = 0;
        const int warm_up = 5;
        for (int i = 0; i < warm_up + presses; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            const long long start = now_ns();
            XTestFakeKeyEvent(x, print, True, CurrentTime);
            XTestFakeKeyEvent(x, print, False, CurrentTime);
            XFlush(x);
            const std::optional<long long> request = next_trace(program, "capture", 2000);
            if (!request) {
                ++lost;
                continue;
            }
            if (i >= warm_up)
                ms.push_back(static_cast<double>(*request - start) / 1e6);
        }
        print_load("after");
        if (ms.empty()) {
            std::fprintf(stderr, "bench_hotkey_app: no press came through\n");
            code = 1;
        } else {
            std::printf(
                "hotkey press (XTEST) -> capture request in the running program, %zu presses, %d lost\n",
                ms.size(), lost);
            std::printf(
                "  median %.2f ms   p90 %.2f ms   min %.2f ms   max %.2f ms   (goal: median <= 20 ms)\n",
                percentile(ms, 0.5), percentile(ms, 0.9), percentile(ms, 0.0), percentile(ms, 1.0));
        }
    }
    if (x)
        XCloseDisplay(x);
    program.terminate();
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished(5000);
    }
    return code;
}
