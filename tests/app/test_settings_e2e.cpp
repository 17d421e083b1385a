// "Einstellungen" end to end from the running tray application: the window built as the program builds it,
// its tray icon on a StatusNotifierItem host, the dialog opened the way a user opens it (back from the tray,
// the window's menu), a value of every section changed through input (QTest, and real XTEST clicks and keys
// where a user's hand matters most), then what "Speichern" leaves behind: the settings file, the account's
// upload settings on the stand-in, the autostart entry, the service menu, the hotkey listeners and the
// update check of the new channel. "Abbrechen" leaves all of it as it was.
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/gui_start.h"
#include "app/settings_dialog.h"
#include "app/shell/hotkey_controller.h"
#include "app/shell/shell.h"
#include "app/shell/update_controller.h"
#include "app/theme.h"
#include "core/config.h"
#include "core/constants.h"
#include "core/paths.h"
#include "editor/editor_window.h"
#include "hotkeys/hotkey_worker.h"
#include "hotkeys/recorder_dialog.h"
#include "service/upload_settings.h"
#include "settings_dialog_support.h"
#include "support/desktop.h"
#include "support/process.h"
#include "support/standin.h"
#include "support/test_env.h"
#include "tray_host.h"
#include "update/signing_key.h"
#include "window_support.h"

// Readable failures for the Qt texts compared below.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace lumora;
using test::active_modal;
using test::find_by_placeholder;
using test::find_by_text;
using test::in_view;
using test::scroll_to;
using Step = test::ModalScript::Step;

