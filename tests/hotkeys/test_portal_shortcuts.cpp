// PortalShortcuts against a double of the portal's GlobalShortcuts interface on a private bus.
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "core/constants.h"
#include "hotkeys/portal_shortcuts.h"
#include "hotkeys_support.h"
#include "portal_double.h"

using namespace lumora;

namespace {

// Three slots that cover each way a key becomes a trigger. print_screen maps to the portal's
// Print, ctrl+shift+s to a modifier combination, and f30 has no trigger, so capture-2 is bound
// with a description only.
PortalShortcuts::Table three_slots()
{
    return {{"capture-0", {QStringLiteral("Bildschirmfoto aufnehmen"), QStringLiteral("print_screen")}},
            {"capture-1", {QStringLiteral("Bildschirmfoto aufnehmen (2)"), QStringLiteral("ctrl+shift+s")}},
            {"capture-2", {QStringLiteral("Bildschirmfoto aufnehmen (3)"), QStringLiteral("f30")}}};
}

// request_token has 16 hex digits after the prefix and session_token has 12. Two calls give
// different tokens, so each request gets its own handle. trigger() upper-cases the modifiers but
// keeps the key's case, so ctrl+shift+s becomes CTRL+SHIFT+s, and it returns nullopt for f30.
TEST(ShortcutsPortal, TokensAndTriggers)
{
    EXPECT_TRUE(
        QRegularExpression("^lumora_[0-9a-f]{16}$").match(shortcuts_portal::request_token()).hasMatch());
    EXPECT_TRUE(
        QRegularExpression("^lumora_[0-9a-f]{12}$").match(shortcuts_portal::session_token()).hasMatch());
    EXPECT_NE(shortcuts_portal::request_token(), shortcuts_portal::request_token());
    EXPECT_EQ(shortcuts_portal::trigger("ctrl+shift+s"), QStringLiteral("CTRL+SHIFT+s"));
    EXPECT_EQ(shortcuts_portal::trigger("f30"), std::nullopt);
}

// available() is probed three times: on a private bus without the portal it is false, once the
// double is up it is true after a single Get of the interface's version property, and with an
// unreachable bus address it is false.
TEST(ShortcutsPortal, AvailableOnlyWhereThePortalOffersGlobalShortcuts)
{
    {
        test::PrivateBus bus;
        ASSERT_TRUE(bus.ok());
        EXPECT_FALSE(shortcuts_portal::available());
        test::ShortcutsPortalDouble portal;
        ASSERT_TRUE(portal.ok());
        EXPECT_TRUE(shortcuts_portal::available());
        EXPECT_EQ(portal.calls_of("Get"), QStringList{"Get org.freedesktop.portal.GlobalShortcuts version"});
    }
    // The block ends here, so its bus and double are destroyed before the session bus address is
    // pointed at a path that does not exist.
    test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", QStringLiteral("unix:path=/nonexistent/bus"));
    EXPECT_FALSE(shortcuts_portal::available());
}

// A running session against the double, bound and reported.
struct BoundSession {
    // Members are built in declaration order, so the bus exists before the double and both exist
    // before the shortcuts object and the Emissions that connect to it. Destruction runs in
    // reverse.
    test::PrivateBus bus;
    test::ShortcutsPortalDouble portal;
    PortalShortcuts shortcuts{three_slots()};
    test::Emissions changed{&shortcuts, &PortalShortcuts::changed};
    test::Emissions activated{&shortcuts, &PortalShortcuts::activated};
    test::Emissions failed{&shortcuts, &PortalShortcuts::failed};

