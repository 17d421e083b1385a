// The main window on a real X server: pages, menu, settings (opened over the running loop, one at a time),
// closing and quitting, the info box, the update answers, and the application of the settings dialog's
// results against the stand-in.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <gtest/gtest.h>

#include "app/gui_start.h"
#include "app/settings_dialog.h"
#include "app/shell/shell.h"
#include "app/theme.h"
#include "core/config.h"
#include "core/constants.h"
#include "hotkeys/hotkey_worker.h"
#include "hotkeys/recorder_dialog.h"
#include "service/upload_settings.h"
#include "support/desktop.h"
#include "support/standin.h"
#include "window_support.h"

using namespace lumora;

namespace {

struct WindowTest : ::testing::Test {
    static void SetUpTestSuite()
    {
        install_qt_translation(*qApp);
        theme::apply(*qApp);
    }
    test::FreshHome home;
};

QStringList visible_actions(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions())
        if (action->isVisible() && !action->isSeparator())
            texts << action->text();
    return texts;
}

} // namespace

TEST_F(WindowTest, StartsSignedOutOnTheSignInPageWithAFixedSize)
{
    Shell shell;
    LumoraWindow& window = shell.window();
    window.show_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle(), "Lumora Desktop");
    EXPECT_EQ(test::current_page(window), LumoraWindow::PAGE_LOGIN);
    EXPECT_EQ(visible_actions(window.window_menu()),
              (QStringList{"Einstellungen …", "Verlauf", "Nach Updates suchen", "Info", "Beenden"}));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(window.findChild<QWidget*>("prism")->height(), 2);
    EXPECT_EQ(window.findChild<QLabel*>("subtitle")->text(), QString("Desktop ") + APP_VERSION);
    EXPECT_EQ(shell.tray().menu()->actions().size(), 5);
    EXPECT_EQ(visible_actions(shell.tray().menu()),
              (QStringList{"Screenshot aufnehmen", "Fenster anzeigen", "Verlauf", "Beenden"}));
}

TEST_F(WindowTest, SignedInShowsTheMainPageWithTheAccountAndEveryMenuEntry)
{
    test::Standin standin;
    test::sign_in_directly(standin.url(), standin.issue_token("Jürgen"), "Jürgen");
    Shell shell;
    LumoraWindow& window = shell.window();
    EXPECT_EQ(test::current_page(window), LumoraWindow::PAGE_MAIN);
    EXPECT_EQ(visible_actions(window.window_menu()),
              (QStringList{"Einstellungen …", "Bild öffnen …", "Galerie öffnen", "Verlauf",
                           "Nach Updates suchen", "Info", "Abmelden", "Beenden"}));
    QLabel* account = nullptr;
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->text().contains(" auf 127.0.0.1"))
            account = label;
    ASSERT_NE(account, nullptr);
    EXPECT_TRUE(account->text().contains(QString(">Jürgen</span>")));
    EXPECT_TRUE(account->text().contains(palette::PAPER));
    auto* last = window.findChild<QLabel*>("lastUrl");
    EXPECT_EQ(last->text(), "Noch nichts hochgeladen.");
    EXPECT_TRUE(last->property("empty").toBool());
    EXPECT_FALSE(test::find_button(&window, "Link kopieren")->isEnabled());
}

// What load_settings reads, save_settings writes back unchanged; values the window does not own stay.
TEST_F(WindowTest, SettingsRoundTripKeepsValuesAndLeavesOtherKeysAlone)
{
    const std::vector<std::pair<QString, QVariant>> stored = {
        {"hotkey_0", "ctrl+shift+s"},  {"hotkey_2", "print"},
        {"mode", "Vollbild"},          {"delay", 3},
        {"notifications", false},      {"direct_link", true},
        {"tray_minimize", false},      {"screenshot_tool", "grim"},
        {"region_capture", "live"},    {"save_locally", true},
        {"local_save_path", "/srv/x"}, {"filename_pattern", "<yyyy>.png"},
        {"auto_update", true},         {"update_channel", "ptb"},
        {"sync/enabled", false},       {"last_url", "http://127.0.0.1/i/a.png"},
        {"editor/pen_width", 7},       {"keys/undo", "Ctrl+Y"},
        {"tray_hint_shown", true},
    };
    {
        Config config;
        for (const auto& [key, value] : stored)
            config.set(key, value);
    }
    {
        Shell shell;
        shell.save_settings();
    }
    Config after;
    for (const auto& [key, value] : stored)
        EXPECT_EQ(after.get(key).toString(), value.toString()) << key.toStdString();
}

