#include <gtest/gtest.h>

#include "support/desktop.h"
#include "support/process.h"

using namespace lumora;

void* own_tray_selection(const char* display_name);
void release_tray_selection(void* connection);

namespace {

struct Probe {
    bool shown = false;
    long long held_ms = -1;
};

Probe run_probe(int timeout_ms)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    auto run = test::run_program(TRAY_PROBE, {QString::number(timeout_ms)}, env, 30000);
    QStringList parts = run.out_text().trimmed().split(' ');
    Probe probe;
    if (parts.size() == 2) {
        probe.shown = parts[0] == "true";
        probe.held_ms = parts[1].toLongLong();
    }
    return probe;
}

// The Windows variant's tray notification, run against an X11 tray area: a window that owns the tray
// selection of the screen is all Qt looks for.
TEST(TrayNotification, HoldsTheIconAtMostFourSeconds)
{
    test::PrivateBus bus;
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok());

    Probe none = run_probe(10000);
    EXPECT_FALSE(none.shown);
    EXPECT_GE(none.held_ms, 0);
    EXPECT_LT(none.held_ms, 2000);

    void* tray = own_tray_selection(display.display().toLocal8Bit().constData());
    ASSERT_NE(tray, nullptr);

    Probe long_message = run_probe(10000);
    EXPECT_TRUE(long_message.shown);
    EXPECT_GE(long_message.held_ms, 4000);
    EXPECT_LT(long_message.held_ms, 7000);

    Probe short_message = run_probe(1000);
    EXPECT_TRUE(short_message.shown);
    EXPECT_GE(short_message.held_ms, 1000);
    EXPECT_LT(short_message.held_ms, 3500);
    release_tray_selection(tray);
}

} // namespace
