// Latency of a global hotkey: from a key press injected through XTEST to the capture request the window's
// hotkey control emits on the user-interface thread, with the keyboard hook as on an X11 desktop.
//
//   bench_hotkey [PRESSES]      (default 200; starts its own Xvfb)
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/shell/hotkey_controller.h"
#include "hotkeys/hotkey_worker.h"

namespace {

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is not a number, so any count below one becomes one press.
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    QProcess xvfb;
    // With -displayfd 1, Xvfb chooses a free display number and writes it to its standard output,
    // which is read below.
    xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
    if (!xvfb.waitForStarted() || !xvfb.waitForReadyRead(10000)) {
        std::fprintf(stderr, "bench_hotkey: Xvfb did not start\n");
        return 1;
    }
    // A number line such as "5" becomes ":5".
    const QByteArray display = ":" + xvfb.readLine().trimmed();
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "offscreen"); // the widgets are never shown; the hook uses DISPLAY
    qputenv("XDG_SESSION_TYPE", "x11");
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("FLATPAK_ID");

    // Set before the application object is built, so the hotkey code starts against the new Xvfb
    // display as a plain X11 session, with no Wayland or Flatpak variables to steer it elsewhere.
    int code = 0;
    {
        QApplication app(argc, argv);
        QWidget window;
        lumora::HotkeyController control(&window);
        // Only the first of the four key slots holds a key.
        control.set_keys({"print_screen", "", "", ""});
        control.set_active(true);

        // A separate client connection to the same display, used only to inject the key.
        Display* x = XOpenDisplay(display.constData());
        const KeyCode print = XKeysymToKeycode(x, XK_Print);
        int captures = 0;
        QEventLoop loop;
        // Each request both counts and ends whichever loop.exec() is waiting, so one loop serves
        // the warm-up and the timed presses.
        QObject::connect(&control, &lumora::HotkeyController::capture_requested, [&] {
            ++captures;
            loop.quit();
        });
        auto press = [&] {
            XTestFakeKeyEvent(x, print, True, CurrentTime);
            // The release follows at once, so the key is never left held between presses.
            XTestFakeKeyEvent(x, print, False, CurrentTime);
            XFlush(x);
        };
        // Until the first press comes through, the hook may still be starting.
        QElapsedTimer warm;
        warm.start();
        // Presses every 100 ms, for up to 10 s, until one request arrives.
        while (captures == 0 && warm.elapsed() < 10000) {
            press();
            QTimer::singleShot(100, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (captures == 0) {
            std::fprintf(stderr, "bench_hotkey: the hotkey never fired\n");
            code = 1;
        } else {
            std::vector<double> ms;
            QTimer guard;
            guard.setSingleShot(true);
            QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
            for (int i = 0; i < presses; ++i) {
                // The pause and event pass let a late request from the previous press arrive
                // before the count is taken, so it is not credited to this press.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                QApplication::processEvents(); // nothing old left to count
                const int before = captures;
                const auto start = std::chrono::steady_clock::now();
                press();
                guard.start(2000);
                loop.exec();
                const auto end = std::chrono::steady_clock::now();
                // An unchanged count means the 2 s guard ended the loop; the press is reported and
                // left out of the figures.
                if (captures == before) {
                    std::fprintf(stderr, "bench_hotkey: press %d lost\n", i);
                    continue;
                }
                ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            }
            std::printf("hotkey press (XTEST) -> capture request, %zu presses\n", ms.size());
            std::printf(
                "  median %.2f ms   p90 %.2f ms   min %.2f ms   max %.2f ms   (goal: median <= 20 ms)\n",
                percentile(ms, 0.5), percentile(ms, 0.9), percentile(ms, 0.0), percentile(ms, 1.0));
        }
        // Stops the hook while the X display still exists.
        control.set_active(false);
        XCloseDisplay(x);
    }
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    return code;
}