TEST_F(WindowTest, ValuesOutsideTheirChoicesReadAsTheDefaults)
{
    {
        Config config;
        config.set("mode", "Quatsch");
        config.set("screenshot_tool", "Paint");
        config.set("update_channel", "nightly");
        config.set("region_capture", "LIVE");
        config.set("delay", "drei");
    }
    Shell shell;
    LumoraWindow& window = shell.window();
    EXPECT_EQ(window.current_mode(), "Bereich auswählen");
    EXPECT_EQ(shell.prefs().source, "Auto");
    EXPECT_EQ(shell.prefs().update_channel, "stable");
    EXPECT_EQ(shell.prefs().live, false);
    EXPECT_EQ(shell.prefs().delay, 0);
    EXPECT_EQ(shell.prefs().tray, true);
    EXPECT_EQ(shell.prefs().sync, true);
}

TEST_F(WindowTest, ModeButtonsFollowTheStoredModeAndStoreAClickAtOnce)
{
    Config().set("mode", "Vollbild");
    Shell shell;
    LumoraWindow& window = shell.window();
    window.show_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(test::find_button(&window, "Vollbild")->isChecked());
    EXPECT_EQ(window.current_mode(), "Vollbild");
    QTest::mouseClick(test::find_button(&window, "Fenster"), Qt::LeftButton);
    EXPECT_EQ(Config().text("mode"), "Aktuelles Fenster");
}

TEST_F(WindowTest, ClosingWithoutTrayUseQuitsAndSavesTheSettings)
{
    Config().set("tray_minimize", false);
    // As in the program: otherwise the closed window also posts a quit that ends a later test's event loops.
    QApplication::setQuitOnLastWindowClosed(false);
    Shell shell;
    LumoraWindow& window = shell.window();
    window.show_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    QTimer::singleShot(20000, [] { QApplication::exit(2); }); // a safety net, never reached when it works
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(Config().text("mode"), "Bereich auswählen");
    EXPECT_FALSE(Config().contains("tray_hint_shown"));
}

// A key in a slot only the settings dialog shows: listening begins by itself about a second after start-up,
// shown as on by the switch, which the user can then turn off.
TEST_F(WindowTest, AStoredHotkeyStartsListeningThroughTheSwitchAfterStartUp)
{
    Config().set("hotkey_2", "f9");
    QElapsedTimer since;
    since.start();
    Shell shell;
    LumoraWindow& window = shell.window();
    auto* field = window.findChild<QLineEdit*>("hotkeyDisplay");
    auto* toggle = window.findChild<QCheckBox*>("switch");
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(field->placeholderText(), "Keins festgelegt (weitere: F9)");
    EXPECT_FALSE(test::find_button(&window, "×")->isEnabled());
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_FALSE(toggle->isChecked());

    ASSERT_TRUE(test::wait_until([&] { return toggle->isChecked(); }, 10000));
    EXPECT_GE(since.elapsed(), AUTO_START_DELAY_MS - 50);
    EXPECT_EQ(shell.tray().tray_icon()->toolTip(), "Lumora Desktop (F9)");
    toggle->click();
    EXPECT_EQ(shell.tray().tray_icon()->toolTip(), "Lumora Desktop");
}

