/*
 * Tests AdvancedSettingsDialog the way a user drives it: QTest key and mouse events, and in
 * several tests real pointer and key events sent through the X server with xdotool. The fixture
 * builds the dialog from a Preferences value, the default editor keymap and an optional upload
 * answer in JSON. It injects a recorder callback that logs the mode asked for and answers at once
 * with a preset key. Tests find controls by text, object name or creation order and change them.
 * They then read the SettingsChoice from get_settings, the status label, message boxes caught or
 * scripted by test helpers, and files under a fresh home; one test outside the fixture grabs the
 * screen to check a themed drop-down.
 */
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

#include "app/settings_dialog.h"
#include "app/theme.h"
#include "core/palette.h"
#include "core/utils_env.h"
#include "editor/keymap.h"
#include "hotkeys/hotkey_worker.h"
#include "hotkeys/recorder_dialog.h"
#include "platform/platform.h"
#include "settings_dialog_support.h"
#include "support/desktop.h"
#include "support/process.h"
#include "support/test_env.h"

using namespace lumora;
using test::find_by_text;

namespace {

// Builds an upload answer: a chosen domain, three domains to pick from, the retention in days and
// its bounds 1 to 365. The "premium" key is left out entirely when premium is false; such an
// answer shows no direct-link check box in UploadSectionByAnswer, while the default one does.
nlohmann::ordered_json answer(int days = 30, bool premium = true)
{
    nlohmann::ordered_json a;
    a["domain"] = "vistrel.example";
    a["domains"] = {"vistrel.example", "pics.example", "img.example"};
    a["retention_days"] = days;
    a["retention_min"] = 1;
    a["retention_max"] = 365;
    if (premium)
        a["premium"] = true;
    return a;
}

// Preferences with known values, several of them not the defaults, so a toggled control shows as a
// changed result. The temp folder takes files, so saving with local copies raises no warning; mode
// and last_link have no control and must come back unchanged.
Preferences input()
{
    Preferences s;
    s.delay = 2;
    s.source = "KWin";
    s.live = false;
    s.notify = true;
    s.tray = true;
    s.auto_update = false;
    s.sync = true;
    s.save_locally = false;
    s.update_channel = "stable";
    s.folder = QDir::tempPath();
    s.pattern = "<yyyy>.png";
    s.direct_link = false;
    // Four slots; the three hotkey rows edit slots 1 to 3 and slot 0 passes through, as the
    // expected {"Print", "F9", "", ""} in EveryControlLandsInTheResult shows.
    s.hotkeys = QStringList{"Print", "", "F8", ""};
    s.mode = "Vollbild";
    s.last_link = "http://127.0.0.1/i/a.png";
    return s;
}

// Each test gets a fresh home directory and a dolphin program placed on PATH, so file-manager and
// autostart files land in a throwaway place and the Dolphin section is shown.
class SettingsDialog : public ::testing::Test {
protected:
    // Passes a recorder callback instead of the real recorder dialog: a click on "Festlegen"
    // pushes the combination flag onto recorded_modes_ and calls done synchronously, with
    // next_combination_ for editor shortcuts or next_hotkey_ for capture slots, so no window opens
    // and the field changes before the click returns.
    std::unique_ptr<AdvancedSettingsDialog> open(const Preferences& settings,
                                                 const std::optional<nlohmann::ordered_json>& upload)
    {
        return show(std::make_unique<AdvancedSettingsDialog>(
            nullptr, settings, keymap::defaults(), upload,
            [this](QWidget*, bool combination, std::function<void(const QString&)> done) {
                recorded_modes_.push_back(combination);
                done(combination ? next_combination_ : next_hotkey_);
            }));
    }
    // Waits until the window is exposed, since visibility checks and mapToGlobal positions need a
    // mapped window; EXPECT rather than ASSERT because gtest's ASSERT only works in functions
    // returning void.
    static std::unique_ptr<AdvancedSettingsDialog> show(std::unique_ptr<AdvancedSettingsDialog> dialog)
    {
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog;
    }
    // Row indexes keymap::ACTIONS; row 1 is the pen and row 2 the text tool in the tests below.
    static QLineEdit* editor_field(AdvancedSettingsDialog& dialog, int row)
    {
        // Key fields in order: the three hotkey slots, then one per action.
        return dialog.findChildren<QLineEdit*>("hotkeyDisplay").at(3 + row);
    }

