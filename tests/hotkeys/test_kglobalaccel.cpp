// KDE's global accelerators against the real kglobalaccel5, on a private bus and a private X server where
// it really grabs keys; and KDE's portal path (the portal double in its kglobalaccel mode) end to end.
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <gtest/gtest.h>

#include "core/constants.h"
#include "hotkeys/hotkey_worker.h"
#include "hotkeys/kglobalaccel.h"
#include "hotkeys/portal_shortcuts.h"
#include "hotkeys_support.h"
#include "kde_session.h"
#include "portal_double.h"

using namespace lumora;
using test::DESCRIPTION;
using test::KdeSession;

namespace {

// Records the service's globalShortcutPressed signals.
class PressRecorder : public QObject {
    Q_OBJECT
public:
    // Each press is stored as "component/action".
    QStringList pressed;
public Q_SLOTS:
    // The third argument of the signal is not used.
    void on_pressed(const QString& component, const QString& action, qlonglong)
    {
        pressed << component + "/" + action;
    }
};

// parse_methods maps each named method to the concatenated types of its input arguments. An
// argument without a direction counts as input, a method with only outputs maps to "", and unnamed
// methods and signals are skipped. Text that is not XML gives an empty map.
TEST(KGlobalAccel, IntrospectionGivesTheInputTypesOfEveryMethod)
{
    const QString xml = QStringLiteral(
        "<node><interface name='org.kde.KGlobalAccel'>"
        "<method name='shortcutKeys'><arg name='actionId' type='as' direction='in'/>"
        "<arg type='a(ai)' direction='out'/></method>"
        "<method name='setForeignShortcutKeys'><arg type='as' direction='in'/><arg type='a(ai)'/></method>"
        "<method name='allComponents'><arg type='ao' direction='out'/></method>"
        "<method><arg type='s'/></method>"
        "<signal name='yourShortcutGotChanged'><arg type='as'/><arg type='ai'/></signal>"
        "</interface></node>");
    const QHash<QString, QString> expected{
        {"shortcutKeys", "as"}, {"setForeignShortcutKeys", "asa(ai)"}, {"allComponents", ""}};
    EXPECT_EQ(kglobalaccel::parse_methods(xml), expected);
    EXPECT_TRUE(kglobalaccel::parse_methods("not xml").isEmpty());
}

// With no kglobalaccel on a private bus, or with no bus at all, the service is unavailable. Reads
// give nullopt and sets fail.
TEST(KGlobalAccel, UnavailableWithoutTheServiceOrABus)
{
    {
        test::PrivateBus bus;
        ASSERT_TRUE(bus.ok());
        EXPECT_FALSE(kglobalaccel::available());
        EXPECT_EQ(kglobalaccel::read_key("capture-0"), std::nullopt);
        EXPECT_FALSE(kglobalaccel::set_key("capture-0", DESCRIPTION, "print_screen"));
    }
    // Points the session bus at a socket path that does not exist.
    test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", QStringLiteral("unix:path=/nonexistent/bus"));
    EXPECT_FALSE(kglobalaccel::available());
    EXPECT_EQ(kglobalaccel::read_key("capture-0"), std::nullopt);
}

// Each key set through the real service must read back as listed. Modifiers return in the
// service's fixed order, so "meta+shift+s" reads as "shift+meta+s", and "" clears the key.
TEST(KGlobalAccel, ReadsAndSetsTheExactKeysOfTheRealService)
{
    KdeSession kde;
    ASSERT_TRUE(kde.ok());
    const qint64 pid = kde.daemon_pid();
    EXPECT_TRUE(kglobalaccel::available());
    ASSERT_TRUE(kde.register_action("capture-0", {Qt::Key_Print}));
    EXPECT_EQ(kglobalaccel::read_key("capture-0", DESCRIPTION), QStringLiteral("print_screen"));

    const struct {
        const char* set;
        const char* read;
    } cases[] = {
        {"meta+shift+s", "shift+meta+s"},
        {"ctrl+f9", "ctrl+f9"},
        {"print_screen", "print_screen"},
        {"", ""},
        {"alt+1", "alt+1"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(kglobalaccel::set_key("capture-0", DESCRIPTION, c.set)) << c.set;
        EXPECT_EQ(kglobalaccel::read_key("capture-0", DESCRIPTION), QString::fromUtf8(c.read)) << c.set;
    }
    // No Qt code: refused without asking the service.
    EXPECT_FALSE(kglobalaccel::set_key("capture-0", DESCRIPTION, QString::fromUtf8("ß")));
    EXPECT_EQ(kglobalaccel::read_key("capture-0", DESCRIPTION), QStringLiteral("alt+1"));

    // Keys set by another client: the first of two sequences; a key without a name reads as none.
    ASSERT_TRUE(kde.register_action("capture-1", {Qt::Key_F9, Qt::Key_F10}));
    EXPECT_EQ(kglobalaccel::read_key("capture-1", DESCRIPTION), QStringLiteral("f9"));
    ASSERT_TRUE(kde.register_action("capture-2", {Qt::Key_Left}));
    EXPECT_EQ(kglobalaccel::read_key("capture-2", DESCRIPTION), QString());
    ASSERT_TRUE(kde.register_action("capture-3", {}));
    EXPECT_EQ(kglobalaccel::read_key("capture-3", DESCRIPTION), QString());

    // Every sequence was four codes: the daemon is still the same process.
    EXPECT_TRUE(kde.daemon_running());
    EXPECT_EQ(kde.daemon_pid(), pid);
}

// kglobalaccel5 grabs Print for capture-0, and the hook for print_screen still has to fire on the
// same press.
TEST(KGlobalAccel, AGrabbedKeyStillReachesTheKeyboardHook)
{
    KdeSession kde;
    ASSERT_TRUE(kde.ok());
    ASSERT_TRUE(kde.register_action("capture-0", {}));
    ASSERT_TRUE(kglobalaccel::set_key("capture-0", DESCRIPTION, "print_screen"));
    PressRecorder presses;
    ASSERT_TRUE(kde.watch_presses(&presses, SLOT(on_pressed(QString, QString, qlonglong))));
    HotkeyWorker worker(QStringLiteral("print_screen"));
    test::Emissions listening(&worker, &HotkeyWorker::listening);
    test::Emissions triggered(&worker, &HotkeyWorker::screenshot_triggered);
    worker.start();
    // The key is sent only after the hook has signalled listening.
    ASSERT_TRUE(test::wait_until([&] { return listening.count() >= 1; }, 10000));
    ASSERT_TRUE(test::press_keys({"Print"}));
    // kglobalaccel5 grabbed Print and saw it; the hook heard it all the same.
    ASSERT_TRUE(
        test::wait_until([&] { return !presses.pressed.isEmpty() && triggered.count() == 1; }, 10000));
    EXPECT_EQ(presses.pressed, QStringList{QString::fromUtf8(APP_ID) + "/capture-0"});
}

// The portal double in kglobalaccel mode binds both shortcuts through KDE. The first changed
// emission must carry both keys exactly as bound.
TEST(KdePortal, BindsReadsExactKeysActivatesOnARealKeyAndFollowsChanges)
{
    KdeSession kde;
    ASSERT_TRUE(kde.ok());
    test::ShortcutsPortalDouble portal({"--kglobalaccel"});
    ASSERT_TRUE(portal.ok());
    PortalShortcuts shortcuts({{"capture-0", {DESCRIPTION, QStringLiteral("print_screen")}},
                               {"capture-1", {DESCRIPTION + " (2)", QStringLiteral("ctrl+shift+s")}}});
    test::Emissions changed(&shortcuts, &PortalShortcuts::changed);
    test::Emissions activated(&shortcuts, &PortalShortcuts::activated);
    shortcuts.start();
    ASSERT_TRUE(test::wait_until([&] { return changed.count() >= 1; }, 15000));
    const ShortcutKeys bound{{"capture-0", "print_screen"}, {"capture-1", "ctrl+shift+s"}};
    EXPECT_EQ(changed.last_keys(), bound);

    // A real key press, grabbed by kglobalaccel5 and passed on by the portal.
    ASSERT_TRUE(test::press_keys({"Print"}));
    ASSERT_TRUE(test::wait_until([&] { return activated.count() >= 1; }, 10000));
    // The activation carries the id of the slot bound to Print.
    EXPECT_EQ(activated.text(0), "capture-0");

    // The user gives the shortcut another key in the system settings: read back exactly from KDE.
    ASSERT_TRUE(kde.call("setForeignShortcutKeys", {kglobalaccel::action_id("capture-0", DESCRIPTION),
                                                    QVariant::fromValue(QList<kglobalaccel::KeySequence>{
                                                        {{int(Qt::CTRL | Qt::ALT) | Qt::Key_P, 0, 0, 0}}})}));
    ASSERT_TRUE(
        test::wait_until([&] { return changed.last_keys().value("capture-0") == "ctrl+alt+p"; }, 10000));
    // ... and then removes it.
    ASSERT_TRUE(
        kde.call("setForeignShortcutKeys", {kglobalaccel::action_id("capture-0", DESCRIPTION),
                                            QVariant::fromValue(QList<kglobalaccel::KeySequence>{})}));
    // A removed key still appears under capture-0, with an empty value.
    ASSERT_TRUE(test::wait_until(
        [&] {
            const ShortcutKeys keys = changed.last_keys();
            return keys.contains("capture-0") && keys.value("capture-0").isEmpty();
        },
        10000));
    // Stops the portal session explicitly.
    shortcuts.stop();
}

} // namespace

#include "test_kglobalaccel.moc"