TEST_F(WindowTest, InfoBoxNamesVersionAccountCaptureAndSystem)
{
    test::Standin standin;
    {
        Shell shell;
        const QString expected =
            QString("Lumora Desktop %1\n\nKonto: nicht angemeldet\nAufnahme: Eigene Aufnahme\n"
                    "System: Linux\n\n%2")
                .arg(APP_VERSION, QString::fromUtf8(APP_COPYRIGHT));
        QString shown;
        test::answer_box(
            "OK", [&shell] { shell.show_info(); }, &shown);
        EXPECT_EQ(shown, expected);
    }
    const QString token = standin.issue_token("Ada");
    test::sign_in_directly(standin.url(), token, "Ada");
    Shell shell;
    EXPECT_TRUE(shell.info_text().contains("\nKonto: Ada auf 127.0.0.1\n"));

    // "Diagnose kopieren" puts the diagnosis on the clipboard, without the device token. The box waits over
    // the window without a loop of its own; a real click answers it.
    QApplication::clipboard()->clear();
    shell.show_info();
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    QAbstractButton* copy = nullptr;
    for (QAbstractButton* button : box->buttons())
        if (button->text() == "Diagnose kopieren")
            copy = button;
    ASSERT_TRUE(copy && test::xdotool_click(copy));
    ASSERT_TRUE(test::wait_until([] { return !QApplication::clipboard()->text().isEmpty(); }, 20000));
    const QString copied = QApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains(QString("Lumora Desktop %1 – Diagnose\n").arg(APP_VERSION)))
        << copied.toStdString();
    EXPECT_TRUE(copied.contains("\nErgebnis: Aufnahme funktioniert über X11/Qt.\n")) << copied.toStdString();
    EXPECT_FALSE(copied.contains(token.left(12)));
}

TEST_F(WindowTest, SettingsResultsSendOnlyAChangedUploadPairAndKeepHotkeySlotZero)
{
    test::Standin standin({"--domains", "img.example,cdn.example", "--retention-days", "30"});
    const account::Record record = test::sign_in_directly(standin.url(), standin.issue_token("Ada"), "Ada");
    Config().set("hotkey_0", "ctrl+shift+s");
    Shell shell;
    LumoraWindow& window = shell.window();
    const nlohmann::ordered_json loaded = account::upload_settings(record);
    standin.clear_journal();

    SettingsChoice same;
    same.prefs = shell.prefs();
    same.upload = UploadChoice{"img.example", 30};
    same.prefs.hotkeys = QStringList{"f1", "f2", "alt+print", ""};
    shell.apply_settings(same, loaded);
    EXPECT_EQ(standin.count("/api/client/settings"), 0);
    EXPECT_EQ(shell.prefs().hotkeys, (QStringList{"ctrl+shift+s", "f2", "alt+print", ""}));
    EXPECT_EQ(Config().text("hotkey_2"), "alt+print");

    SettingsChoice changed;
    changed.prefs = shell.prefs();
    changed.upload = UploadChoice{"img.example", 7};
    changed.prefs.delay = 2;
    shell.apply_settings(changed, loaded);
    EXPECT_EQ(standin.count("/api/client/settings"), 1);
    auto* status = window.findChild<QLabel*>("status");
    EXPECT_EQ(status->text(), "Neue Uploads: img.example, 7 Tage.");
    EXPECT_EQ(status->property("state"), "ok");
    EXPECT_EQ(Config().integer("delay", 0), 2);
}

TEST_F(WindowTest, AnUploadSettingsRefusalShowsTheUploadsWarning)
{
    test::Standin standin;
    const account::Record record = test::sign_in_directly(standin.url(), standin.issue_token("Ada"), "Ada");
    Shell shell;
    const nlohmann::ordered_json loaded = account::upload_settings(record);
    standin.set_option("settings-refuse", "500");
    SettingsChoice values;
    values.prefs = shell.prefs();
    values.upload = UploadChoice{"other.example", 9};
    QString shown;
    test::answer_box(
        "OK", [&] { shell.apply_settings(values, loaded); }, &shown);
    EXPECT_TRUE(shown.startsWith("Nicht gespeichert: ")) << shown.toStdString();
}

