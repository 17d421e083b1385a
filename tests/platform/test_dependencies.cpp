/*
 * Runs DependencyChecker::check_dependencies against a controlled setting. Each case gets its own
 * private bus, optional doubles that own bus names, a PATH holding only fake programs, and fixed
 * session, Wayland and Flatpak variables. The test then compares both returned lists exactly,
 * order included.
 */
#include <gtest/gtest.h>

#include "app/utils.h"
#include "support/desktop.h"

using namespace lumora;

namespace {

// One row of the table. missing and available are compared with EXPECT_EQ on QStringList, so the
// expected order is part of the rule.
struct Case {
    const char* name;
    QStringList programs; // fakes on the search path
    QString session_type;
    bool flatpak;
    // Empty means no double is started, so no service name is owned on the test bus.
    QStringList bus_names; // owned by a double on the test bus
    QStringList missing;
    QStringList available;
};

TEST(Dependencies, ReportMissingAndAvailablePrograms)
{
    const QString clipboard_missing = "Zwischenablage-Tool (xclip oder xsel) - empfohlen";
    const QString notify_missing = "Desktop-Benachrichtigungen (libnotify-bin)";
    const QString wayland_missing =
        "Bildschirm lesen unter Wayland (xdg-desktop-portal, spectacle, grim oder gnome-screenshot)";
    // The fifth case writes "Wayland" with a capital letter and still expects the Wayland line, so
    // the session type must match whatever its case. The Flatpak case expects nothing missing even
    // with an empty PATH.
    const std::vector<Case> cases = {
        {"X11 with everything",
         {"notify-send", "xclip", "xsel", "grim"},
         "x11",
         false,
         {},
         {},
         {"Eigene Aufnahme", "Desktop-Benachrichtigungen", "Zwischenablage (xclip)",
          "Zwischenablage (xsel)"}},
        {"X11 with nothing", {}, "x11", false, {}, {notify_missing, clipboard_missing}, {"Eigene Aufnahme"}},
        {"Flatpak asks for no host programs", {}, "x11", true, {}, {}, {"Eigene Aufnahme"}},
        {"Wayland without any source",
         {"notify-send", "xsel"},
         "wayland",
         false,
         {},
         {wayland_missing},
         {"Eigene Aufnahme", "Desktop-Benachrichtigungen", "Zwischenablage (xsel)"}},
        {"Wayland with every source",
         {"notify-send", "xclip", "gnome-screenshot", "grim", "spectacle"},
         "Wayland",
         false,
         {"org.kde.KWin", "org.freedesktop.portal.Desktop"},
         {},
         {"Eigene Aufnahme",
          "Bildschirm unter Wayland: KWin direkt, Screenshot-Portal, KDE Spectacle, grim, GNOME Screenshot",
          "Desktop-Benachrichtigungen", "Zwischenablage (xclip)"}},
        {"Wayland with the portal only",
         {},
         "wayland",
         false,
         {"org.freedesktop.portal.Desktop"},
         {notify_missing, clipboard_missing},
         {"Eigene Aufnahme", "Bildschirm unter Wayland: Screenshot-Portal"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bus for each case, so names owned by an earlier case's double cannot be seen by a
        // later one.
        test::PrivateBus bus;
        ASSERT_TRUE(bus.ok());
        // Created only when the case names services. The double must outlive check_dependencies,
        // so it is held until the iteration ends.
        std::unique_ptr<test::BusDouble> services;
        if (!c.bus_names.isEmpty()) {
            services = std::make_unique<test::BusDouble>(c.bus_names);
            ASSERT_TRUE(services->ok());
        }
        test::TestPath path;
        for (const QString& program : c.programs)
            path.add_fake(program);
        test::ScopedEnv env("PATH", path.bin());
        env.set("XDG_SESSION_TYPE", c.session_type);
        // Unset, so that only XDG_SESSION_TYPE decides the session here. The next test shows
        // WAYLAND_DISPLAY alone is enough.
        env.set("WAYLAND_DISPLAY", std::nullopt);
        env.set("FLATPAK_ID", c.flatpak ? std::optional<QString>("example.vistrel.Lumora") : std::nullopt);
        // first is the list of missing programs, second the list of available ones.
        auto [missing, available] = DependencyChecker::check_dependencies();
        EXPECT_EQ(missing, c.missing);
        EXPECT_EQ(available, c.available);
    }
}

// The session type says "tty", the PATH is empty and no bus name is owned, yet a set
// WAYLAND_DISPLAY must still produce the Wayland line among the missing.
TEST(Dependencies, WaylandDisplayAloneMeansWayland)
{
    test::PrivateBus bus;
    test::TestPath path;
    test::ScopedEnv env("PATH", path.bin());
    env.set("XDG_SESSION_TYPE", QString("tty"));
    env.set("WAYLAND_DISPLAY", QString("wayland-0"));
    env.set("FLATPAK_ID", std::nullopt);
    EXPECT_TRUE(DependencyChecker::check_dependencies().first.contains(
        "Bildschirm lesen unter Wayland (xdg-desktop-portal, spectacle, grim oder gnome-screenshot)"));
}

} // namespace