    test::FreshHome home_;
    test::DolphinOnPath dolphin_;
    // Keys the callback answers with; a test sets them before a recording to steer it, as
    // ConflictIsShownAndBlocksSaving does with "V".
    QString next_hotkey_ = "F9";
    QString next_combination_ = "Ctrl+K";
    // One entry per recording in call order: false for a capture slot, true for an editor
    // shortcut.
    std::vector<bool> recorded_modes_;
};

TEST_F(SettingsDialog, WindowFrame)
{
    auto dialog = open(input(), answer());
    EXPECT_EQ(dialog->windowTitle(), "Einstellungen");
    EXPECT_TRUE(dialog->isModal());
    EXPECT_GE(dialog->minimumWidth(), 400);
    EXPECT_GE(dialog->minimumHeight(), 450);
    auto* scroll = dialog->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(find_by_text<QPushButton>(dialog.get(), "Speichern")->objectName(), "primaryButton");
    // The upload answer and the dolphin on PATH make all seven sections appear, in the order the
    // dialog builds them.
    QStringList sections;
    for (QLabel* label : dialog->findChildren<QLabel*>("section"))
        sections << label->text();
    EXPECT_EQ(sections, QStringList({"Uploads", "Weitere Hotkeys", "Aufnahme", "Tastenkürzel beim Bearbeiten",
                                     "Lokal speichern", "Programm", "Dateimanager: Dolphin (KDE)"}));
}

// The file-manager section only where Dolphin is installed, or where an entry of ours is there to remove.
TEST_F(SettingsDialog, FileManagerSectionOnlyWithDolphinOrAnEntryToRemove)
{
    // A new dialog per call, so each check sees the state after the step before it.
    const auto sections = [&] {
        auto dialog = open(input(), std::nullopt);
        QStringList titles;
        for (QLabel* label : dialog->findChildren<QLabel*>("section"))
            titles << label->text();
        return titles;
    };
    const QString section = "Dateimanager: Dolphin (KDE)";
    EXPECT_TRUE(sections().contains(section));
    // Without the fixture's dolphin there is no Dolphin unless the machine has its own; then the
    // absent case cannot be reached and the test is skipped.
    ASSERT_TRUE(QFile::remove(dolphin_.folder() + "/dolphin"));
    if (!find_program("dolphin").isEmpty())
        GTEST_SKIP() << "Dolphin is installed on this machine";
    EXPECT_FALSE(sections().contains(section));
    // With no Dolphin, an installed entry alone brings the section back so it can be removed;
    // after uninstalling it is gone again.
    ASSERT_TRUE(platform::FileManagerIntegration::install().ok);
    EXPECT_TRUE(sections().contains(section));
    ASSERT_TRUE(platform::FileManagerIntegration::uninstall().ok);
    EXPECT_FALSE(sections().contains(section));
}

// Every control driven by key and mouse events; its value lands in get_settings.
TEST_F(SettingsDialog, EveryControlLandsInTheResult)
{
    auto dialog = open(input(), answer(30));
    // Combo boxes come in creation order, the domain first; Down moves from vistrel.example to
    // pics.example.
    auto* domain = dialog->findChildren<QComboBox*>().at(0);
    EXPECT_EQ(domain->currentText(), "vistrel.example");
    domain->setFocus();
    QTest::keyClick(domain, Qt::Key_Down);
    auto* slider = dialog->findChild<QSlider*>();
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_PageUp); // +7
    QTest::keyClick(slider, Qt::Key_Right);  // +1
    // The slider started at 30 days: 30 + 7 + 1 = 38.
    EXPECT_TRUE(find_by_text<QLabel>(dialog.get(), "38 Tage"));
    EXPECT_TRUE(find_by_text<QLabel>(dialog.get(), "Mit deinem Konto bis zu 365 Tage."));
    // The default answer has premium set, so the box exists; the click turns direct_link from
    // false to true.
    test::click_check_box(find_by_text<QCheckBox>(dialog.get(), "Direktlink zum Bild (/p/) statt Bildseite"));

    // Hotkey slots: record slot 2 (F9), clear slot 3 (F8 before).
    auto festlegen = dialog->findChildren<QPushButton*>();
    // Both lists follow creation order: three capture slots, then one per keymap action, so index
    // 3 + n belongs to action n.
    std::vector<QPushButton*> record_buttons, clear_buttons;
    for (QPushButton* b : festlegen) {
        if (b->text() == "Festlegen")
            record_buttons.push_back(b);
        if (b->objectName() == "clearButton")
            clear_buttons.push_back(b);
    }
    ASSERT_EQ(record_buttons.size(), 3u + keymap::ACTIONS.size());
    // Button 0 is slot 1, filled with next_hotkey_ "F9" in single-key mode; clear button 1 empties
    // slot 2, which held F8.
    QTest::mouseClick(record_buttons[0], Qt::LeftButton);
    QTest::mouseClick(clear_buttons[1], Qt::LeftButton);

    auto* delay = dialog->findChild<QSpinBox*>();
    delay->setFocus();
    // Raises the delay from 2 to 3.
    QTest::keyClick(delay, Qt::Key_Up);
    // With the upload section the order is domain, capture tool, region, wheel modifier, drag
    // modifier, update channel; without it each index drops by one, as in
    // ConflictIsShownAndBlocksSaving.
    auto combos = dialog->findChildren<QComboBox*>();
    QComboBox* tool = combos.at(1);
    QComboBox* region = combos.at(2);
    tool->setFocus();
    QTest::keyClick(tool, Qt::Key_Down); // KWin -> Portal
    region->setFocus();
    // Down on the region combo turns live from false to true in the result.
    QTest::keyClick(region, Qt::Key_Down);

