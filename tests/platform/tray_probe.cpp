// Calls the Windows variant's notification without an application object of its own, as the command line
// does, and prints "{result} {milliseconds held}".
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>

#include "core/logger.h"
#include "platform/portable/qt_desktop.h"

int main(int argc, char** argv)
{
    lumora::setup_logging();
    int timeout = argc > 1 ? std::atoi(argv[1]) : 10000;
    QElapsedTimer clock;
    clock.start();
    bool shown = lumora::platform::qt::tray_notify("Titel", "Text", timeout);
    std::printf("%s %lld\n", shown ? "true" : "false", static_cast<long long>(clock.elapsed()));
    // The answer must reach the test even if tearing down Qt's tray at exit goes wrong.
    std::fflush(stdout);
    return 0;
}