namespace {

const QString FOLDER = QStringLiteral("Bilder für Lumora"); // a blank and an umlaut, under HOME

// The keys the running hook listeners wait for, once every one of them is in place; empty before.
QStringList listening_keys(const HotkeyController& control)
{
    QStringList keys;
    for (const auto& thread : control.hotkey_workers()) {
        auto* worker = qobject_cast<HotkeyWorker*>(thread.get());
        if (!worker || !worker->is_listening())
            return {};
        keys << worker->key_name();
    }
    return keys;
}

// desktop-file-validate's errors and warnings (its hints are advice, such as two main categories); a KDE
// service menu always draws the three about Type=Service, whose MimeType and Actions (and no Name) the
// freedesktop format knows only for applications.
QStringList validation_errors(const QString& path)
{
    const auto result = test::run_program("desktop-file-validate", {path});
    EXPECT_TRUE(result.finished) << "desktop-file-validate is missing (desktop-file-utils)";
    QStringList errors;
    for (const QString& line : QString::fromUtf8(result.out + result.err).split('\n', Qt::SkipEmptyParts))
        if (!line.contains(": hint: ") &&
            !line.endsWith("required key \"Name\" in group \"Desktop Entry\" is not present") &&
            !line.contains(
                "but the type is \"Service\" while this key is only valid for type \"Application\""))
            errors << line;
    return errors;
}

QStringList lines_of(const QString& path)
{
    return QString::fromUtf8(test::read_file(path)).split('\n');
}

class SettingsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // As the graphical start sets up the application.
        QApplication::setQuitOnLastWindowClosed(false);
        install_qt_translation(*qApp);
        theme::apply(*qApp);
    }

    void SetUp() override
    {
        ASSERT_TRUE(signer_.write_pem(dir_.filePath("update-key.pem")));
        standin_ = std::make_unique<test::Standin>(
            QStringList{"--domains", "vistrel.example,pics.example", "--retention-days", "30", "--premium",
                        "--update-key", dir_.filePath("update-key.pem"), "--quiet"});
        ASSERT_TRUE(standin_->running());
        env_.set("LUMORA_UPDATE_URL", standin_->url() + "/updates/");
        env_.set("APPIMAGE", std::nullopt);
        env_.set("FLATPAK_ID", std::nullopt);
        env_.set("TMPDIR", dir_.path());
        record_ = test::sign_in_directly(standin_->url(), standin_->issue_token("Jürgen"), "Jürgen");
        ASSERT_TRUE(QDir().mkpath(home_.path(FOLDER)));
        // The predecessor's service menu, which installing replaces.
        ASSERT_TRUE(QDir().mkpath(service_menus()));
        ASSERT_TRUE(test::write_file(service_menus() + "/vistrel-upload.desktop", "[Desktop Entry]\n"));
        ASSERT_TRUE(host_.start());
    }

    void TearDown() override
    {
        window_ = nullptr;
        shell_.reset();
    }

    QString settings_file() const { return home_.config() + "/Lumora/Lumora Desktop.conf"; }
    QString autostart_folder() const { return home_.path(".config/autostart"); }
    QString service_menus() const { return home_.path(".local/share/kio/servicemenus"); }

    // The window as the graphical start builds and shows it, its tray icon on the host, its hotkeys
    // listening (for listening) and its first update check (stable channel) done.
    void start_window(const std::vector<std::pair<QString, QVariant>>& stored,
                      const QStringList& listening = {"f6", "f7"})
    {
        {
            Config config;
            for (const auto& [key, value] : stored)
                config.set(key, value);
        }
        shell_ = std::make_unique<Shell>();
        window_ = &shell_->window();
        shell_->updates().keys = QStringList{signer_.public_base64()};
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        ASSERT_TRUE(host_.find_menu("Fenster anzeigen"));
        control_ = &shell_->hotkeys();
        ASSERT_TRUE(control_);
        ASSERT_TRUE(test::wait_until([&] { return listening_keys(*control_) == listening; }, 10000));
        ASSERT_TRUE(test::wait_until([&] { return window_->update_banner()->isVisible(); }, 30000));
    }

    // Closes the window into the tray and brings it back with the tray menu's "Fenster anzeigen".
    void back_from_the_tray()
    {
        ASSERT_TRUE(shell_->tray().tray_icon()->isVisible() && QSystemTrayIcon::isSystemTrayAvailable());
        window_->close();
        ASSERT_TRUE(test::wait_until([&] { return !window_->isVisible(); }));
        host_.click("Fenster anzeigen");
        ASSERT_TRUE(test::wait_until([&] { return window_->isVisible(); }, 10000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    }

    // The steps that open "Einstellungen …" from the window's menu with real clicks; before_opening runs
    // just before the click on the entry. The menu and the dialog run loops of their own, so the steps run
    // inside them.
    std::vector<Step> open_settings(const std::function<void()>& before_opening = {})
    {
        QMenu* menu = window_->window_menu();
        return {
            {"menu button", nullptr,
             [this] { test::xdotool_click(window_->findChild<QToolButton*>("menuButton")); }},
            {"menu open", [menu] { return menu->isVisible() && QApplication::activePopupWidget() == menu; },
             [menu, before_opening] {
                 for (QAction* action : menu->actions())
                     if (action->text() == "Einstellungen …") {
                         if (before_opening)
                             before_opening();
                         test::xdotool_click_at(menu->mapToGlobal(menu->actionGeometry(action).center()));
                     }
             }},
            {"settings open",
             [this] {
                 settings_ = active_modal<AdvancedSettingsDialog>();
                 return settings_ && settings_->windowHandle() && settings_->windowHandle()->isExposed();
             },
             nullptr},
        };
    }

    // Runs the steps, each inside the dialogs the earlier ones opened, until all ran and no dialog is
    // left open.
    void run(std::vector<Step> steps)
    {
        test::ModalScript script(std::move(steps));
        ASSERT_TRUE(test::wait_until(
            [&] { return script.failed() || (script.done() && !QApplication::activeModalWidget()); },
            180000));
        ASSERT_FALSE(script.failed()) << "step not reached: " << script.failure().toStdString();
    }

    // The steps that open the recorder with the "Festlegen" of a key field, press keys through the X server
    // and confirm with a real click; paused notes whether the hotkey listeners were paused meanwhile.
    std::vector<Step> record(const std::function<QPushButton*()>& festlegen, const QString& keys,
                             const QString& recorded, bool* paused)
    {
        auto recorder = std::make_shared<QPointer<HotkeyRecorderDialog>>();
        return {
            {"\"Festlegen\" for " + keys, nullptr, [festlegen] { scroll_to(festlegen()); }},
            {"\"Festlegen\" in view", [festlegen] { return in_view(festlegen()); },
             [festlegen] { test::xdotool_click(festlegen()); }},
            {"recorder for " + keys,
             [recorder] {
                 *recorder = active_modal<HotkeyRecorderDialog>();
                 return *recorder && (*recorder)->isActiveWindow() &&
                        ((*recorder)->combination() || (*recorder)->recorder_thread()->is_listening());
             },
             [this, keys, paused] {
                 *paused = !control_->listening();
                 test::run_program("xdotool", {"key", keys});
             }},
            {recorded + " recorded",
             [recorder, recorded] { return *recorder && (*recorder)->get_recorded_key() == recorded; },
             [recorder] { test::xdotool_click(find_by_text<QPushButton>(*recorder, "Übernehmen")); }},
        };
    }

    test::FreshHome home_;
    test::DolphinOnPath dolphin_;
    test::SigningKey signer_;
    QTemporaryDir dir_;
    test::ScopedEnv env_;
    std::unique_ptr<test::Standin> standin_;
    account::Record record_;
    test::SniTrayHost host_;
    std::unique_ptr<Shell> shell_;
    LumoraWindow* window_ = nullptr;
    HotkeyController* control_ = nullptr;
    QPointer<AdvancedSettingsDialog> settings_;
};

const std::vector<std::pair<QString, QVariant>> STORED = {
    {"hotkey_0", "f6"},     {"hotkey_2", "f7"},           {"mode", "Vollbild"},
    {"delay", 0},           {"notifications", true},      {"tray_minimize", true},
    {"direct_link", false}, {"save_locally", false},      {"update_channel", "stable"},
    {"auto_update", false}, {"region_capture", "frozen"},
};

} // namespace