    // Editor: "Stift" recorded as Ctrl+K, "Text" cleared, drag modifier one further.
    QTest::mouseClick(record_buttons[3 + 1], Qt::LeftButton);
    // Index 3 + 1 is action row 1, the pen, just recorded in combination mode as "Ctrl+K"; index 3
    // + 2 is row 2, the text tool, emptied here.
    QTest::mouseClick(clear_buttons[3 + 2], Qt::LeftButton);
    EXPECT_EQ(editor_field(*dialog, 1)->text(), QKeySequence("Ctrl+K").toString(QKeySequence::NativeText));
    EXPECT_EQ(editor_field(*dialog, 2)->text(), "");
    QComboBox* drag = combos.at(4);
    drag->setFocus();
    QTest::keyClick(drag, Qt::Key_Down); // alt -> meta

    test::click_check_box(find_by_text<QCheckBox>(dialog.get(), "Kopie auf diesem Rechner ablegen"));
    // The pattern field is the last line edit created.
    auto* pattern = dialog->findChildren<QLineEdit*>().last();
    EXPECT_EQ(pattern->placeholderText(), "Dateiname, z. B. <yyyy>-<MM>-<dd>_<hh><mm><ss>.png");
    pattern->setFocus();
    pattern->selectAll();
    // selectAll first, so the typed text replaces "<yyyy>.png" instead of being inserted into it.
    QTest::keyClicks(pattern, "shot_<hh>.png");
    // Each click flips a box: notify and tray from true to false, autostart from off in the fresh
    // home to on, auto_update from false to true, sync from true to false.
    for (const char* box :
         {"Benachrichtigungen", "Beim Schließen im Tray weiterlaufen", "Mit dem System starten",
          "Updates automatisch installieren", "Tasten und Werkzeug-Werte mit dem Konto abgleichen"})
        test::click_check_box(find_by_text<QCheckBox>(dialog.get(), box));
    QComboBox* channel = combos.at(5);
    channel->setFocus();
    // Moves the channel from "stable" to "ptb".
    QTest::keyClick(channel, Qt::Key_Down);

    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    QTest::mouseClick(find_by_text<QPushButton>(dialog.get(), "Speichern"), Qt::LeftButton);
    // Nothing conflicts and the temp folder takes files, so one click accepts at once.
    ASSERT_EQ(accepted.count(), 1);
    // One single-key recording for the slot, then one combination recording for the pen, in click
    // order.
    EXPECT_EQ(recorded_modes_, (std::vector<bool>{false, true}));

    const SettingsChoice r = dialog->get_settings();
    EXPECT_EQ(r.prefs.delay, 3);
    EXPECT_EQ(r.prefs.source, "Portal");
    EXPECT_EQ(r.prefs.live, true);
    EXPECT_EQ(r.prefs.notify, false);
    EXPECT_EQ(r.prefs.tray, false);
    EXPECT_EQ(r.autostart, true);
    EXPECT_EQ(r.prefs.auto_update, true);
    EXPECT_EQ(r.prefs.update_channel, "ptb");
    EXPECT_EQ(r.prefs.sync, false);
    EXPECT_EQ(r.prefs.save_locally, true);
    EXPECT_EQ(r.prefs.folder, QDir::tempPath());
    EXPECT_EQ(r.prefs.pattern, "shot_<hh>.png");
    EXPECT_EQ(r.prefs.hotkeys, QStringList({"Print", "F9", "", ""}));
    ASSERT_TRUE(r.upload);
    // The second domain, with the 38 days set on the slider.
    EXPECT_EQ(*r.upload, (UploadChoice{"pics.example", 38}));
    EXPECT_EQ(r.prefs.direct_link, true);
    // What the dialog does not show passes through.
    EXPECT_EQ(r.prefs.mode, "Vollbild");
    EXPECT_EQ(r.prefs.last_link, "http://127.0.0.1/i/a.png");
    // Expected keys: the defaults plus the three editor changes made above.
    keymap::Values keys = keymap::defaults();
    keys.set("tool_pen", "Ctrl+K");
    keys.set("tool_text", "");
    keys.set("drag_modifier", "meta");
    EXPECT_EQ(r.editor_keys, keys);
    // The dialog itself wrote nothing.
    EXPECT_FALSE(QFileInfo::exists(home_.path(".config/autostart/lumora-desktop.desktop")));
}

