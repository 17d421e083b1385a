// Texts the window shows that come from outside (the service, the account name, the settings file, file
// names) are drawn as text, never as markup, in every label and message box; a long last link is shortened
// with "…" instead of being cut off.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

#include "app/gui_start.h"
#include "app/login_page.h"
#include "app/settings_dialog.h"
#include "app/shell/shell.h"
#include "app/theme.h"
#include "app/view/elided_label.h"
#include "core/config.h"
#include "markup_support.h"
#include "service/upload_settings.h"
#include "support/desktop.h"
#include "support/standin.h"
#include "window_support.h"

using namespace lumora;

namespace {

struct WindowTexts : ::testing::Test {
    static void SetUpTestSuite()
    {
        install_qt_translation(*qApp);
        theme::apply(*qApp);
    }
    test::FreshHome home;
    QString markup = test::hostile_markup(test::loud_picture(home.home()));
};

// What a message box showed while action ran: its text, how it drew it, and the loud pixels in it.
struct Box {
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    int loud = -1;
};

Box box_of(const std::function<void()>& action)
{
    auto seen = std::make_shared<Box>();
    auto answered = std::make_shared<bool>(false);
    QTimer::singleShot(0, [seen, answered] {
        QMessageBox* box = nullptr;
        test::wait_until([&box] {
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return box && box->isVisible() && QTest::qWaitForWindowExposed(box);
        });
        if (box) {
            QTest::qWait(200);
            seen->text = box->text();
            seen->format = box->textFormat();
            seen->loud = test::loud_pixels(box);
            box->reject();
        }
        *answered = true;
    });
    action();
    test::wait_until([answered] { return *answered; }, 10000);
    return *seen;
}

} // namespace

// The account name, the status line, the last link, the update banner and the sign-in page's labels, each
// given the markup: shown as the text it is, no picture drawn, no /dev/zero read.
TEST_F(WindowTexts, LabelsShowOutsideTextsAsText)
{
    test::Standin standin;
    test::sign_in_directly(standin.url(), standin.issue_token(markup), markup);
    const long before = test::resident_mb();
    Shell shell;
    LumoraWindow& window = shell.window();
    window.show_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QLabel* account = nullptr;
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->text().contains("auf 127.0.0.1"))
            account = label;
    ASSERT_TRUE(account);
    window.set_status(markup, "error");
    window.set_last_link(markup);
    window.update_banner()->show_offer(markup, false, true);
    QTest::qWait(300);
    EXPECT_EQ(test::loud_pixels(&window), 0);
    EXPECT_TRUE(account->text().contains(markup.toHtmlEscaped()));
    auto* status = window.findChild<QLabel*>("status");
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
    EXPECT_EQ(status->text(), markup);
    EXPECT_EQ(window.findChild<QLabel*>("lastUrl")->textFormat(), Qt::PlainText);

    window.update_banner()->show_failure(markup);
    QTest::qWait(100);
    EXPECT_EQ(test::loud_pixels(&window), 0);
    EXPECT_EQ(test::loud_pixels(window.update_banner()), 0);

    shell.account().sign_out();
    ASSERT_EQ(test::current_page(window), LumoraWindow::PAGE_LOGIN);
    for (const char* name : {"code", "hint"})
        EXPECT_EQ(window.login_page()->findChild<QLabel*>(name)->textFormat(), Qt::PlainText) << name;
    EXPECT_LT(test::resident_mb() - before, 300) << before;
}

// Message boxes that carry a text from outside: the update check's failure, a hotkey listener's error, the
// info box with the account name, and the service's refusal of the upload settings.
TEST_F(WindowTexts, MessageBoxesShowOutsideTextsAsText)
{
    test::Standin standin;
    const account::Record record = test::sign_in_directly(standin.url(), standin.issue_token("Ada"), markup);
    Shell shell;
    const nlohmann::ordered_json loaded = account::upload_settings(record);
    // The service's answer is JSON: its text carries ' unchanged.
    const QString refusal = test::hostile_markup(test::loud_picture(home.home()), QLatin1Char('\''));
    standin.set_option("fail", "/api/client/settings=500,error=" + refusal);
    SettingsChoice values;
    values.prefs = shell.prefs();
    values.upload = UploadChoice{"other.example", 9};

    const struct {
        const char* what;
        std::function<void()> action;
        QString shown;
    } cases[] = {
        {"update check", [&] { Q_EMIT shell.updates().check_failed(markup, true); }, markup},
        {"hotkey listener", [&] { shell.hotkeys().handle_hotkey_error(markup); }, markup},
        {"info", [&] { shell.show_info(); }, "Konto: " + markup + " auf 127.0.0.1"},
        {"upload settings", [&] { shell.apply_settings(values, loaded); }, "Nicht gespeichert: " + refusal},
    };
    const long before = test::resident_mb();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Box box = box_of(c.action);
        EXPECT_TRUE(box.text.contains(c.shown)) << box.text.toStdString();
        EXPECT_EQ(box.format, Qt::PlainText);
        EXPECT_EQ(box.loud, 0);
    }
    EXPECT_LT(test::resident_mb() - before, 300) << before;
}

// A link wider than the field is shortened in its middle with "…" and fits; the buttons keep the whole link.
TEST_F(WindowTexts, ALongLastLinkIsShortenedWithAnEllipsis)
{
    const QString link = "https://vistrel.example/i/" + QString(300, 'a') + "-ende.png";
    Config().set("last_url", link);
    test::Standin standin;
    test::sign_in_directly(standin.url(), standin.issue_token("Ada"), "Ada");
    Shell shell;
    LumoraWindow& window = shell.window();
    window.show_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* label = window.findChild<QLabel*>("lastUrl");
    ASSERT_TRUE(label);
    const QString shown = label->text();
    EXPECT_TRUE(shown.startsWith("https://vistrel.")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("a-ende.png")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
    EXPECT_EQ(shell.prefs().last_link, link);
    // A short one is shown whole.
    window.set_last_link("https://vistrel.example/i/kurz.png");
    EXPECT_EQ(label->text(), "https://vistrel.example/i/kurz.png");
}
