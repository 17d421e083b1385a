// The sign-in page end to end against the stand-in: the device code and browser flows, their failures,
// cancelling, another server, and the sign-out from the menu.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/gui_start.h"
#include "app/login_page.h"
#include "app/shell/shell.h"
#include "app/theme.h"
#include "support/desktop.h"
#include "support/standin.h"
#include "window_support.h"

using namespace lumora;

namespace {

// Each test gets its own FreshHome member, set up before that test and dropped after it. The
// helpers below find the page's widgets afresh on every call, by visible text, object name or
// label traits, so they hold no pointers between steps.
struct LoginPageTest : ::testing::Test {
    // Runs once, before the suite's first test, because both calls act on the single application
    // object that every test and every Shell share.
    static void SetUpTestSuite()
    {
        install_qt_translation(*qApp);
        theme::apply(*qApp);
    }

    // Shows the window with the server field set to the stand-in's address.
    void open(LumoraWindow& window, const QString& server)
    {
        window.show_window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // "Ändern" is clicked before the field gets its text. field() then returns whichever
        // QLineEdit findChild finds on the page, so the page should keep a single line edit for
        // these tests to type into the server field.
        QTest::mouseClick(test::find_button(window.login_page(), "Ändern"), Qt::LeftButton);
        field(window)->setText(server);
    }
    QLineEdit* field(LumoraWindow& window) { return window.login_page()->findChild<QLineEdit*>(); }
    // The message label has no object name, so it is found by its traits: the first QLabel without
    // a name that wraps words and shows rich text. The result is nullptr when no label matches,
    // for example once the label gets an object name.
    QLabel* message(LumoraWindow& window)
    {
        for (QLabel* label : window.login_page()->findChildren<QLabel*>())
            if (label->objectName().isEmpty() && label->wordWrap() && label->textFormat() == Qt::RichText)
                return label;
        return nullptr;
    }
    // A hidden label reads as an empty string, so text left over from an earlier step never
    // matches once the page has hidden it.
    QString shown_message(LumoraWindow& window)
    {
        QLabel* label = message(window);
        return label->isVisible() ? label->text() : QString();
    }
    // Idle needs all three at once: the browser sign-in button enabled, "Abbrechen" hidden and the
    // code button visible. The tests check it after failures, after cancelling and after signing
    // out.
    bool idle(LumoraWindow& window)
    {
        return test::find_button(window.login_page(), "Mit Vistrel anmelden")->isEnabled() &&
               !test::find_button(window.login_page(), "Abbrechen")->isVisible() &&
               test::find_button(window.login_page(), "Kein Browser hier? Mit Code anmelden")->isVisible();
    }

    test::FreshHome home;
};

} // namespace

TEST_F(LoginPageTest, DeviceCodeSignsInAndTheMenuSignsOutWithARevoke)
{
    test::Standin standin({"--approve-after", "1", "--device-interval", "1", "--account", "Jürgen"});
    Shell shell;
    LumoraWindow& window = shell.window();
    open(window, standin.url() + "/");
    EXPECT_EQ(window.login_page()->findChild<QLabel*>("hint")->text(), "Server: 127.0.0.1");

    // A real click through the X server on the code button.
    ASSERT_TRUE(
        test::xdotool_click(test::find_button(window.login_page(), "Kein Browser hier? Mit Code anmelden")));
    auto* code = window.login_page()->findChild<QLabel*>("code");
    ASSERT_TRUE(test::wait_until([&] { return code->isVisible(); }, 10000));
    EXPECT_FALSE(code->text().isEmpty());
    EXPECT_TRUE(shown_message(window).startsWith("Öffne <a href=\"" + standin.url() + "/device"))
        << shown_message(window).toStdString();
    EXPECT_TRUE(shown_message(window).endsWith("auf einem Gerät mit Browser und bestätige diesen Code:"));
    // While a code is shown, the browser sign-in stays disabled, so only one flow runs at a time.
    EXPECT_FALSE(test::find_button(window.login_page(), "Mit Vistrel anmelden")->isEnabled());

    ASSERT_TRUE(
        test::wait_until([&] { return test::current_page(window) == LumoraWindow::PAGE_MAIN; }, 30000));
    // The record is checked before it is dereferenced on the next two lines.
    ASSERT_TRUE(shell.account().record().has_value());
    EXPECT_EQ(shell.account().record()->account, "Jürgen");
    EXPECT_EQ(shell.account().record()->server.text(), standin.url());
    EXPECT_TRUE(window.isVisible());
    // The preference fetch after the sign-in.
    EXPECT_TRUE(test::wait_until([&] { return standin.count("/api/client/prefs") >= 1; }, 10000));

    // "Nein" changes nothing; "Ja" revokes the device and brings the sign-in page back.
    test::answer_box("Nein", [&] { shell.sign_out(); });
    // After "Nein" the account record is still there, and no revoke is expected at this point.
    EXPECT_TRUE(shell.account().record().has_value());
    // The question waits over the window without a loop of its own; a real click answers it.
    shell.sign_out();
    // sign_out() returns while the question is still open, so activeModalWidget() finds it.
    // WindowModal means it blocks only this window, not the whole application.
    auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->windowModality(), Qt::WindowModal);
    EXPECT_EQ(question->text(), "Abmelden? Das Gerät wird auf Vistrel getrennt.");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(question));
    ASSERT_TRUE(test::xdotool_click(question->button(QMessageBox::Yes)));
    ASSERT_TRUE(test::wait_until([&] { return !shell.account().record().has_value(); }, 10000));
    EXPECT_EQ(standin.count("/api/client/revoke"), 1);
    EXPECT_FALSE(QFile::exists(account::account_path()));
    EXPECT_EQ(test::current_page(window), LumoraWindow::PAGE_LOGIN);
    EXPECT_TRUE(idle(window));
}