TEST_F(SettingsDialog, ConflictIsShownAndBlocksSaving)
{
    auto dialog = open(input(), std::nullopt);
    // The label exists from the start, hidden, and already carries the "error" state property.
    auto* status = dialog->findChild<QLabel*>("status");
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->isVisible());
    EXPECT_EQ(status->property("state"), "error");

    next_combination_ = "V"; // already "Werkzeug Verschieben"
    // record_editor_key runs the fixture callback in combination mode, so the pen gets "V" and the
    // label lists every clash from keymap::conflicts joined by "; ".
    dialog->record_editor_key("tool_pen");
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->text(), "Doppelt belegt: " + keymap::conflicts(dialog->editor_keys()).join("; "));
    EXPECT_TRUE(status->text().contains("Werkzeug Verschieben"));

    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    {
        // The catcher collects message boxes opened while it lives; the wait gives the warning
        // time to appear before its fields are read.
        test::MessageBoxCatcher boxes;
        QTest::mouseClick(find_by_text<QPushButton>(dialog.get(), "Speichern"), Qt::LeftButton);
        ASSERT_TRUE(test::wait_until([&] { return !boxes.boxes.empty(); }));
        EXPECT_EQ(boxes.boxes[0].title, "Tastenkürzel");
        EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
        EXPECT_EQ(boxes.boxes[0].text, "Bitte zuerst doppelte Belegungen auflösen:\n" +
                                           keymap::conflicts(dialog->editor_keys()).join('\n'));
    }
    // The warning kept the dialog open, with no accepted signal.
    EXPECT_EQ(accepted.count(), 0);
    EXPECT_TRUE(dialog->isVisible());

    // The same modifier for wheel and drag is a conflict too; the defaults clear everything.
    dialog->set_editor_key("tool_pen", "S");
    // Re-keying the pen to "S" ends the clash and hides the label.
    EXPECT_FALSE(status->isVisible());
    auto combos = dialog->findChildren<QComboBox*>();
    // Index 2 is the wheel modifier here, as no upload section is shown; alt equals the drag
    // modifier's default, which counts as a clash.
    combos.at(2)->setCurrentIndex(combos.at(2)->findData("alt")); // wheel = drag = alt
    EXPECT_TRUE(status->isVisible());
    // Emptying undo adds one more change; "Standard wiederherstellen" then puts back all default
    // keys and modifiers, so the label is hidden and its text empty.
    dialog->set_editor_key("undo", "");
    QTest::mouseClick(find_by_text<QPushButton>(dialog.get(), "Standard wiederherstellen"), Qt::LeftButton);
    EXPECT_FALSE(status->isVisible());
    EXPECT_EQ(status->text(), "");
    EXPECT_EQ(dialog->editor_keys(), keymap::defaults());
    QTest::mouseClick(find_by_text<QPushButton>(dialog.get(), "Speichern"), Qt::LeftButton);
    EXPECT_EQ(accepted.count(), 1);
}

TEST_F(SettingsDialog, UploadSectionByAnswer)
{
    {
        auto dialog = open(input(), std::nullopt); // not signed in
        EXPECT_FALSE(find_by_text<QLabel>(dialog.get(), "Uploads"));
        EXPECT_FALSE(dialog->get_settings().upload);
    }
    {
        // An "error" key shows the section with the message after "Nicht geladen: ", but no
        // slider, no direct-link box and no upload choice in the result.
        nlohmann::ordered_json failed{{"error", "Die Anmeldung ist abgelaufen."}};
        auto dialog = open(input(), failed);
        EXPECT_TRUE(find_by_text<QLabel>(dialog.get(), "Uploads"));
        EXPECT_TRUE(find_by_text<QLabel>(dialog.get(), "Nicht geladen: Die Anmeldung ist abgelaufen."));
        EXPECT_FALSE(dialog->findChild<QSlider*>());
        EXPECT_FALSE(dialog->get_settings().upload);
        EXPECT_FALSE(find_by_text<QCheckBox>(dialog.get(), "Direktlink zum Bild (/p/) statt Bildseite"));
    }
    {
        // 400 is above retention_max, so the slider is clamped to 365 and the label reads "365
        // Tage"; without premium the direct-link box is not built.
        auto dialog = open(input(), answer(400, false));
        EXPECT_EQ(dialog->findChild<QSlider*>()->value(), 365);
        EXPECT_TRUE(find_by_text<QLabel>(dialog.get(), "365 Tage"));
        EXPECT_FALSE(find_by_text<QCheckBox>(dialog.get(), "Direktlink zum Bild (/p/) statt Bildseite"));
        // Without the box the direct link passes through as it came.
        Preferences direct = input();
        direct.direct_link = true;
        auto passing = open(direct, answer(400, false));
        EXPECT_TRUE(passing->get_settings().prefs.direct_link);
    }
    {
        // Only a domain and one day: the combo holds just that domain, and one day gets the
        // singular "1 Tag".
        nlohmann::ordered_json single{{"domain", "only.example"}, {"retention_days", 1}};
        auto dialog = open(input(), single);
        EXPECT_TRUE(find_by_text<QLabel>(dialog.get(), "1 Tag"));
        EXPECT_EQ(dialog->findChildren<QComboBox*>().at(0)->count(), 1);
        EXPECT_EQ(dialog->get_settings().upload, (UploadChoice{"only.example", 1}));
    }
}