namespace {

// The settings dialogs still open (a closed one waits for its deferred deletion).
QList<AdvancedSettingsDialog*> open_settings_dialogs(LumoraWindow& window)
{
    QList<AdvancedSettingsDialog*> open;
    for (AdvancedSettingsDialog* dialog : window.findChildren<AdvancedSettingsDialog*>())
        if (dialog->isVisible())
            open << dialog;
    return open;
}

// "Einstellungen …" from the window's menu by real clicks. Qt's menu of a tool button runs a loop of its
// own, so the entry is clicked from a timer inside it; the call returns once the menu is gone.
bool choose_settings(LumoraWindow& window)
{
    QMenu* menu = window.window_menu();
    bool picked = false;
    QTimer pick;
    QObject::connect(&pick, &QTimer::timeout, [&] {
        if (picked || !menu->isVisible())
            return;
        for (QAction* action : menu->actions())
            if (action->text() == "Einstellungen …")
                picked = test::xdotool_click_at(menu->mapToGlobal(menu->actionGeometry(action).center()));
    });
    pick.start(40);
    test::xdotool_click(window.findChild<QToolButton*>("menuButton"));
    return test::wait_until([&] { return picked && !menu->isVisible(); }, 10000);
}

QPushButton* button_of(QWidget* root, const QString& text)
{
    for (QPushButton* button : root->findChildren<QPushButton*>())
        if (button->text() == text && button->isVisible())
            return button;
    return nullptr;
}

// Clicks a check box of the settings dialog on its indicator, through the X server, once scrolled into view.
bool click_check_box(AdvancedSettingsDialog* dialog, const QString& text)
{
    for (QCheckBox* box : dialog->findChildren<QCheckBox*>())
        if (box->text() == text) {
            dialog->findChild<QScrollArea*>()->ensureWidgetVisible(box, 0, 40);
            QTest::qWait(50);
            return test::xdotool_click_at(box->mapToGlobal(QPoint(8, box->height() / 2)));
        }
    return false;
}

} // namespace

// "Einstellungen …" opens the dialog over the running loop: the test's own code goes on while the dialog, and
// the key recorder over it, are up (a timer ticks meanwhile, always at the test's loop level, never inside a
// loop of a dialog's own). A second request brings the same dialog forward; "Abbrechen" stores nothing, and
// "Speichern" stores what real clicks and keys changed.
TEST_F(WindowTest, SettingsOpenOverTheRunningLoopOnceAtATime)
{
    Config().set("notifications", true);
    Shell shell;
    LumoraWindow& window = shell.window();
    window.show_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Once the test has seen a dialog open, every tick runs in the test's loop.
    bool watching = false;
    int ticks = 0;
    int deepest = -1;   // the deepest loop level a tick ran at while a dialog was up
    QElapsedTimer held; // how long a dialog has been up before the test's code saw it
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!watching) {
            // A dialog that holds this code up in a loop of its own is closed after a while: the test then
            // fails instead of hanging.
            if (!modal)
                held.invalidate();
            else if (!held.isValid())
                held.start();
            else if (held.elapsed() > 15000)
                modal->reject();
            return;
        }
        if (!modal)
            return;
        ++ticks;
        deepest = std::max(deepest, QThread::currentThread()->loopLevel());
    });
    ticker.start(10);
    const auto open_dialog = [&]() -> AdvancedSettingsDialog* {
        if (!choose_settings(window))
            return nullptr;
        AdvancedSettingsDialog* dialog = nullptr;
        test::wait_until(
            [&] {
                const auto open = open_settings_dialogs(window);
                dialog = open.size() == 1 ? open.first() : nullptr;
                return dialog && dialog->windowHandle() && dialog->windowHandle()->isExposed() &&
                       dialog->isActiveWindow();
            },
            10000);
        return dialog;
    };

    // Opened, and the call that opened it is over: this line runs while the dialog is up.
    AdvancedSettingsDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget(), &window);
    watching = true;
    const int ticks_before = ticks;
    QTest::qWait(200);
    EXPECT_GT(ticks, ticks_before);
    EXPECT_EQ(deepest, 0);

    // Asked again: the window's menu button takes no click under its dialog, and the menu entry by any other
    // way opens no second one.
    test::xdotool_click(window.findChild<QToolButton*>("menuButton"));
    QTest::qWait(300);
    EXPECT_FALSE(window.window_menu()->isVisible());
    for (QAction* action : window.window_menu()->actions())
        if (action->text() == "Einstellungen …")
            action->trigger();
    QTest::qWait(100);
    EXPECT_EQ(open_settings_dialogs(window), QList<AdvancedSettingsDialog*>{dialog});
    EXPECT_EQ(QApplication::activeModalWidget(), dialog);

    // "Abbrechen" after a change: nothing stored.
    ASSERT_TRUE(click_check_box(dialog, "Benachrichtigungen"));
    ASSERT_TRUE(test::wait_until([&] { return !dialog->get_settings().prefs.notify; }, 10000));
    QPointer<AdvancedSettingsDialog> cancelled(dialog);
    ASSERT_TRUE(test::xdotool_click(button_of(dialog, "Abbrechen")));
    ASSERT_TRUE(test::wait_until([&] { return !cancelled || !cancelled->isVisible(); }, 10000));
    EXPECT_TRUE(Config().flag("notifications", false));
    EXPECT_TRUE(shell.prefs().notify);

    // Again: the change, a further hotkey recorded through the recorder window over the dialog (also open
    // while this code runs), then "Speichern".
    watching = false;
    dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    watching = true;
    ASSERT_TRUE(click_check_box(dialog, "Benachrichtigungen"));
    ASSERT_TRUE(test::wait_until([&] { return !dialog->get_settings().prefs.notify; }, 10000));
    QPushButton* festlegen = button_of(dialog, "Festlegen");
    ASSERT_NE(festlegen, nullptr);
    dialog->findChild<QScrollArea*>()->ensureWidgetVisible(festlegen, 0, 40);
    QTest::qWait(50);
    ASSERT_TRUE(test::xdotool_click(festlegen));
    HotkeyRecorderDialog* recorder = nullptr;
    ASSERT_TRUE(test::wait_until(
        [&] {
            recorder = qobject_cast<HotkeyRecorderDialog*>(QApplication::activeModalWidget());
            return recorder && recorder->isActiveWindow() && recorder->recorder_thread() &&
                   recorder->recorder_thread()->is_listening();
        },
        10000));
    EXPECT_EQ(recorder->windowModality(), Qt::WindowModal);
    EXPECT_EQ(recorder->parentWidget(), dialog);
    ASSERT_TRUE(test::xdotool({"key", "F9"}));
    ASSERT_TRUE(test::wait_until([&] { return recorder->get_recorded_key() == "f9"; }, 10000));
    ASSERT_TRUE(test::xdotool_click(button_of(recorder, "Übernehmen")));
    ASSERT_TRUE(test::wait_until([&] { return QApplication::activeModalWidget() == dialog; }, 10000));
    EXPECT_EQ(dialog->get_settings().prefs.hotkeys.value(1), "f9");

    QPointer<AdvancedSettingsDialog> saved(dialog);
    ASSERT_TRUE(test::xdotool_click(button_of(dialog, "Speichern")));
    ASSERT_TRUE(test::wait_until([&] { return !saved || !saved->isVisible(); }, 10000));
    EXPECT_FALSE(Config().flag("notifications", true));
    EXPECT_EQ(Config().text("hotkey_1"), "f9");
    EXPECT_FALSE(shell.prefs().notify);
    EXPECT_EQ(deepest, 0) << "a dialog ran a loop of its own";
    EXPECT_GT(ticks, ticks_before);
}