    // args go to the double only and pick its behaviour, for example --session-handle-text.
    explicit BoundSession(const QStringList& args = {}) : portal(args) {}
    // A bus or double that did not come up gives false without starting anything. Otherwise the
    // session counts as bound at the first changed signal, within ten seconds.
    bool start()
    {
        if (!bus.ok() || !portal.ok())
            return false;
        shortcuts.start();
        return test::wait_until([&] { return changed.count() >= 1; }, 10000);
    }
    ShortcutKeys last_keys() const { return changed.last_keys(); }
};

// The happy path makes one Register with the app id, one CreateSession carrying both tokens, and
// one BindShortcuts whose argument text lists every slot after the session path.
TEST(PortalShortcuts, RegistersCreatesASessionAndBindsWithPreferredTriggers)
{
    test::LogCapture log;
    BoundSession session;
    ASSERT_TRUE(session.start());
    EXPECT_EQ(session.portal.calls_of("Register"), QStringList{QStringLiteral("Register ") + APP_ID});
    const QStringList created = session.portal.calls_of("CreateSession");
    ASSERT_EQ(created.size(), 1);
    EXPECT_TRUE(QRegularExpression("^CreateSession handle_token:QString=lumora_[0-9a-f]{16},"
                                   "session_handle_token:QString=lumora_[0-9a-f]{12}$")
                    .match(created.first())
                    .hasMatch())
        << created.first().toStdString();
    const QStringList bound = session.portal.calls_of("BindShortcuts");
    ASSERT_EQ(bound.size(), 1);
    // capture-2 has no preferred_trigger because trigger("f30") is nullopt. The expected text is
    // prefixed with session() before the match, so the slots must follow the session handle in the
    // call.
    const QString expected_shortcuts = QString::fromUtf8(
        " capture-0[description:QString=Bildschirmfoto aufnehmen,preferred_trigger:QString=Print]"
        " capture-1[description:QString=Bildschirmfoto aufnehmen (2),"
        "preferred_trigger:QString=CTRL+SHIFT+s]"
        " capture-2[description:QString=Bildschirmfoto aufnehmen (3)] parent= handle_token:QString=");
    EXPECT_TRUE(bound.first().contains(session.shortcuts.session() + expected_shortcuts))
        << bound.first().toStdString();
    EXPECT_TRUE(session.shortcuts.session().startsWith("/org/freedesktop/portal/desktop/session/"));
    // Outside KDE the keys come from the portal's descriptions.
    const ShortcutKeys expected{
        {"capture-0", "print_screen"}, {"capture-1", "ctrl+shift+s"}, {"capture-2", ""}};
    EXPECT_EQ(session.last_keys(), expected);
    EXPECT_TRUE(
        log.text().contains("Tastenkuerzel ueber das Portal gebunden: capture-0, capture-1, capture-2"));
    EXPECT_TRUE(log.text().contains("Tastenkuerzel im System: "));
    // stop returns only with the thread finished, and no failed signal was emitted along the way.
    session.shortcuts.stop();
    EXPECT_TRUE(session.shortcuts.isFinished());
    EXPECT_EQ(session.failed.count(), 0);
}

// Only activations of this session and of a known slot id are emitted. ActivateElsewhere and
// capture-7 are sent before capture-1, so if either leaked through, text(0) would not be
// capture-1.
TEST(PortalShortcuts, ReportsActivationsOfItsOwnSessionAndShortcutsOnly)
{
    BoundSession session;
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.portal.control("ActivateElsewhere", {QStringLiteral("capture-0")}));
    ASSERT_TRUE(session.portal.control("Activate", {QStringLiteral("capture-7")}));
    ASSERT_TRUE(session.portal.control("Activate", {QStringLiteral("capture-1")}));
    ASSERT_TRUE(test::wait_until([&] { return session.activated.count() >= 1; }, 10000));
    ASSERT_TRUE(session.portal.control("Activate", {QStringLiteral("capture-0")}));
    ASSERT_TRUE(test::wait_until([&] { return session.activated.count() >= 2; }));
    // Deactivated follows every activation and is ignored; the foreign ones came first and emitted nothing.
    ASSERT_EQ(session.activated.count(), 2);
    EXPECT_EQ(session.activated.text(0), "capture-1");
    EXPECT_EQ(session.activated.text(1), "capture-0");
}

// A key changed in the system is turned back into a key name. The German label Strg+Umschalt+S
// becomes ctrl+shift+s, and Ctrl+Bild↑ comes through unchanged. Each change emits changed once
// more, which gives the counts 2 and 3.
TEST(PortalShortcuts, FollowsKeysTheUserChangesInTheSystem)
{
    BoundSession session;
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.portal.control("Change",
                                       {QStringLiteral("capture-0"), QString::fromUtf8("Strg+Umschalt+S")}));
    ASSERT_TRUE(test::wait_until([&] { return session.changed.count() >= 2; }, 10000));
    EXPECT_EQ(session.last_keys().value("capture-0"), "ctrl+shift+s");
    ASSERT_TRUE(
        session.portal.control("Change", {QStringLiteral("capture-1"), QString::fromUtf8("Ctrl+Bild↑")}));
    ASSERT_TRUE(test::wait_until([&] { return session.changed.count() >= 3; }, 10000));
    EXPECT_EQ(session.last_keys().value("capture-1"), QString::fromUtf8("Ctrl+Bild↑"));
}

TEST(PortalShortcuts, StoppingClosesTheSession)
{
    BoundSession session;
    ASSERT_TRUE(session.start());
    // The path is read before stop, because stop clears session() to an empty string.
    const QString path = session.shortcuts.session();
    session.shortcuts.stop();
    EXPECT_TRUE(session.shortcuts.isFinished());
    EXPECT_EQ(session.portal.calls_of("Close"), QStringList{"Close " + path});
    EXPECT_EQ(session.shortcuts.session(), "");
}

TEST(PortalShortcuts, TakesASessionHandleGivenAsText)
{
    BoundSession session({"--session-handle-text"});
    ASSERT_TRUE(session.start());
    EXPECT_TRUE(session.shortcuts.session().startsWith("/org/freedesktop/portal/desktop/session/"));
}

