// The hotkey recorder dialog on the session's X server: key events through QTest, and real keys through
// XTEST that reach both the dialog and its keyboard hook.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "hotkeys/hotkey_worker.h"
#include "hotkeys/recorder_dialog.h"
#include "hotkeys_support.h"
#include "support/desktop.h"

using namespace lumora;

namespace {

// Looked up by object name, so this is nullptr if the dialog has no child with that name.
QLabel* key_display(HotkeyRecorderDialog& dialog)
{
    return dialog.findChild<QLabel*>(QStringLiteral("keyDisplay"));
}

QPushButton* primary(HotkeyRecorderDialog& dialog)
{
    return dialog.findChild<QPushButton*>(QStringLiteral("primaryButton"));
}

// The instruction is the first label that is not the key display. This gives nullptr if there is
// no such label.
QLabel* instruction(HotkeyRecorderDialog& dialog)
{
    for (QLabel* label : dialog.findChildren<QLabel*>())
        if (label != key_display(dialog))
            return label;
    return nullptr;
}

// Matches the button text exactly. The first match wins, and this gives nullptr if no button has
// that text.
QPushButton* button(HotkeyRecorderDialog& dialog, const QString& text)
{
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Shows the dialog and waits until it has the keyboard focus.
bool show_active(HotkeyRecorderDialog& dialog)
{
    dialog.show();
    dialog.activateWindow();
    // Key clicks only reach an active window, so this waits up to ten seconds and returns whether
    // activation happened.
    return QTest::qWaitForWindowActive(&dialog, 10000);
}

// Default mode gives a fixed 300x150 modal window with an empty display and a primary button
// disabled until a key is recorded. The recorder thread already exists after construction.
TEST(HotkeyRecorderDialog, SingleKeyModeLayout)
{
    HotkeyRecorderDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Hotkey");
    EXPECT_EQ(dialog.size(), QSize(300, 150));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_TRUE(dialog.isModal());
    ASSERT_NE(instruction(dialog), nullptr);
    EXPECT_EQ(instruction(dialog)->text(), QString::fromUtf8("Taste drücken …"));
    ASSERT_NE(key_display(dialog), nullptr);
    EXPECT_EQ(key_display(dialog)->text(), "");
    EXPECT_GE(key_display(dialog)->minimumHeight(), 50);
    ASSERT_NE(primary(dialog), nullptr);
    EXPECT_EQ(primary(dialog)->text(), QString::fromUtf8("Übernehmen"));
    EXPECT_FALSE(primary(dialog)->isEnabled());
    EXPECT_NE(button(dialog, "Abbrechen"), nullptr);
    EXPECT_NE(dialog.recorder_thread(), nullptr);
    EXPECT_EQ(dialog.get_recorded_key(), "");
}

// key_name lower-cases letters whatever their text, maps Enter and Return both to enter, and names
// F1 to F24 but not F25. Arrows, Shift and Escape get an empty name. For Key_unknown the text
// decides: ß is kept and ab gives nothing.
TEST(HotkeyRecorderDialog, KeyNamesOfKeyEvents)
{
    const struct {
        int key;
        const char* text;
        const char* name;
    } cases[] = {
        {Qt::Key_Print, "", "print_screen"},
        {Qt::Key_Enter, "\r", "enter"},
        {Qt::Key_Return, "\r", "enter"},
        {Qt::Key_Space, " ", "space"},
        {Qt::Key_F24, "", "f24"},
        {Qt::Key_F1, "", "f1"},
        {Qt::Key_A, "A", "a"},
        {Qt::Key_S, "s", "s"},
        {Qt::Key_Left, "", ""},
        {Qt::Key_Shift, "", ""},
        {Qt::Key_Escape, "\x1b", ""},
        {Qt::Key_F25, "", ""},
        {Qt::Key_unknown, "ab", ""},
        {Qt::Key_unknown, "\xc3\x9f", "ß"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HotkeyRecorderDialog::key_name(c.key, QString::fromUtf8(c.text)), QString::fromUtf8(c.name))
            << c.key;
}

TEST(HotkeyRecorderDialog, SingleKeyModeRecordsTheLastNamedKey)
{
    HotkeyRecorderDialog dialog;
    ASSERT_TRUE(show_active(dialog));
    QTest::keyClick(&dialog, Qt::Key_F24);
    EXPECT_EQ(dialog.get_recorded_key(), "f24");
    // The display shows the key in upper case while the stored name stays lower case.
    EXPECT_EQ(key_display(dialog)->text(), "F24");
    EXPECT_TRUE(key_display(dialog)->property("recorded").toBool());
    EXPECT_EQ(instruction(dialog)->text(), "Erkannt");
    EXPECT_TRUE(primary(dialog)->isEnabled());
    // Shift names no key; the A after it replaces the earlier recording.
    QTest::keyClick(&dialog, Qt::Key_Shift);
    QTest::keyClick(&dialog, Qt::Key_A, Qt::ShiftModifier);
    EXPECT_EQ(dialog.get_recorded_key(), "a");
    // Return is recorded, not taken as the default button.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.get_recorded_key(), "enter");
    // Accepting ends the recorder thread, so recorder_thread() is null afterwards.
    QTest::mouseClick(primary(dialog), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.recorder_thread(), nullptr);
}

TEST(HotkeyRecorderDialog, EscapeCancelsInSingleKeyMode)
{
    HotkeyRecorderDialog dialog;
    ASSERT_TRUE(show_active(dialog));
    // In single-key mode Escape closes the dialog as rejected and records nothing.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.get_recorded_key(), "");
}

// Combination mode has no recorder thread. A lone modifier records nothing. Ctrl+Shift+S is stored
// in Qt's portable form while the display uses native text. Escape and Return are recorded as keys
// and do not close the dialog.
TEST(HotkeyRecorderDialog, CombinationModeRecordsQtCombinationsOnly)
{
    HotkeyRecorderDialog dialog(nullptr, true);
    EXPECT_EQ(dialog.recorder_thread(), nullptr);
    EXPECT_EQ(instruction(dialog)->text(), QString::fromUtf8("Tastenkombination drücken …"));
    ASSERT_TRUE(show_active(dialog));
    QTest::keyClick(&dialog, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_EQ(dialog.get_recorded_key(), "");
    EXPECT_FALSE(primary(dialog)->isEnabled());
    QTest::keyClick(&dialog, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(dialog.get_recorded_key(), "Ctrl+Shift+S");
    EXPECT_EQ(key_display(dialog)->text(),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S).toString(QKeySequence::NativeText));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.get_recorded_key(), "Esc");
    // The keypad modifier is dropped, so keypad Return is stored as plain Return.
    QTest::keyClick(&dialog, Qt::Key_Return, Qt::KeypadModifier);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.get_recorded_key(), "Return");
    QTest::mouseClick(button(dialog, "Abbrechen"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(HotkeyRecorderDialog, RealKeysReachTheDialogThroughItsHookAndItsKeyEvents)
{
    HotkeyRecorderDialog dialog;
    // The hook must be listening before F7 is sent through XTEST, or the key is lost.
    ASSERT_TRUE(test::wait_until([&] { return dialog.recorder_thread()->is_listening(); }, 10000));
    // Not shown yet, so no key event reaches it: only the hook can record this key.
    ASSERT_TRUE(test::press_keys({"F7"}));
    ASSERT_TRUE(test::wait_until([&] { return dialog.get_recorded_key() == "f7"; }, 10000));
    EXPECT_TRUE(primary(dialog)->isEnabled());
    // The hook records one key only; now the dialog's own key events take over.
    ASSERT_TRUE(show_active(dialog));
    // This key comes through the dialog's key events, which record k alone because Shift names no
    // key.
    ASSERT_TRUE(test::press_keys({"shift+k"}));
    ASSERT_TRUE(test::wait_until([&] { return dialog.get_recorded_key() == "k"; }));
    QTest::mouseClick(primary(dialog), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.get_recorded_key(), "k");
}

// The global listeners hear single keys only: a combination pressed through the X server is refused with
// a word, not stored without its modifiers; a single key afterwards is shown as people write it.
TEST(HotkeyRecorderDialog, SingleKeyModeRefusesCombinations)
{
    HotkeyRecorderDialog dialog;
    ASSERT_TRUE(show_active(dialog));
    // The cases alternate so each single key follows a refusal. Each refusal must clear the key
    // recorded just before it and disable the primary button. Single keys are shown with their
    // German labels.
    ASSERT_TRUE(test::wait_until([&] { return dialog.recorder_thread()->is_listening(); }, 10000));
    const struct {
        const char* keys;
        QString recorded;
        QString shown;
        QString instruction;
    } cases[] = {
        {"ctrl+shift+F9", "", "", "Nur einzelne Tasten"}, {"F9", "f9", "F9", "Erkannt"},
        {"alt+Print", "", "", "Nur einzelne Tasten"},     {"Print", "print_screen", "Druck", "Erkannt"},
        {"shift+F3", "", "", "Nur einzelne Tasten"},      {"Page_Up", "page_up", "Bild auf", "Erkannt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_TRUE(test::press_keys({c.keys}));
        EXPECT_TRUE(test::wait_until([&] { return instruction(dialog)->text() == c.instruction; }, 10000));
        QTest::qWait(100); // a late report of the hook must not undo the answer
        EXPECT_EQ(dialog.get_recorded_key(), c.recorded);
        EXPECT_EQ(key_display(dialog)->text(), c.shown);
        EXPECT_EQ(primary(dialog)->isEnabled(), !c.recorded.isEmpty());
    }
}

// Cancelling ends the thread within the close. QPointer turns null once the thread object is
// deleted, and an F8 pressed afterwards leaves the recording empty.
TEST(HotkeyRecorderDialog, AKeyPressedAfterCancellingIsRecordedNowhere)
{
    HotkeyRecorderDialog dialog;
    ASSERT_TRUE(show_active(dialog));
    ASSERT_TRUE(test::wait_until([&] { return dialog.recorder_thread()->is_listening(); }, 10000));
    QPointer<KeyRecorderThread> thread = dialog.recorder_thread();
    QTest::mouseClick(button(dialog, "Abbrechen"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.recorder_thread(), nullptr);
    EXPECT_TRUE(thread.isNull()); // it ended within the close, without a further key press
    ASSERT_TRUE(test::press_keys({"F8"}));
    QApplication::processEvents();
    EXPECT_EQ(dialog.get_recorded_key(), "");
}

TEST(HotkeyRecorderDialog, AFailingHookShowsAWarning)
{
    // Without DISPLAY the hook cannot start. The box is expected to be reported as title|text, the
    // instruction says no key was recognised, and nothing can be accepted.
    test::ScopedEnv no_display("DISPLAY", std::nullopt);
    test::MessageBoxes boxes;
    HotkeyRecorderDialog dialog;
    ASSERT_TRUE(test::wait_until([&] { return !boxes.seen.isEmpty(); }, 10000));
    EXPECT_EQ(boxes.seen, QStringList{"Hotkey|Die Taste konnte nicht aufgenommen werden."});
    EXPECT_EQ(instruction(dialog)->text(), "Keine Taste erkannt");
    EXPECT_FALSE(primary(dialog)->isEnabled());
}

} // namespace