// One value of every section changed, then "Speichern".
TEST_F(SettingsEndToEnd, SavedSettingsReachTheStoreTheAccountTheDesktopAndTheHotkeys)
{
    auto stored = STORED;
    stored.emplace_back("sync/enabled", true);
    ASSERT_NO_FATAL_FAILURE(start_window(stored));
    ASSERT_NO_FATAL_FAILURE(back_from_the_tray());

    auto dialog = [this] { return settings_.data(); };
    auto combo = [dialog](int i) { return dialog()->findChildren<QComboBox*>().at(i); };
    auto festlegen = [dialog](int row) {
        std::vector<QPushButton*> buttons;
        for (QPushButton* button : dialog()->findChildren<QPushButton*>())
            if (button->text() == "Festlegen")
                buttons.push_back(button);
        return buttons.at(static_cast<size_t>(row));
    };
    auto key_field = [dialog](int row) {
        return dialog()->findChildren<QLineEdit*>("hotkeyDisplay").at(row);
    };
    // The dialog is the innermost open one again.
    auto settings_active = [this] { return settings_ && QApplication::activeModalWidget() == settings_; };
    bool paused_for_slot = false, paused_for_pen = false;
    QString file_manager_box, chosen_folder;

    std::vector<Step> steps = open_settings();
    steps.push_back({"uploads", nullptr, [&] {
                         // Uploads: the second domain, a week longer, direct links.
                         combo(0)->setFocus();
                         QTest::keyClick(combo(0), Qt::Key_Down);
                         auto* slider = dialog()->findChild<QSlider*>();
                         slider->setFocus();
                         QTest::keyClick(slider, Qt::Key_PageUp);
                         test::click_check_box(
                             find_by_text<QCheckBox>(dialog(), "Direktlink zum Bild (/p/) statt Bildseite"));
                     }});
    // Further hotkeys: slot 2 recorded as F9 through the X server, slot 3 (F7) cleared.
    for (Step& step : record([&] { return festlegen(0); }, "F9", "f9", &paused_for_slot))
        steps.push_back(std::move(step));
    // Listening goes on after the recording, with the keys as they were.
    steps.push_back({"slot 2 shows F9 and the listeners run again",
                     [&] {
                         return settings_active() && key_field(0)->text() == "F9" &&
                                listening_keys(*control_) == QStringList{"f6", "f7"};
                     },
                     [&] {
                         QTest::mouseClick(dialog()->findChildren<QPushButton*>("clearButton").at(1),
                                           Qt::LeftButton);
                         // Capture: two seconds of delay, live selection.
                         auto* delay = dialog()->findChild<QSpinBox*>();
                         delay->setFocus();
                         QTest::keyClick(delay, Qt::Key_Up);
                         QTest::keyClick(delay, Qt::Key_Up);
                         combo(2)->setFocus();
                         QTest::keyClick(combo(2), Qt::Key_Down);
                         // Editor shortcuts: the drag modifier one further; the pen follows.
                         combo(4)->setFocus();
                         QTest::keyClick(combo(4), Qt::Key_Down);
                         scroll_to(festlegen(3 + 1));
                     }});
    for (Step& step :
         record([&] { return festlegen(3 + 1); }, "ctrl+shift+k", "Ctrl+Shift+K", &paused_for_pen))
        steps.push_back(std::move(step));
    steps.push_back(
        {"the pen shows its combination",
         [&] {
             return settings_active() && key_field(3 + 1)->text() ==
                                             QKeySequence("Ctrl+Shift+K").toString(QKeySequence::NativeText);
         },
         [&] {
             // Local saving: on, into the folder chosen with "…".
             test::click_check_box(find_by_text<QCheckBox>(dialog(), "Kopie auf diesem Rechner ablegen"));
             QTest::mouseClick(find_by_text<QPushButton>(dialog(), "…"), Qt::LeftButton);
         }});
    steps.push_back({"folder chooser", [] { return active_modal<QFileDialog>() != nullptr; },
                     [&] {
                         auto* chooser = active_modal<QFileDialog>();
                         EXPECT_EQ(chooser->windowTitle(), "Ordner für lokale Screenshots");
                         EXPECT_TRUE(chooser->testOption(QFileDialog::ShowDirsOnly));
                         EXPECT_TRUE(chooser->testOption(QFileDialog::DontResolveSymlinks));
                         // A path typed key by key races with the chooser's own completion while it reads
                         // folders: the folder is selected at once, as a click in the list does.
                         chooser->selectFile(home_.path(FOLDER));
                     }});
    steps.push_back({"folder selected",
                     [&] {
                         // Once the chooser has read its start folder it selects that one in its list, and a
                         // list selection outranks the name field: clear it and name the folder again until
                         // the choice holds.
                         auto* chooser = active_modal<QFileDialog>();
                         if (!chooser)
                             return false;
                         if (chooser->selectedFiles() == QStringList{home_.path(FOLDER)})
                             return true;
                         for (auto* view : chooser->findChildren<QAbstractItemView*>())
                             if (view->selectionModel())
                                 view->selectionModel()->clearSelection();
                         if (auto* name = chooser->findChild<QLineEdit*>("fileNameEdit"))
                             name->setText(home_.path(FOLDER));
                         return false;
                     },
                     [&] { static_cast<QDialog*>(active_modal<QFileDialog>())->accept(); }});
    steps.push_back({"folder chosen",
                     [&] {
                         auto* folder = find_by_placeholder(dialog(), "Ordner …");
                         return settings_active() && folder && folder->text() == home_.path(FOLDER);
                     },
                     [&] {
                         auto* pattern = dialog()->findChildren<QLineEdit*>().last();
                         pattern->setFocus();
                         pattern->selectAll();
                         QTest::keyClicks(pattern, "shot_<hh><mm>.png");
                         // Program: no notifications, start with the system, install updates, no sync,
                         // the PTB channel.
                         for (const char* box : {"Benachrichtigungen", "Mit dem System starten",
                                                 "Updates automatisch installieren",
                                                 "Tasten und Werkzeug-Werte mit dem Konto abgleichen"})
                             test::click_check_box(find_by_text<QCheckBox>(dialog(), box));
                         combo(5)->setFocus();
                         QTest::keyClick(combo(5), Qt::Key_Down);
                         // File manager: installed at once.
                         QTest::mouseClick(find_by_text<QPushButton>(dialog(), "Einrichten"), Qt::LeftButton);
                     }});
    steps.push_back({"file manager box",
                     [] {
                         auto* box = active_modal<QMessageBox>();
                         return box && box->windowTitle() == "Dateimanager";
                     },
                     [&] {
                         auto* box = active_modal<QMessageBox>();
                         file_manager_box = box->text();
                         box->button(QMessageBox::Ok)->click();
                     }});
    steps.push_back(
        {"file manager installed",
         [&] { return settings_active() && find_by_text<QPushButton>(dialog(), "Eingerichtet, entfernen"); },
         [&] { test::xdotool_click(find_by_text<QPushButton>(dialog(), "Speichern")); }});
    ASSERT_NO_FATAL_FAILURE(run(std::move(steps)));
    EXPECT_TRUE(paused_for_slot) << "the hotkey listeners kept running while a hotkey was recorded";
    EXPECT_TRUE(paused_for_pen) << "the hotkey listeners kept running while a shortcut was recorded";
    EXPECT_TRUE(test::wait_until([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // deleted once closed
        return settings_.isNull();
    }));

    // The store.
    QSettings file(settings_file(), QSettings::IniFormat);
    const std::pair<const char*, QString> expected[] = {
        {"delay", "2"},
        {"region_capture", "live"},
        {"direct_link", "true"},
        {"notifications", "false"},
        {"tray_minimize", "true"},
        {"auto_update", "true"},
        {"update_channel", "ptb"},
        {"sync/enabled", "false"},
        {"save_locally", "true"},
        {"local_save_path", home_.path(FOLDER)},
        {"filename_pattern", "shot_<hh><mm>.png"},
        {"hotkey_0", "f6"},
        {"hotkey_1", "f9"},
        {"hotkey_2", ""},
        {"hotkey_3", ""},
        {"keys/tool_pen", "Ctrl+Shift+K"},
        {"keys/drag_modifier", "meta"},
        {"mode", "Vollbild"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(file.value(key).toString(), value) << key;

    // The account: one change with the chosen pair, and the stand-in keeps it.
    int writes = 0;
    for (const auto& request : standin_->journal("/api/client/settings")) {
        const auto params = request.value("params", nlohmann::json::object());
        if (!params.empty()) {
            ++writes;
            EXPECT_EQ(params, nlohmann::json({{"domain", "pics.example"}, {"retention_days", "37"}}));
        }
    }
    EXPECT_EQ(writes, 1);
    const nlohmann::ordered_json account = account::upload_settings(record_);
    EXPECT_EQ(account["domain"], "pics.example");
    EXPECT_EQ(account["retention_days"], 37);
    EXPECT_EQ(window_->findChild<QLabel*>("status")->text(), "Neue Uploads: pics.example, 37 Tage.");

    // The autostart entry.
    const QString entry = autostart_folder() + "/lumora-desktop.desktop";
    EXPECT_EQ(QDir(autostart_folder()).entryList(QDir::Files), QStringList{"lumora-desktop.desktop"});
    EXPECT_EQ(lines_of(entry),
              (QStringList{"[Desktop Entry]", "Type=Application", "Name=Lumora Desktop",
                           "Comment=Screenshot tool with upload functionality",
                           "Exec=" + QCoreApplication::applicationFilePath(), "Icon=camera-photo",
                           "Terminal=false", "Categories=Utility;Graphics;", "StartupNotify=false",
                           "X-GNOME-Autostart-enabled=true", ""}));
    EXPECT_EQ(validation_errors(entry), QStringList());

    // The service menu, and the predecessor's gone.
    const QString menu = service_menus() + "/lumora-upload.desktop";
    EXPECT_EQ(QDir(service_menus()).entryList(QDir::Files), QStringList{"lumora-upload.desktop"});
    const QStringList menu_lines = lines_of(menu);
    ASSERT_EQ(menu_lines.size(), 13);
    EXPECT_EQ(menu_lines.mid(0, 10),
              (QStringList{"[Desktop Entry]", "Type=Service", "ServiceTypes=KonqPopupMenu/Plugin",
                           "MimeType=image/png;image/jpeg;image/jpg;image/gif;image/webp;image/bmp;",
                           "Actions=UploadToVistrel;", "X-KDE-StartupNotify=false", "",
                           "[Desktop Action UploadToVistrel]", "Name=Upload to Vistrel",
                           "Name[de]=Zu Vistrel hochladen"}));
    EXPECT_EQ(menu_lines[10], "Icon=" + paths::icon_path());
    EXPECT_EQ(menu_lines[11], "Exec=" + QCoreApplication::applicationFilePath() + " upload %F");
    EXPECT_EQ(validation_errors(menu), QStringList());
    EXPECT_EQ(file_manager_box,
              "Kontextmenü erfolgreich installiert\n\nErscheint beim nächsten Rechtsklick auf "
              "ein Bild, sonst Dolphin neu starten.");

    // The new channel was asked at once: its release replaces the stable one in the banner.
    ASSERT_TRUE(test::wait_until(
        [&] {
            return shell_->updates().pending_release() &&
                   shell_->updates().pending_release()->channel == "ptb";
        },
        30000));
    EXPECT_TRUE(window_->update_banner()->isVisible());
    EXPECT_TRUE(window_->update_banner()->findChild<QLabel*>("updateText")->text().contains("PTB-Version"));

    // The listeners run again, now for f6 and f9; F9 on the desktop takes a screenshot.
    ASSERT_TRUE(test::wait_until(
        [&] {
            return listening_keys(*control_) == QStringList{"f6", "f9"};
        },
        10000));
    ASSERT_TRUE(test::run_program("xdotool", {"key", "F9"}).exit_code == 0);
    ASSERT_NO_FATAL_FAILURE(run({{"editor after F9", [] { return active_modal<ImageEditor>() != nullptr; },
                                  [] { active_modal<ImageEditor>()->reject(); }}}));
    EXPECT_TRUE(test::wait_until(
        [&] { return window_->findChild<QLabel*>("status")->text() == "Aufnahme verworfen."; }, 10000));
}

// No hotkey yet: one recorded for a further slot and saved switches listening on, as recording the main
// hotkey does; the main row and the tray name it as people write it, and the stored name stays.
TEST_F(SettingsEndToEnd, AFurtherHotkeySavedStartsListeningAndIsNamedInTheMainRow)
{
    auto stored = STORED;
    stored[0].second = "";
    stored[1].second = "";
    stored.emplace_back("sync/enabled", false);
    ASSERT_NO_FATAL_FAILURE(start_window(stored, {}));
    auto* field = window_->findChild<QLineEdit*>("hotkeyDisplay");
    auto* toggle = window_->findChild<QCheckBox*>("switch");
    EXPECT_EQ(field->placeholderText(), "Keins festgelegt");
    EXPECT_FALSE(toggle->isEnabled());

    bool paused = false;
    auto dialog = [this] { return settings_.data(); };
    std::vector<Step> steps = open_settings();
    for (Step& step :
         record([dialog] { return find_by_text<QPushButton>(dialog(), "Festlegen"); }, "F9", "f9", &paused))
        steps.push_back(std::move(step));
    steps.push_back({"slot 2 shows F9",
                     [&] {
                         return settings_ && QApplication::activeModalWidget() == settings_ &&
                                dialog()->findChildren<QLineEdit*>("hotkeyDisplay").at(0)->text() == "F9";
                     },
                     [&] { test::xdotool_click(find_by_text<QPushButton>(dialog(), "Speichern")); }});
    ASSERT_NO_FATAL_FAILURE(run(std::move(steps)));

    ASSERT_TRUE(test::wait_until([&] { return listening_keys(*control_) == QStringList{"f9"}; }, 10000));
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(field->placeholderText(), "Keins festgelegt (weitere: F9)");
    EXPECT_FALSE(test::find_button(window_, "×")->isEnabled());
    EXPECT_EQ(shell_->tray().tray_icon()->toolTip(), "Lumora Desktop (F9)");
    EXPECT_EQ(QSettings(settings_file(), QSettings::IniFormat).value("hotkey_1").toString(), "f9");

    // F9 on the desktop takes a screenshot.
    ASSERT_TRUE(test::run_program("xdotool", {"key", "F9"}).exit_code == 0);
    ASSERT_NO_FATAL_FAILURE(run({{"editor after F9", [] { return active_modal<ImageEditor>() != nullptr; },
                                  [] { active_modal<ImageEditor>()->reject(); }}}));
}

// The same road, values changed in every section, then "Abbrechen": nothing the dialog showed is applied.
TEST_F(SettingsEndToEnd, CancelledSettingsChangeNothing)
{
    auto stored = STORED;
    stored.emplace_back("sync/enabled", false); // nothing else writes the store meanwhile
    ASSERT_NO_FATAL_FAILURE(start_window(stored));
    QByteArray store_before;
    const Preferences prefs_before = shell_->prefs();
    ASSERT_NO_FATAL_FAILURE(back_from_the_tray());

    bool paused = false;
    auto dialog = [this] { return settings_.data(); };
    auto festlegen_slot_2 = [dialog] { return find_by_text<QPushButton>(dialog(), "Festlegen"); };
    std::vector<Step> steps = open_settings([&] { store_before = test::read_file(settings_file()); });
    steps.push_back({"changes", nullptr, [&] {
                         auto combos = dialog()->findChildren<QComboBox*>();
                         combos.at(0)->setCurrentIndex(1);
                         dialog()->findChild<QSlider*>()->setValue(90);
                         dialog()->findChild<QSpinBox*>()->setValue(5);
                         combos.at(2)->setCurrentIndex(1);
                         combos.at(5)->setCurrentIndex(1);
                         dialog()->set_editor_key("tool_pen", "Ctrl+J");
                         dialog()->findChildren<QLineEdit*>().last()->setText("anders.png");
                         for (const char* box : {"Mit dem System starten", "Kopie auf diesem Rechner ablegen",
                                                 "Benachrichtigungen"})
                             test::click_check_box(find_by_text<QCheckBox>(dialog(), box));
                     }});
    for (Step& step : record(festlegen_slot_2, "F9", "f9", &paused))
        steps.push_back(std::move(step));
    steps.push_back({"slot 2 shows F9",
                     [&] {
                         return settings_ && QApplication::activeModalWidget() == settings_ &&
                                dialog()->findChildren<QLineEdit*>("hotkeyDisplay").at(0)->text() == "F9";
                     },
                     [&] { test::xdotool_click(find_by_text<QPushButton>(dialog(), "Abbrechen")); }});
    ASSERT_NO_FATAL_FAILURE(run(std::move(steps)));
    EXPECT_TRUE(paused);
    ASSERT_FALSE(store_before.isEmpty());

    EXPECT_EQ(test::read_file(settings_file()), store_before);
    EXPECT_EQ(shell_->prefs(), prefs_before);
    EXPECT_EQ(shell_->prefs().hotkeys, (QStringList{"f6", "", "f7", ""}));
    for (const auto& request : standin_->journal("/api/client/settings"))
        EXPECT_TRUE(request.value("params", nlohmann::json::object()).empty()) << request.dump();
    const nlohmann::ordered_json account = account::upload_settings(record_);
    EXPECT_EQ(account["domain"], "vistrel.example");
    EXPECT_EQ(account["retention_days"], 30);
    EXPECT_FALSE(QFileInfo::exists(autostart_folder() + "/lumora-desktop.desktop"));
    EXPECT_EQ(QDir(service_menus()).entryList(QDir::Files), QStringList{"vistrel-upload.desktop"});
    EXPECT_TRUE(standin_->journal("/updates/ptb/latest.json").empty());
    // Listening goes on with the keys it had.
    EXPECT_TRUE(test::wait_until(
        [&] {
            return listening_keys(*control_) == QStringList{"f6", "f7"};
        },
        10000));
}
