// The main window's hotkey control with real listeners: the keyboard hook on a private X server, the
// portal double on a private bus, KDE's real kglobalaccel5, and the real recorder dialog.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/shell/hotkey_controller.h"
#include "app/shell/hotkey_prompts.h"
#include "core/constants.h"
#include "hotkeys/hotkey_worker.h"
#include "hotkeys/kglobalaccel.h"
#include "hotkeys/recorder_dialog.h"
#include "hotkeys_support.h"
#include "kde_session.h"
#include "portal_double.h"

using namespace lumora;

namespace {

// The window's hotkey row and tray icon around a HotkeyController, wired as the window wires them.
struct Row {
    QWidget window;
    QLineEdit* field = new QLineEdit(&window);
    QPushButton* change = new QPushButton(QString::fromUtf8("Ändern"), &window);
    QPushButton* clear = new QPushButton(QString::fromUtf8("×"), &window);
    QCheckBox* toggle = new QCheckBox(QString::fromUtf8("Tastenkürzel aktiv"), &window);
    QSystemTrayIcon tray;
    std::unique_ptr<HotkeyController> control;
    std::unique_ptr<QSignalSpy> captures;
    std::unique_ptr<QSignalSpy> saves;

    // Builds the row in a fixed order: prompts and signal wiring first, the spies next, and
    // set_keys last. set_keys must come last because it emits state_changed, and the lambda then
    // fills the widgets. The first test relies on this: the switch is enabled straight after
    // construction. The later zero counts of saves show that set_keys itself emits no
    // keys_changed.
    explicit Row(const QStringList& keys)
    {
        field->setPlaceholderText(QString::fromUtf8("Keins festgelegt"));
        tray.setToolTip(APP_NAME);
        control = std::make_unique<HotkeyController>();
        show_hotkey_prompts(*control, &window);
        QObject::connect(change, &QPushButton::clicked, control.get(), &HotkeyController::record_hotkey);
        QObject::connect(clear, &QPushButton::clicked, control.get(), &HotkeyController::clear_hotkey);
        QObject::connect(toggle, &QCheckBox::clicked, control.get(), &HotkeyController::set_active);
        // Mirrors the controller into the widgets the way the window does. The field and the clear
        // button follow slot 0 only, and the switch is enabled while any slot is set. For {"", "",
        // "f9", ""} the field is empty, clear is disabled and the switch is enabled but unchecked.
        QObject::connect(control.get(), &HotkeyController::state_changed, &window, [this] {
            field->setText(control->keys().value(0));
            clear->setEnabled(!control->keys().value(0).isEmpty());
            toggle->setEnabled(control->any_set());
            toggle->setChecked(control->listening());
            tray.setToolTip(control->tool_tip());
        });
        // captures counts capture_requested and saves counts keys_changed. Both spies exist before
        // set_keys, so every count the tests check starts from the row as built.
        captures = std::make_unique<QSignalSpy>(control.get(), &HotkeyController::capture_requested);
        saves = std::make_unique<QSignalSpy>(control.get(), &HotkeyController::keys_changed);
        control->set_keys(keys);
    }
    // Destroys the controller explicitly, before the spies watching it are destroyed. Member order
    // alone would remove the spies first.
    ~Row() { control.reset(); }

    const QStringList& hotkeys() const { return control->keys(); }
    // The user's click on the switch.
    void switch_to(bool on)
    {
        // Clicks only when the state differs, because a click flips the box. Only
        // QCheckBox::clicked reaches set_active; setChecked would change the box without telling
        // the controller.
        if (toggle->isChecked() != on)
            toggle->click();
    }

