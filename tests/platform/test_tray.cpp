#include <gtest/gtest.h>

#include "support/desktop.h"
#include "support/process.h"

using namespace lumora;

void* own_tray_selection(const char* display_name);
void release_tray_selection(void* connection);

namespace {

struct Probe {
    bool shown = false;
    int asked_ms = -2; // how long the icon was to be held; -1 when it was not held at all
    long long held_ms = -1;
};

Probe run_probe(int timeout_ms)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    auto run = test::run_program(TRAY_PROBE, {QString::number(timeout_ms)}, env, 30000);
    QStringList parts = run.out_text().trimmed().split(' ');
    Probe probe;
    if (parts.size() == 3) {
        probe.shown = parts[0] == "true";
        probe.asked_ms = parts[1].toInt();
        probe.held_ms = parts[2].toLongLong();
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

    // Without a tray area the caller is not held at all.
    Probe none = run_probe(10000);
    EXPECT_FALSE(none.shown);
    EXPECT_EQ(none.asked_ms, -1);
    EXPECT_GE(none.held_ms, 0);

    void* tray = own_tray_selection(display.display().toLocal8Bit().constData());
    ASSERT_NE(tray, nullptr);

    // A long message is held four seconds, not its whole time; a short one its own time. The clock only
    // shows that the hold really lasted that long: how much longer depends on the machine's load.
    Probe long_message = run_probe(10000);
    EXPECT_TRUE(long_message.shown);
    EXPECT_EQ(long_message.asked_ms, 4000);
    EXPECT_GE(long_message.held_ms, 4000);

    Probe short_message = run_probe(1000);
    EXPECT_TRUE(short_message.shown);
    EXPECT_EQ(short_message.asked_ms, 1000);
    EXPECT_GE(short_message.held_ms, 1000);
    release_tray_selection(tray);
}

} // namespace
