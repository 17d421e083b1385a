// The main window on a real X server: pages, menu, settings, closing and quitting, the info box, and the
// application of the settings dialog's results against the stand-in.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/gui_start.h"
#include "app/settings_dialog.h"
#include "app/shell/shell.h"
#include "app/theme.h"
#include "core/config.h"
#include "core/constants.h"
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