TEST_F(LoginPageTest, DeviceCodeFailuresEndIdleWithTheirText)
{
    const struct {
        QStringList options;
        QString text;
    } cases[] = {
        {{"--deny-device", "--device-interval", "1"}, "Die Anmeldung wurde abgelehnt."},
        {{"--approve-after", "1000", "--device-interval", "1", "--device-expires", "2"},
         "Der Code ist abgelaufen. Bitte erneut anmelden."},
    };
    for (const auto& c : cases) {
        test::Standin standin(c.options);
        Shell shell;
        LumoraWindow& window = shell.window();
        open(window, standin.url());
        QTest::mouseClick(test::find_button(window.login_page(), "Kein Browser hier? Mit Code anmelden"),
                          Qt::LeftButton);
        EXPECT_EQ(shown_message(window), "Code wird angefordert …");
        EXPECT_TRUE(test::wait_until([&] { return shown_message(window) == c.text; }, 30000))
            << shown_message(window).toStdString();
        EXPECT_TRUE(idle(window));
        EXPECT_FALSE(window.login_page()->findChild<QLabel*>("code")->isVisible());
        EXPECT_EQ(test::current_page(window), LumoraWindow::PAGE_LOGIN);
    }
}

TEST_F(LoginPageTest, BrowserSignInThroughABrowserThatConfirms)
{
    test::Standin standin({"--account", "Ada"});
    test::TestPath path;
    path.add_fake("xdg-open", FAKE_BROWSER);
    for (const char* tool : {"curl", "sed", "mkdir"})
        ASSERT_TRUE(path.add_real(tool)) << tool;
    path.set_env();
    Shell shell;
    LumoraWindow& window = shell.window();
    open(window, standin.url());
    QTest::mouseClick(test::find_button(window.login_page(), "Mit Vistrel anmelden"), Qt::LeftButton);
    EXPECT_EQ(shown_message(window), "Bestätige die Anmeldung im Browser, er hat sich gerade geöffnet.");
    ASSERT_TRUE(
        test::wait_until([&] { return test::current_page(window) == LumoraWindow::PAGE_MAIN; }, 30000))
        << shown_message(window).toStdString();
    EXPECT_EQ(shell.account().record()->account, "Ada");
    EXPECT_TRUE(test::read_file(path.record_dir() + "/browser.log")
                    .startsWith((standin.url() + "/connect?").toUtf8()));
}