    // Collects key names only from workers that are HotkeyWorker hooks, in the controller's order.
    // Other workers, such as the portal session, are skipped.
    QStringList worker_keys() const
    {
        QStringList keys;
        for (const auto& worker : control->hotkey_workers())
            if (auto* hook = qobject_cast<HotkeyWorker*>(worker.get()))
                keys << hook->key_name();
        return keys;
    }
    // Waits, with a limit of 10000, until exactly count hook workers report is_listening.
    bool hooks_listening(int count)
    {
        return test::wait_until(
            [&] {
                int ready = 0;
                for (const auto& worker : control->hotkey_workers())
                    if (auto* hook = qobject_cast<HotkeyWorker*>(worker.get()); hook && hook->is_listening())
                        ++ready;
                return ready == count;
            },
            10000);
    }
};

// Slot ids are "capture-" plus the zero-based index. The description is bare for slot 0, and for
// slot 2 it carries the one-based number "(3)".
TEST(HotkeyController, IdsAndDescriptionsOfTheSlots)
{
    EXPECT_EQ(HotkeyController::shortcut_id(0), "capture-0");
    EXPECT_EQ(HotkeyController::shortcut_id(3), "capture-3");
    EXPECT_EQ(HotkeyController::description(0), "Bildschirmfoto aufnehmen");
    EXPECT_EQ(HotkeyController::description(2), "Bildschirmfoto aufnehmen (3)");
}

// A key only in slot 2 is enough to enable the switch. schedule_auto_start then turns listening on
// by itself after the delay.
TEST(HotkeyController, AnotherSlotAloneEnablesTheSwitchAndListeningStartsByItself)
{
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    Row row({"", "", "f9", ""});
    EXPECT_EQ(row.field->text(), "");
    EXPECT_EQ(row.field->placeholderText(), "Keins festgelegt");
    EXPECT_FALSE(row.clear->isEnabled());
    EXPECT_TRUE(row.toggle->isEnabled());
    EXPECT_FALSE(row.toggle->isChecked());
    EXPECT_EQ(row.tray.toolTip(), APP_NAME);
    QElapsedTimer since;
    since.start();
    row.control->schedule_auto_start();
    ASSERT_TRUE(test::wait_until([&] { return row.control->listening(); }, 10000));
    // Listening must not start before AUTO_START_DELAY_MS; 50 ms of slack absorbs timer jitter.
    EXPECT_GE(since.elapsed(), AUTO_START_DELAY_MS - 50);
    EXPECT_TRUE(row.toggle->isChecked());
    EXPECT_EQ(row.worker_keys(), QStringList{"f9"});
    // The tooltip appends the display forms of the set keys in parentheses, so "f9" shows as "F9".
    EXPECT_EQ(row.tray.toolTip(), QString::fromUtf8(APP_NAME) + " (F9)");
}

TEST(HotkeyController, OneHookListenerPerSetSlotAndARealKeyAsksForACapture)
{
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    // Each set slot gets its own hook, in slot order. The tooltip joins the display names with ",
    // ".
    Row row({"print_screen", "", "f9", ""});
    row.switch_to(true);
    EXPECT_EQ(row.worker_keys(), (QStringList{"print_screen", "f9"}));
    EXPECT_EQ(row.tray.toolTip(), QString::fromUtf8(APP_NAME) + " (Druck, F9)");
    // Both hooks must be listening before any key is sent, or the press could arrive unheard.
    ASSERT_TRUE(row.hooks_listening(2));
    ASSERT_TRUE(test::press_keys({"F9"}));
    ASSERT_TRUE(test::wait_until([&] { return row.captures->count() == 1; }));
    // The second capture comes from this pair, and only Print in it belongs to a set slot.
    ASSERT_TRUE(test::press_keys({"a", "ctrl+Print"}));
    ASSERT_TRUE(test::wait_until([&] { return row.captures->count() == 2; }));
    row.switch_to(false);
    EXPECT_FALSE(row.control->listening());
    EXPECT_EQ(row.tray.toolTip(), APP_NAME);
}

TEST(HotkeyController, ClearingTheOnlySetSlotSwitchesListeningOff)
{
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    // Clearing slot 0, the only set slot, saves once and stops listening. With no slot set, the
    // switch goes off and is disabled.
    Row row({"print_screen", "", "", ""});
    row.switch_to(true);
    ASSERT_TRUE(row.control->listening());
    row.clear->click();
    EXPECT_EQ(row.hotkeys(), (QStringList{"", "", "", ""}));
    EXPECT_EQ(row.saves->count(), 1);
    EXPECT_FALSE(row.control->listening());
    EXPECT_FALSE(row.toggle->isChecked());
    EXPECT_FALSE(row.toggle->isEnabled());
    EXPECT_FALSE(row.clear->isEnabled());
    EXPECT_EQ(row.tray.toolTip(), APP_NAME);
}

// Records through the recorder "Ändern" opens, window-modal over the row's window while the test's loop
// runs on: the key pressed through the X server (none: "Abbrechen"), then the click on the button.
void record(Row& row, const char* key)
{
    row.change->click();
    EXPECT_TRUE(row.control->recording());
    HotkeyRecorderDialog* dialog = nullptr;
    // Keys are sent only once the recorder is the active modal widget, is visible and its recorder
    // thread is listening. Pressing earlier would go unrecorded.
    ASSERT_TRUE(test::wait_until(
        [&] {
            dialog = qobject_cast<HotkeyRecorderDialog*>(QApplication::activeModalWidget());
            return dialog && dialog->isVisible() && dialog->recorder_thread()->is_listening();
        },
        10000));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget(), &row.window);
    row.change->click(); // a second "Ändern" meanwhile opens no second recorder
    if (key) {
        ASSERT_TRUE(test::press_keys({key}));
        ASSERT_TRUE(test::wait_until([&] { return !dialog->get_recorded_key().isEmpty(); }, 10000));
        // primaryButton confirms the recorded key.
        QTest::mouseClick(dialog->findChild<QPushButton*>("primaryButton"), Qt::LeftButton);
    } else {
        // Cancel is found by its button text.
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == "Abbrechen")
                QTest::mouseClick(button, Qt::LeftButton);
    }
    // Recording ends asynchronously after the click; no modal dialog may be left open.
    ASSERT_TRUE(test::wait_until([&] { return !row.control->recording(); }));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// An empty row records "F9" from the X server. The slot stores the lower-case name, saves once and
