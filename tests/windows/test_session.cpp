// Wine itself: the rest needs a user32 that reaches the session's X server. The runner starts this first.
#include <gtest/gtest.h>

#include <windows.h>

namespace {

TEST(WineSession, UserInterfaceReachesTheDisplay)
{
    char display[256] = "";
    GetEnvironmentVariableA("DISPLAY", display, sizeof display);
    // Never shown: no window of this test appears on the session's screen.
    HWND window =
        CreateWindowExW(0, L"STATIC", L"lumora", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window) << "Wine's user32 has no display driver (DISPLAY=\"" << display
                        << "\"); Wine's own message is above";
    EXPECT_GT(GetSystemMetrics(SM_CXSCREEN), 0);
    DestroyWindow(window);
}

} // namespace