TEST_F(SettingsDialog, DefaultsForMissingInputAndSlotZeroPassesThrough)
{
    Preferences bare = Preferences::defaults();
    // Slots 0 and 3 set, 1 and 2 empty; all four come back in place.
    bare.hotkeys = QStringList{"F12", "", "", "Pause"};
    // An empty keymap makes the dialog fill in the default editor keys; nothing here records, so
    // the empty KeyRecorder is not used.
    auto dialog = show(std::make_unique<AdvancedSettingsDialog>(nullptr, bare, keymap::Values(), std::nullopt,
                                                                KeyRecorder()));
    const SettingsChoice r = dialog->get_settings();
    EXPECT_EQ(r.prefs.notify, true);
    EXPECT_EQ(r.prefs.tray, true);
    EXPECT_EQ(r.prefs.auto_update, false);
    EXPECT_EQ(r.prefs.sync, true);
    EXPECT_EQ(r.prefs.save_locally, false);
    EXPECT_EQ(r.prefs.update_channel, "stable");
    EXPECT_EQ(r.prefs.source, "Auto");
    EXPECT_EQ(r.prefs.folder, QDir::home().filePath("Pictures"));
    EXPECT_EQ(r.prefs.hotkeys, QStringList({"F12", "", "", "Pause"}));
    EXPECT_EQ(r.prefs, bare); // the defaults come back unchanged
    EXPECT_EQ(r.editor_keys, keymap::defaults());
}

TEST_F(SettingsDialog, AutostartBoxStartsFromTheSystem)
{
    // The box reads the system's autostart state when the dialog is built; the entry is removed
    // again at the end.
    ASSERT_TRUE(platform::AutostartManager::enable_autostart());
    auto dialog = open(input(), std::nullopt);
    EXPECT_TRUE(find_by_text<QCheckBox>(dialog.get(), "Mit dem System starten")->isChecked());
    ASSERT_TRUE(platform::AutostartManager::disable_autostart());
}

TEST_F(SettingsDialog, FileManagerButtonActsAtOnce)
{
    // The service menu file the button writes under the fresh home.
    const QString menu = home_.path(".local/share/kio/servicemenus/lumora-upload.desktop");
    auto dialog = open(input(), std::nullopt);
    auto* button = find_by_text<QPushButton>(dialog.get(), "Einrichten");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->objectName(), "primaryButton");
    {
        test::MessageBoxCatcher boxes;
        // The click installs at once and reports in one information box.
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(test::wait_until([&] { return !boxes.boxes.empty(); }));
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].title, "Dateimanager");
        EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Information);
        EXPECT_EQ(boxes.boxes[0].text,
                  "Kontextmenü erfolgreich installiert\n\nErscheint beim nächsten Rechtsklick "
                  "auf ein Bild, sonst Dolphin neu starten.");
    }
    EXPECT_TRUE(QFileInfo::exists(menu));
    // After installing, the same button offers removal and takes the danger style.
    EXPECT_EQ(button->text(), "Eingerichtet, entfernen");
    EXPECT_EQ(button->objectName(), "dangerButton");
    dialog->reject(); // not undone by cancelling
    EXPECT_TRUE(QFileInfo::exists(menu));

    // A new dialog finds the installed entry and starts with the removal text.
    auto again = open(input(), std::nullopt);
    auto* remove = find_by_text<QPushButton>(again.get(), "Eingerichtet, entfernen");
    ASSERT_TRUE(remove);
    {
        test::MessageBoxCatcher boxes;
        QTest::mouseClick(remove, Qt::LeftButton);
        ASSERT_TRUE(test::wait_until([&] { return !boxes.boxes.empty(); }));
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "Kontextmenü erfolgreich deinstalliert\n\nErscheint beim nächsten "
                                       "Rechtsklick auf ein Bild, sonst Dolphin neu starten.");
    }
    EXPECT_FALSE(QFileInfo::exists(menu));
    EXPECT_EQ(remove->text(), "Einrichten");

    // A failure: the folder cannot be made.
    ASSERT_TRUE(QDir(home_.path(".local/share/kio")).removeRecursively());
    // A plain file where the kio folder was, so the servicemenus folder below it cannot be made.
    ASSERT_TRUE(test::write_file(home_.path(".local/share/kio"), "no folder"));
    {
        test::MessageBoxCatcher boxes;
        // The button reads "Einrichten" again, so this click tries to install and fails.
        QTest::mouseClick(remove, Qt::LeftButton);
        ASSERT_TRUE(test::wait_until([&] { return !boxes.boxes.empty(); }));
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
        EXPECT_TRUE(boxes.boxes[0].text.startsWith("Fehler: ")) << boxes.boxes[0].text.toStdString();
    }
    // After the failure the button still offers setting up.
    EXPECT_EQ(remove->text(), "Einrichten");
}