// switches listening on with one hook.
TEST(HotkeyController, RecordingAKeyStoresItAndStartsListening)
{
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    Row row({"", "", "", ""});
    test::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(record(row, "F9"));
    EXPECT_EQ(row.hotkeys().value(0), "f9");
    EXPECT_EQ(row.field->text(), "f9");
    EXPECT_EQ(row.saves->count(), 1);
    EXPECT_TRUE(row.toggle->isChecked());
    EXPECT_EQ(row.worker_keys(), QStringList{"f9"});
    EXPECT_TRUE(log.text().contains("INFO - Hotkey gesetzt auf: f9"));
}

// Cancelling restores the listening state from before the recorder opened. When listening was on,
// it comes back with fresh listeners; when it was off, it stays off. Nothing is saved either way.
TEST(HotkeyController, CancellingTheRecorderRestoresListeningAsItWas)
{
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    Row row({"print_screen", "f9", "", ""});
    row.switch_to(true);
    // Watched by a guard, not by address: a fresh listener may well get the old one's address.
    const QPointer<QThread> first = row.control->hotkey_workers().front().get();
    ASSERT_NO_FATAL_FAILURE(record(row, nullptr));
    EXPECT_EQ(row.worker_keys(), (QStringList{"print_screen", "f9"}));
    EXPECT_TRUE(test::wait_until([&] { return first.isNull(); }, 10000)); // fresh listeners
    row.switch_to(false);
    ASSERT_NO_FATAL_FAILURE(record(row, nullptr));
    EXPECT_FALSE(row.control->listening());
    EXPECT_FALSE(row.toggle->isChecked());
    EXPECT_EQ(row.saves->count(), 0);
}

