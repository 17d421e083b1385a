// Calls the Windows variant's notification without an application object of its own, as the command line
// does, and prints "{result} {milliseconds asked to hold, -1 when not held} {milliseconds held}".
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>

#include "core/logger.h"
#include "platform/portable/qt_desktop.h"

int main(int argc, char** argv)
{
    lumora::setup_logging();
    int timeout = argc > 1 ? std::atoi(argv[1]) : 10000;
    int asked = -1;
    QElapsedTimer clock;
    clock.start();
    bool shown = lumora::platform::qt::tray_notify("Titel", "Text", timeout, 4000, [&asked](int ms) {
        asked = ms;
        lumora::platform::qt::hold_event_loop(ms);
    });
    std::printf("%s %d %lld\n", shown ? "true" : "false", asked, static_cast<long long>(clock.elapsed()));
    // The answer must reach the test even if tearing down Qt's tray at exit goes wrong.
    std::fflush(stdout);
    return 0;
}