// A user's hand through the X server: a click on a check box and typing into the pattern field.
TEST_F(SettingsDialog, RealInputThroughTheXServer)
{
    auto dialog = open(input(), answer());
    // The dialog must be the active window to receive the keys typed through the X server.
    dialog->activateWindow();
    auto* scroll = dialog->findChild<QScrollArea*>();
    auto* box = find_by_text<QCheckBox>(dialog.get(), "Kopie auf diesem Rechner ablegen");
    // Scrolls the box into view with a 40 pixel margin; the short wait lets the page settle before
    // its screen position is read.
    scroll->ensureWidgetVisible(box, 0, 40);
    QTest::qWait(50);
    // Near the left edge of the box, at mid height.
    const QPoint at = box->mapToGlobal(QPoint(8, box->height() / 2));
    // --sync makes xdotool wait until the pointer has arrived before it clicks.
    test::run_program(
        "xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    // Up to 10 seconds for the click to pass through the X server.
    ASSERT_TRUE(test::wait_until([&] { return box->isChecked(); }, 10000));

    auto* pattern = dialog->findChildren<QLineEdit*>().last();
    scroll->ensureWidgetVisible(pattern, 0, 40);
    QTest::qWait(50);
    const QPoint field = pattern->mapToGlobal(pattern->rect().center());
    test::run_program("xdotool", {"mousemove", "--sync", QString::number(field.x()),
                                  QString::number(field.y()), "click", "1"});
    ASSERT_TRUE(test::wait_until([&] { return pattern->hasFocus(); }, 10000));
    // ctrl+a selects the old pattern so the typing replaces it, with 20 ms between keys.
    test::run_program("xdotool", {"key", "ctrl+a", "type", "--delay", "20", "x_<ss>.png"});
    ASSERT_TRUE(test::wait_until([&] { return pattern->text() == "x_<ss>.png"; }, 10000))
        << pattern->text().toStdString();
    // get_settings reads both the typed pattern and the checked box.
    EXPECT_EQ(dialog->get_settings().prefs.pattern, "x_<ss>.png");
    EXPECT_EQ(dialog->get_settings().prefs.save_locally, true);
}

// "Festlegen" runs the real recorder: single-key mode for the capture hotkeys, combination mode for the
// editor shortcuts. Keys pressed through the X server land in the fields; a cancelled recording changes
// nothing.
TEST_F(SettingsDialog, FestlegenRecordsRealKeysThroughTheRecorder)
{
    // No recorder given, so "Festlegen" opens the real recorder dialog.
    auto dialog =
        show(std::make_unique<AdvancedSettingsDialog>(nullptr, input(), keymap::defaults(), std::nullopt));
    std::vector<QPushButton*> record_buttons;
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == "Festlegen")
            record_buttons.push_back(button);
    const QList<QLineEdit*> fields = dialog->findChildren<QLineEdit*>("hotkeyDisplay");
    // Row of the "cancel" action in keymap::ACTIONS; its key is cleared at the end to resolve the
    // Escape clash.
    int cancel_row = 0;
    while (keymap::ACTIONS[cancel_row].name != std::string("cancel"))
        ++cancel_row;

    struct Case {
        const char* name;
        int row; // the "Festlegen" buttons and key fields: slots 2 to 4, then one per editor action
        bool combination;
        const char* keys; // as xdotool names them
        QString recorded;
        const char* button; // that closes the recorder
        QString field;
        bool conflict;
    };
    // Turns a portable key name into the native text the key fields display.
    const auto native = [](const char* portable) {
        return QKeySequence(portable, QKeySequence::PortableText).toString(QKeySequence::NativeText);
    };
    // Rows 0 and 1 are hotkey slots 1 and 2. In single-key mode the recorder reports "f9", which
    // the slot stores while the field shows "F9"; the cancelled case keeps F8. Escape on the text
    // tool clashes with cancel, so the status label shows.
    const Case cases[] = {
        {"slot 2 takes F9", 0, false, "F9", "f9", "Übernehmen", "F9", false},
        {"slot 3 keeps F8 when cancelled", 1, false, "F10", "f10", "Abbrechen", "F8", false},
        {"the pen takes Ctrl+Shift+K", 3 + 1, true, "ctrl+shift+k", "Ctrl+Shift+K", "Übernehmen",
         native("Ctrl+Shift+K"), false},
        {"Escape is recorded for the text tool and clashes with cancel", 3 + 2, true, "Escape", "Esc",
         "Übernehmen", native("Esc"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // QPointer, so a recorder deleted on closing reads as null instead of dangling.
        QPointer<HotkeyRecorderDialog> recorder;
        // Starts as the opposite of the expected mode, so the later check proves it was read from
        // the recorder.
        bool combination = !c.combination;
        // Steps run in order, each waiting for its condition (none for the first) before its
        // action: click "Festlegen", send the keys once the recorder is ready, then close it with
        // the case's button once it holds the expected key.
        test::ModalScript script({
            {"Festlegen", nullptr, [&] { QTest::mouseClick(record_buttons[c.row], Qt::LeftButton); }},
            {"recorder ready",
             [&] {
                 recorder = qobject_cast<HotkeyRecorderDialog*>(QApplication::activeModalWidget());
                 // Ready means the recorder is the active window and, in single-key mode, its
                 // worker thread is listening; keys sent earlier could be missed.
                 return recorder && recorder->isActiveWindow() &&
                        (recorder->combination() || recorder->recorder_thread()->is_listening());
             },
             [&] {
                 combination = recorder->combination();
                 test::run_program("xdotool", {"key", c.keys});
             }},
            {"key recorded", [&] { return recorder && recorder->get_recorded_key() == c.recorded; },
             [&] { QTest::mouseClick(find_by_text<QPushButton>(recorder, c.button), Qt::LeftButton); }},
        });
        // Done when the script has failed, or has run every step and the recorder is gone or
        // hidden, within 60 seconds.
        ASSERT_TRUE(test::wait_until(
            [&] { return script.failed() || (script.done() && (!recorder || !recorder->isVisible())); },
            60000));
        ASSERT_FALSE(script.failed()) << script.failure().toStdString();
        EXPECT_EQ(combination, c.combination);
        EXPECT_EQ(fields[c.row]->text(), c.field);
        EXPECT_EQ(dialog->findChild<QLabel*>("status")->isVisible(), c.conflict);
    }
    // The clash is resolved on the other side, then the dialog saves.
    QTest::mouseClick(dialog->findChildren<QPushButton*>("clearButton").at(3 + cancel_row), Qt::LeftButton);
    // The clear button at 3 + cancel_row emptied the cancel action's key, resolving the Escape
    // clash, so this save is accepted.
    QTest::mouseClick(find_by_text<QPushButton>(dialog.get(), "Speichern"), Qt::LeftButton);
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    const SettingsChoice r = dialog->get_settings();
    // Slot 1 holds the recorder's "f9"; slot 2 kept F8 because that recording was cancelled.
    EXPECT_EQ(r.prefs.hotkeys, QStringList({"Print", "f9", "F8", ""}));
    keymap::Values keys = keymap::defaults();
    keys.set("tool_pen", "Ctrl+Shift+K");
    keys.set("tool_text", "Esc");
    keys.set("cancel", "");
    EXPECT_EQ(r.editor_keys, keys);
}

} // namespace

// The mouse wheel through the X server over a spin box, a combo box or a slider scrolls the page and leaves
// the value alone; once the field has the focus, the wheel changes it.
TEST_F(SettingsDialog, WheelScrollsThePageUnlessTheFieldHasTheFocus)
{
    auto dialog = open(input(), answer());
    dialog->activateWindow();
    // Focus moves below need the dialog to be the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    auto* bar = dialog->findChild<QScrollArea*>()->verticalScrollBar();
    auto* delay = dialog->findChild<QSpinBox*>();
    QComboBox* region = nullptr;
    // The region combo is found by its "Eingefroren" item, not by position.
    for (QComboBox* combo : dialog->findChildren<QComboBox*>())
        if (combo->findText("Eingefroren") >= 0)
            region = combo;
    auto* retention = dialog->findChild<QSlider*>();
    ASSERT_TRUE(delay && region && retention);
    struct Case {
        const char* name;
        QWidget* field;
        std::function<int()> value;
    };
    const Case cases[] = {
        {"spin box", delay, [&] { return delay->value(); }},
        {"combo box", region, [&] { return region->currentIndex(); }},
        {"slider", retention, [&] { return retention->value(); }},
    };
    // Brings the field into view, waits for the page to settle, then puts the pointer on the
    // field's center.
    const auto point_at = [](QWidget* field) {
        test::scroll_to(field);
        QTest::qWait(50);
        const QPoint at = field->mapToGlobal(field->rect().center());
        test::run_program("xdotool",
                          {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Focus goes to the save button, so the field under the pointer starts without it.
        dialog->findChild<QPushButton*>("primaryButton")->setFocus();
        point_at(c.field);
        const int value = c.value();
        const int scrolled = bar->value();
        // Towards whichever end the page can still move.
        const QString button = scrolled > bar->minimum() ? "4" : "5";
        // X buttons 4 and 5 are wheel up and down. Example: with the bar at its minimum, 5 is sent
        // and the page scrolls down; further down, 4 scrolls it up.
        test::run_program("xdotool", {"click", button});
        ASSERT_TRUE(test::wait_until([&] { return bar->value() != scrolled; }, 10000));
        // A short pause lets any late change to the field arrive before its value is compared.
        QTest::qWait(100);
        EXPECT_EQ(c.value(), value);
        EXPECT_FALSE(c.field->hasFocus());

        c.field->setFocus();
        ASSERT_TRUE(test::wait_until([&] { return c.field->hasFocus(); }, 5000));
        // The pointer is put over the field again before each turn: on a loaded machine the page may still
        // have been settling when it was put there.
        EXPECT_TRUE(test::wait_until(
            [&] {
                point_at(c.field);
                test::run_program("xdotool", {"click", "5"});
                // Each try waits up to 1 second for the value to change; tries repeat for up to 15
                // seconds.
                return test::wait_until([&] { return c.value() != value; }, 1000);
            },
            15000));
    }
}

// "Speichern" (a real click) with local saving on warns when the folder takes no files: "Nein" stays in the
// dialog, "Ja" saves. The default folder missing in a fresh home is made at the first copy: no warning.
TEST_F(SettingsDialog, SavingWarnsWhenTheCopiesFolderTakesNoFiles)
{
    // /proc takes no new files and warns; a missing chosen folder warns; the missing default
    // Pictures folder does not; home takes files.
    const struct {
        const char* what;
        QString folder;
        bool warns;
        QMessageBox::StandardButton answer;
    } cases[] = {
        {"file system without new files", "/proc", true, QMessageBox::No},
        {"chosen folder missing", home_.path("fehlt"), true, QMessageBox::Yes},
        {"default folder missing", home_.path("Pictures"), false, QMessageBox::NoButton},
        {"folder that takes files", home_.home(), false, QMessageBox::NoButton},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Preferences prefs = input();
        prefs.save_locally = true;
        prefs.folder = c.folder;
        auto dialog = open(prefs, answer());
        dialog->activateWindow();
        QString warned;
        // While shown, the warning is the application's active modal widget.
        auto box = [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); };
        // Once a visible box is there, its text is kept and the case's answer pressed. The script
        // waits 30 seconds where a box is expected and 1.5 seconds otherwise.
        test::ModalScript script({{"warning", [&] { return box() && box()->isVisible(); },
                                   [&] {
                                       warned = box()->text();
                                       box()->button(c.answer)->click();
                                   }}},
                                 c.warns ? 30000 : 1500);
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        auto* save = find_by_text<QPushButton>(dialog.get(), "Speichern");
        const QPoint at = save->mapToGlobal(save->rect().center());
        // Without --sync: the pointer may be there already from the case before, and then it waits for a
        // move that never comes.
        test::run_program("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "sleep",
                                      "0.1", "click", "1"});
        if (c.warns) {
            ASSERT_TRUE(test::wait_until([&] { return script.done() || script.failed(); }, 30000));
            EXPECT_TRUE(script.done()) << script.failure().toStdString();
            EXPECT_EQ(warned, "In den Ordner „" + c.folder +
                                  "“ kann nicht geschrieben werden: lokale Kopien werden fehlschlagen. "
                                  "Trotzdem speichern?");
            EXPECT_TRUE(test::wait_until([&] { return !box(); }));
            // "Ja" accepts once; "Nein" leaves the count at 0 and the dialog open.
            EXPECT_EQ(accepted.count(), c.answer == QMessageBox::Yes ? 1 : 0);
        } else {
            // Without a warning the click accepts directly, and warned stays empty because the
            // script met no box.
            ASSERT_TRUE(test::wait_until([&] { return accepted.count() == 1; }, 10000));
            EXPECT_TRUE(warned.isEmpty()) << warned.toStdString();
        }
        // Saving never creates the missing chosen folder, whatever the answer.
        EXPECT_FALSE(QFileInfo::exists(home_.path("fehlt")));
    }
}

// An open drop-down is dark from edge to edge on the screen: no light strip of the popup's own frame above or
// below its list, as the overlay tool bar's "Art" showed on the dark bar (a frame with a style sheet of its
// own, as that bar has).
TEST(DropDown, OpenListHasNoLightStrips)
{
    // The theme is applied to the whole application; its style sheet and palette are kept first
    // and put back at the end so later tests see them unchanged.
    const QString sheet = qApp->styleSheet();
    const QPalette palette = QApplication::palette();
    theme::apply(*qApp, QStringLiteral("/nonexistent"));
    {
        // A frame named like the capture tool bar, with a dark background and border in its own
        // style sheet, holding the combo.
        QFrame bar;
        bar.setObjectName("captureToolbar");
        bar.setStyleSheet(QString("QFrame#captureToolbar { background: %1; border: 1px solid %2; }")
                              .arg(palette::BLACK, palette::LINE));
        auto* combo = new QComboBox(&bar);
        combo->addItems({"Verpixeln", "Weichzeichnen", "Schwärzen"});
        combo->move(8, 6);
        bar.setGeometry(40, 40, 200, 48);
        bar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
        combo->showPopup();
        // The list sits in its own top-level window; its frame geometry is grabbed from the
        // screen, so the frame's edges are checked too.
        QWidget* popup = combo->view()->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
        QTest::qWait(200);
        const QRect area = popup->frameGeometry();
        // Window id 0 grabs that area of the whole screen as displayed.
        const QImage image = QGuiApplication::primaryScreen()
                                 ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        // A strip: a row that is light nearly all across (rows of text never are).
        int strips = 0;
        // A row is a strip when more than 90 percent of its pixels have all three channels above
        // 200. Example: a popup 200 pixels wide needs more than 180 light pixels (light * 10 >
        // 1800).
        for (int y = 0; y < image.height(); ++y) {
            int light = 0;
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                light += qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200;
            }
            strips += light * 10 > image.width() * 9;
        }
        EXPECT_EQ(strips, 0) << image.height() << " rows";
        combo->hidePopup();
    }
    // Restores the application style sheet and palette kept before the theme was applied.
    qApp->setStyleSheet(sheet);
    QApplication::setPalette(palette);
}