TEST(HotkeyController, ListenerErrorsAreShownInTheHotkeyBox)
{
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    // "f13" starts a hook that reports an error. MessageBoxes records each box as "title|text".
    Row row({"f13", "", "", ""});
    test::LogCapture log;
    test::MessageBoxes boxes;
    row.switch_to(true);
    ASSERT_TRUE(test::wait_until([&] { return !boxes.seen.isEmpty(); }, 10000));
    EXPECT_EQ(boxes.seen, QStringList{QString::fromUtf8("Tastenkürzel|Ungültiger Hotkey: f13")});
    EXPECT_TRUE(log.text().contains("ERROR - Hotkey-Fehler: Ungültiger Hotkey: f13"));
    // The failed listener stays in the list until listening is switched off.
    EXPECT_TRUE(row.control->listening());
    EXPECT_TRUE(row.toggle->isChecked());
}

// A Wayland session: the system owns the keys.
struct WaylandSession {
    // The environment variable is set before the bus starts. The private bus holds no portal
    // unless a test starts one.
    test::ScopedEnv session_type{"XDG_SESSION_TYPE", QStringLiteral("wayland")};
    test::PrivateBus bus;
};

// Under Wayland a single PortalShortcuts worker serves every set slot. Its table maps the slot id
// to its description and key, and empty slots are left out.
TEST(HotkeyController, UnderWaylandThePortalSessionTakesScreenshotsAndFollowsTheSystemsKeys)
{
    WaylandSession wayland;
    test::ShortcutsPortalDouble portal({"--describe", "capture-0=Druck"});
    ASSERT_TRUE(portal.ok());
    Row row({"print_screen", "", "f9", ""});
    test::LogCapture log;
    row.switch_to(true);
    ASSERT_EQ(row.control->hotkey_workers().size(), 1u);
    auto* session = qobject_cast<PortalShortcuts*>(row.control->hotkey_workers().front().get());
    ASSERT_NE(session, nullptr);
    const PortalShortcuts::Table expected{{"capture-0", {"Bildschirmfoto aufnehmen", "print_screen"}},
                                          {"capture-2", {"Bildschirmfoto aufnehmen (3)", "f9"}}};
    EXPECT_EQ(session->shortcuts(), expected);
    EXPECT_EQ(row.tray.toolTip(), QString::fromUtf8(APP_NAME) + " (Druck, F9)");
    ASSERT_TRUE(test::wait_until([&] { return !portal.calls_of("BindShortcuts").isEmpty(); }, 10000));
    ASSERT_TRUE(test::wait_until([&] { return log.text().contains("Tastenkuerzel im System"); }, 10000));

    // The portal double activates capture-2, which reaches the controller as one capture request.
    ASSERT_TRUE(portal.control("Activate", {QStringLiteral("capture-2")}));
    ASSERT_TRUE(test::wait_until([&] { return row.captures->count() == 1; }));

    // The user changes slot 2 in the system settings; an id without a slot number is ignored.
    ASSERT_TRUE(portal.control("Change", {QStringLiteral("capture-2"), QStringLiteral("Strg+F10")}));
    // The system's description "Strg+F10" is stored as "ctrl+f10". It counts as one save, and the
    // log uses the one-based slot number 3.
    ASSERT_TRUE(test::wait_until([&] { return row.hotkeys().value(2) == "ctrl+f10"; }));
    EXPECT_EQ(row.saves->count(), 1);
    EXPECT_TRUE(
        log.text().contains(QString::fromUtf8("INFO - Tastenkürzel 3 im System geändert: f9 -> ctrl+f10")));
    EXPECT_EQ(row.tray.toolTip(), QString::fromUtf8(APP_NAME) + " (Druck, Strg+F10)");
    EXPECT_EQ(row.control->hotkey_workers().front().get(), session); // not restarted

    // "capture" has no number, and "capture-9" lies beyond the four slots, so both are ignored.
    // Only capture-1 takes "f5".
    row.control->take_over_keys({{"capture", "k"}, {"capture-9", "k"}, {"capture-1", "f5"}});
    EXPECT_EQ(row.hotkeys(), (QStringList{"print_screen", "f5", "ctrl+f10", ""}));
    row.control->take_over_keys({{"capture-1", ""}});
    // An emptied key is logged as "-".
    EXPECT_TRUE(log.text().contains(QString::fromUtf8("Tastenkürzel 2 im System geändert: f5 -> -")));

    row.switch_to(false);
    // Switching off closes the portal session exactly once.
    EXPECT_EQ(portal.calls_of("Close").size(), 1);
}