// xdg-open that finds no browser (exit 3, "no method available"): the page says so, offers the address to
// copy and the code sign-in, which then takes over from the waiting browser flow.
TEST_F(LoginPageTest, ABrowserThatCannotBeOpenedOffersTheAddressAndTheCode)
{
    test::Standin standin({"--approve-after", "1", "--device-interval", "1", "--account", "Ada"});
    test::TestPath path;
    path.add_fake("xdg-open");
    ASSERT_TRUE(path.add_real("xdotool"));
    path.set_env();
    // The fake xdg-open exits with 3, the code the comment above names for "no method available".
    test::ScopedEnv exit_code("FAKE_EXIT_CODE", QStringLiteral("3"));
    Shell shell;
    LumoraWindow& window = shell.window();
    open(window, standin.url());
    QTest::mouseClick(test::find_button(window.login_page(), "Mit Vistrel anmelden"), Qt::LeftButton);
    ASSERT_TRUE(test::wait_until(
        [&] { return shown_message(window).startsWith("Es konnte kein Browser geöffnet werden."); }, 15000))
        << shown_message(window).toStdString();
    const auto opened = path.wait_for_records("xdg-open");
    ASSERT_EQ(opened.size(), 1u);
    const QString address = test::record_values(opened[0], "arg").value(0);
    EXPECT_TRUE(address.startsWith(standin.url() + "/connect?")) << address.toStdString();
    // The href holds the address HTML-escaped, so characters such as & in its query appear escaped
    // in the label's rich text.
    EXPECT_TRUE(shown_message(window).contains("<a href=\"" + address.toHtmlEscaped() + "\">"));
    QPushButton* copy = test::find_button(window.login_page(), "Adresse kopieren");
    ASSERT_TRUE(copy && copy->isVisible());
    ASSERT_TRUE(test::xdotool_click(copy));
    EXPECT_TRUE(test::wait_until([&] { return QApplication::clipboard()->text() == address; }, 10000));
    QPushButton* code_button = test::find_button(window.login_page(), "Kein Browser hier? Mit Code anmelden");
    ASSERT_TRUE(code_button->isVisible());
    EXPECT_TRUE(test::find_button(window.login_page(), "Abbrechen")->isVisible());

    // The code flow starts while the browser flow is still waiting. The page then hides "Adresse
    // kopieren" and finishes through the code.
    ASSERT_TRUE(test::xdotool_click(code_button));
    auto* code = window.login_page()->findChild<QLabel*>("code");
    ASSERT_TRUE(test::wait_until([&] { return code->isVisible(); }, 10000));
    EXPECT_TRUE(shown_message(window).startsWith("Öffne <a href=\"" + standin.url() + "/device"));
    EXPECT_FALSE(copy->isVisible());
    ASSERT_TRUE(
        test::wait_until([&] { return test::current_page(window) == LumoraWindow::PAGE_MAIN; }, 30000));
    EXPECT_EQ(shell.account().record()->account, "Ada");
}

TEST_F(LoginPageTest, CancellingABrowserSignInReturnsToIdleThenSaysCancelled)
{
    test::Standin standin;
    test::TestPath path;
    path.add_fake("xdg-open"); // opens nothing: the sign-in waits
    path.set_env();
    Shell shell;
    LumoraWindow& window = shell.window();
    open(window, standin.url());
    QTest::mouseClick(test::find_button(window.login_page(), "Mit Vistrel anmelden"), Qt::LeftButton);
    ASSERT_TRUE(test::find_button(window.login_page(), "Abbrechen")->isVisible());
    // This waits until xdg-open has really been called, so the cancel interrupts a flow that is
    // already running.
    path.wait_for_records("xdg-open");
    QTest::mouseClick(test::find_button(window.login_page(), "Abbrechen"), Qt::LeftButton);
    EXPECT_TRUE(idle(window));
    // Idle is reached at once, but the cancel message may come later, hence the wait.
    EXPECT_TRUE(test::wait_until([&] { return shown_message(window) == "Anmeldung abgebrochen."; }));
    // The worker must be gone and no stale worker may be left, so a cancelled flow leaves nothing
    // running.
    EXPECT_TRUE(test::wait_until([&] {
        return window.login_page()->login_worker() == nullptr &&
               window.login_page()->stale_worker_count() == 0;
    }));
}

TEST_F(LoginPageTest, AServerOfAnotherSchemeIsRefusedBeforeAnyRequest)
{
    test::Standin standin;
    Shell shell;
    LumoraWindow& window = shell.window();
    open(window, "ftp://127.0.0.1:" + QString::number(standin.port()));
    QTest::mouseClick(test::find_button(window.login_page(), "Kein Browser hier? Mit Code anmelden"),
                      Qt::LeftButton);
    EXPECT_EQ(shown_message(window), "Die Server-Adresse muss mit https:// beginnen.");
    EXPECT_TRUE(idle(window));
    EXPECT_EQ(window.login_page()->login_worker(), nullptr);
    EXPECT_TRUE(standin.journal().empty());

    // An empty field means the service's default address.
    field(window)->clear();
    EXPECT_EQ(window.login_page()->server().text(), account::DEFAULT_SERVER);
    EXPECT_EQ(window.login_page()->findChild<QLabel*>("hint")->text(),
              "Server: " + QUrl(account::DEFAULT_SERVER).host());
}