// Each case uses a fresh bus, double and shortcuts object. The thread must end on its own, emit
// failed exactly once with the case's text, and log that text as a warning. Close is expected only
// where CreateSession produced a session. An answer code of 1 is reported as the user's refusal,
// and any other code is reported with its number.
TEST(PortalShortcuts, EveryFailureEndsWithItsTextAndAClosedSession)
{
    const struct {
        QStringList args;
        const char* text;
        bool session_made;
    } cases[] = {
        {{"--bind", "1"}, "Tastenkürzel abgelehnt. Erlaube sie in den Systemeinstellungen.", true},
        {{"--bind", "2"}, "BindShortcuts fehlgeschlagen (Antwort 2).", true},
        {{"--create", "1"}, "Tastenkürzel abgelehnt. Erlaube sie in den Systemeinstellungen.", false},
        {{"--create", "2"}, "CreateSession fehlgeschlagen (Antwort 2).", false},
        {{"--bind", "error"}, "BindShortcuts abgelehnt: Sitzung unbekannt", true},
        {{"--no-session-handle"}, "Das Portal hat keine Sitzung angelegt.", false},
        {{"--bind", "silent"}, "Das Portal hat auf BindShortcuts nicht geantwortet.", true},
    };
    for (const auto& c : cases) {
        const std::string name = c.args.join(' ').toStdString();
        test::PrivateBus bus;
        test::ShortcutsPortalDouble portal(c.args);
        ASSERT_TRUE(portal.ok()) << name;
        PortalShortcuts shortcuts(three_slots());
        // With a 500 ms limit, the silent-bind case fails well inside the ten-second wait for the
        // thread.
        shortcuts.set_response_timeout_ms(500);
        test::Emissions failed(&shortcuts, &PortalShortcuts::failed);
        test::LogCapture log;
        shortcuts.start();
        ASSERT_TRUE(shortcuts.wait(10000)) << name;
        ASSERT_TRUE(test::wait_until([&] { return failed.count() == 1; })) << name;
        EXPECT_EQ(failed.text(0), QString::fromUtf8(c.text)) << name;
        EXPECT_TRUE(log.text().contains(QStringLiteral("WARNING - Tastenkuerzel ueber das Portal: ") +
                                        QString::fromUtf8(c.text)))
            << name;
        EXPECT_EQ(portal.calls_of("Close").size(), c.session_made ? 1 : 0) << name;
    }
}

// With a bus but no portal, the failure is the CreateSession refusal. The missing registry is only
// logged at INFO.
TEST(PortalShortcuts, WithoutThePortalCreatingTheSessionIsRefused)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    PortalShortcuts shortcuts(three_slots());
    test::Emissions failed(&shortcuts, &PortalShortcuts::failed);
    test::LogCapture log;
    shortcuts.start();
    ASSERT_TRUE(shortcuts.wait(20000));
    ASSERT_TRUE(test::wait_until([&] { return failed.count() == 1; }));
    EXPECT_TRUE(failed.text(0).startsWith("CreateSession abgelehnt: ")) << failed.text(0).toStdString();
    // The registry is only noted.
    EXPECT_TRUE(log.text().contains("INFO - Portal-Registry nicht verfuegbar: "));
}

// An unreachable bus address fails at the connection, and the text says so.
TEST(PortalShortcuts, WithoutASessionBus)
{
    test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", QStringLiteral("unix:path=/nonexistent/bus"));
    PortalShortcuts shortcuts(three_slots());
    test::Emissions failed(&shortcuts, &PortalShortcuts::failed);
    shortcuts.start();
    ASSERT_TRUE(shortcuts.wait(10000));
    ASSERT_TRUE(test::wait_until([&] { return failed.count() == 1; }));
    EXPECT_TRUE(failed.text(0).startsWith("Keine Verbindung zum Session-Bus: "));
}

// With FLATPAK_ID set, no Register call is made, yet the shortcuts are still bound once.
TEST(PortalShortcuts, InsideFlatpakThereIsNoRegistration)
{
    test::ScopedEnv flatpak("FLATPAK_ID", QStringLiteral("example.vistrel.Lumora"));
    BoundSession session;
    ASSERT_TRUE(session.start());
    EXPECT_TRUE(session.portal.calls_of("Register").isEmpty());
    EXPECT_EQ(session.portal.calls_of("BindShortcuts").size(), 1);
}

TEST(PortalShortcuts, AStopWhileThePortalWaitsForTheUserEndsTheThreadAndClosesTheSession)
{
    test::PrivateBus bus;
    test::ShortcutsPortalDouble portal({"--bind", "silent"});
    ASSERT_TRUE(portal.ok());
    PortalShortcuts shortcuts(three_slots());
    test::Emissions failed(&shortcuts, &PortalShortcuts::failed);
    shortcuts.start();
    // The test waits until the bind request is out, so stop lands while the reply is still
    // pending.
    ASSERT_TRUE(test::wait_until([&] { return !portal.calls_of("BindShortcuts").isEmpty(); }, 10000));
    shortcuts.stop();
    EXPECT_TRUE(shortcuts.isFinished());
    // A stop during the wait is not a failure, but the created session is still closed once.
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(portal.calls_of("Close").size(), 1);
}

} // namespace