// The answer to a check the user asked for opens over the window and returns; a second answer while the first
// is up opens no second box.
TEST_F(WindowTest, AnUpdateAnswerOpensOneBoxAtATime)
{
    Shell shell;
    LumoraWindow& window = shell.window();
    window.show_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Q_EMIT shell.updates().up_to_date("Lumora ist aktuell.");
    Q_EMIT shell.updates().check_failed("Keine Verbindung.", true);
    const auto boxes = [&] {
        QList<QMessageBox*> shown;
        for (QMessageBox* box : window.findChildren<QMessageBox*>())
            if (box->isVisible())
                shown << box;
        return shown;
    };
    ASSERT_EQ(boxes().size(), 1);
    QMessageBox* box = boxes().first();
    EXPECT_EQ(box->windowTitle(), "Updates");
    EXPECT_EQ(box->text(), "Lumora ist aktuell.");
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    ASSERT_TRUE(test::xdotool_click(box->buttons().first()));
    ASSERT_TRUE(test::wait_until([&] { return boxes().isEmpty(); }, 10000));

    // Once it is closed, the next answer comes up; also in the same turn of the loop, while the closed box
    // still waits to be deleted.
    Q_EMIT shell.updates().check_failed("Keine Verbindung.", true);
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_EQ(boxes().first()->text(), "Keine Verbindung.");
    EXPECT_EQ(boxes().first()->icon(), QMessageBox::Warning);
    boxes().first()->accept();
    Q_EMIT shell.updates().up_to_date("Lumora ist aktuell.");
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_EQ(boxes().first()->text(), "Lumora ist aktuell.");
    boxes().first()->accept();
}