// With Wayland set but no portal on the private bus, the controller falls back to the keyboard
// hook and warns.
TEST(HotkeyController, UnderWaylandWithoutThePortalTheHookIsUsed)
{
    WaylandSession wayland;
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    Row row({"print_screen", "", "", ""});
    test::LogCapture log;
    row.switch_to(true);
    EXPECT_EQ(row.worker_keys(), QStringList{"print_screen"});
    EXPECT_TRUE(log.text().contains(QString::fromUtf8(
        "WARNING - Kein GlobalShortcuts-Portal, Tastenkürzel wirken unter Wayland nur in X11-Programmen")));
}

// Under Wayland without KDE, a local change cannot reach the system. The box explains this, but
// the slot still changes locally.
TEST(HotkeyController, UnderWaylandWithoutKdeEveryChangeIsExplained)
{
    WaylandSession wayland;
    Row row({"print_screen", "", "", ""});
    const QString box =
        QString::fromUtf8("Tastenkürzel|Unter Wayland verwaltet das System die Tasten. Änderungen "
                          "dort übernimmt Lumora automatisch.");
    test::MessageBoxes boxes;
    row.clear->click();
    ASSERT_TRUE(test::wait_until([&] { return !boxes.seen.isEmpty(); }));
    EXPECT_EQ(boxes.seen, QStringList{box});
    EXPECT_EQ(row.hotkeys().value(0), ""); // kept locally
    // No change, no box.
    row.control->push_hotkeys_to_system(row.hotkeys());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// On KDE under Wayland, push_hotkeys_to_system compares the keys with the list it is given. It
// writes each changed slot to kglobalaccel.
TEST(HotkeyController, UnderWaylandOnKdeChangedSlotsAreSetInKglobalaccel)
{
    test::ScopedEnv session_type("XDG_SESSION_TYPE", QStringLiteral("wayland"));
    test::KdeSession kde;
    ASSERT_TRUE(kde.ok());
    // The shortcuts as KDE's portal registered them when they were bound.
    ASSERT_TRUE(kde.register_action("capture-0", {Qt::Key_Print}));
    ASSERT_TRUE(kde.register_action("capture-1", {}));
    Row row({"print_screen", "", "", ""});
    test::LogCapture log;
    row.clear->click();
    // The clear click alone already emptied capture-0 in kglobalaccel.
    EXPECT_EQ(kglobalaccel::read_key("capture-0"), QString());
    const QStringList before = row.hotkeys();
    QStringList keys = before;
    keys[0] = "ctrl+shift+s";
    keys[1] = QString::fromUtf8("ß"); // no Qt code: KDE cannot take it
    row.control->set_keys(keys);
    row.control->push_hotkeys_to_system(before);
    EXPECT_EQ(kglobalaccel::read_key("capture-0"), QStringLiteral("ctrl+shift+s"));
    // capture-1 stays empty in KDE because "ß" could not be set. Only a warning is logged; no box
    // appears.
    EXPECT_EQ(kglobalaccel::read_key("capture-1"), QString());
    EXPECT_TRUE(
        log.text().contains(QString::fromUtf8("WARNING - Tastenkürzel 2 nicht im System gesetzt: ß")));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(row.hotkeys().value(1), QString::fromUtf8("ß")); // the slot keeps its value
}

TEST(HotkeyController, OnX11NothingIsHandedToTheSystem)
{
    test::ScopedEnv session_type("XDG_SESSION_TYPE", QStringLiteral("x11"));
    // std::nullopt unsets WAYLAND_DISPLAY, so the session reads as plain X11.
    test::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    test::PrivateBus bus;
    Row row({"print_screen", "", "", ""});
    row.clear->click();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
