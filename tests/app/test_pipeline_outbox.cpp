// The window's captures go through the outbox: a capture whose upload fails waits there and is delivered by
// the retry once the service answers again, with the link in the last-link field, the history and a tray
// message; a retry long after the capture leaves the user's clipboard alone.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTest>
#include <gtest/gtest.h>

#include "app/shell/account_controller.h"
#include "app/shell/outbox_controller.h"
#include "app/shell/shell.h"
#include "app/shell/tray_controller.h"
#include "app/view/elided_label.h"
#include "pipeline_support.h"
#include "service/history.h"
#include "service/outbox.h"
#include "service/outbox_runner.h"

using namespace lumora;
using namespace lumora::pipeline_test;

namespace {

account::TokenResult token_for(test::Standin& standin, const QString& name)
{
    account::TokenResult token;
    token.access_token = standin.issue_token(name, "outbox");
    token.account = name;
    token.device = QStringLiteral("outbox");
    token.server = ServiceAddress(standin.url());
    return token;
}

// Answers the next question box with button and records its text.
std::unique_ptr<Driver> answer(QStringList& questions, QMessageBox::StandardButton button)
{
    return std::make_unique<Driver>([&questions, button] {
        QMessageBox* box = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* shown = qobject_cast<QMessageBox*>(widget); shown && shown->isVisible())
                box = shown;
        if (!box)
            return false;
        questions << box->text();
        box->button(button)->click();
        return true;
    });
}

} // namespace

// Service down (the connection ends without an answer) → capture → service up: the capture waits with
// "Upload wartet: 1" in the status line and the tray tooltip, the back-off's retry uploads it once, and the
// link lands in the last-link field, the settings, the history and a tray message. The first capture is
// retried within a minute and takes the clipboard; the second one's capture time lies two minutes back, so
// its late link leaves the clipboard alone until the message's "Link kopieren".
TEST_F(Pipeline, ACaptureTakenWhileTheServiceIsDownIsDeliveredLaterOnce)
{
    TrayHost host;
    ASSERT_TRUE(host.start());
    NotificationMonitor notifications;
    sign_in();
    Shell shell;
    LumoraWindow& window = shell.window();
    window.show_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    choose_mode(window, "Vollbild");
    outbox::Outbox box;

    for (const bool long_ago : {false, true}) {
        SCOPED_TRACE(long_ago ? "retried long after the capture" : "retried within a minute");
        standin_.clear_journal();
        standin_.set_option("fail", "/api/upload=dropx1");
        set_clipboard("meins");
        auto driver = accept_editor();
        shell.take_screenshot();
        ASSERT_TRUE(
            test::wait_until([&] { return status(window)->text().contains("Upload wartet: 1"); }, 60000))
            << status(window)->text().toStdString();
        EXPECT_TRUE(status(window)->text().startsWith("Upload fehlgeschlagen"))
            << status(window)->text().toStdString();
        EXPECT_TRUE(status(window)->text().contains(", nächster Versuch "));
        EXPECT_TRUE(shell.tray().tray_icon()->toolTip().contains("Upload wartet: 1"))
            << shell.tray().tray_icon()->toolTip().toStdString();
        const auto waiting = box.entries();
        ASSERT_EQ(waiting.size(), 1u);
        EXPECT_EQ(waiting[0].mode, "fullscreen");
        EXPECT_EQ(waiting[0].attempts, 1);
        if (long_ago) {
            outbox::Entry entry = waiting[0];
            entry.time = entry.time.addSecs(-120);
            ASSERT_TRUE(box.save(entry));
        }
        const std::size_t messages_before = notifications.shown().size();

        // The back-off's 10 s, then the service answers.
        ASSERT_TRUE(test::wait_until([&] { return box.count() == 0; }, 40000));
        ASSERT_TRUE(test::wait_until([&] { return shell.outbox().waiting() == 0; }, 5000));
        EXPECT_EQ(standin_.count("/api/upload"), 2) << "one dropped, one delivered";
        const QString link = shell.prefs().last_link;
        EXPECT_TRUE(link.startsWith(standin_.url() + "/i/")) << link.toStdString();
        EXPECT_EQ(window.findChild<ElidedLabel*>("lastUrl")->full_text(), link);
        EXPECT_EQ(Config().get("last_url").toString(), link);
        EXPECT_FALSE(shell.tray().tray_icon()->toolTip().contains("Upload wartet"));
        const auto records = history::History().latest(10, false);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.front().link, link);
        EXPECT_EQ(records.front().source, "fullscreen");
        EXPECT_EQ(records.front().outbox_id, waiting[0].id);
        EXPECT_EQ(records.size(), long_ago ? 2u : 1u);

        ASSERT_TRUE(test::wait_until([&] { return notifications.shown().size() > messages_before; }, 10000));
        EXPECT_EQ(notifications.shown().back().first, "Nachträglich hochgeladen");
        EXPECT_TRUE(notifications.shown().back().second.contains(link))
            << notifications.shown().back().second.toStdString();
        if (!long_ago) {
            EXPECT_TRUE(test::wait_until([&] { return clipboard() == link; }, 10000))
                << clipboard().toStdString();
            EXPECT_TRUE(wait_for_status(window, "Nachträglich hochgeladen, Link kopiert."));
            continue;
        }
        EXPECT_TRUE(wait_for_status(window, "Nachträglich hochgeladen."));
        QTest::qWait(500);
        EXPECT_EQ(clipboard(), "meins");
        // A click on the message: "Link kopieren".
        Q_EMIT shell.tray().tray_icon()->messageClicked();
        EXPECT_TRUE(test::wait_until([&] { return clipboard() == link; }, 10000))
            << clipboard().toStdString();
    }
}

// A sign-out keeps the waiting capture, which then waits for a sign-in instead of its timer. Signed in under
// another account, the user is asked first: "Nein" keeps it waiting, "Ja" uploads it there.
TEST_F(Pipeline, WaitingCapturesOutlastASignOutAndGoToAnotherAccountOnlyWhenConfirmed)
{
    sign_in();
    Shell shell;
    LumoraWindow& window = shell.window();
    window.show_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    choose_mode(window, "Vollbild");
    outbox::Outbox box;

    standin_.set_option("fail", "/api/upload=503");
    auto driver = accept_editor();
    shell.take_screenshot();
    ASSERT_TRUE(test::wait_until([&] { return shell.outbox().waiting() == 1; }, 60000));
    standin_.set_option("fail", "clear");

    shell.account().sign_out();
    ASSERT_EQ(box.entries().size(), 1u);
    EXPECT_EQ(box.entries()[0].state, outbox::State::SignIn);
    EXPECT_EQ(box.entries()[0].account, "Jürgen");
    EXPECT_FALSE(outbox::Outbox::next_try(box.entries()).isValid()) << "no timer while signed out";
    EXPECT_EQ(shell.outbox().summary(), "Upload wartet: 1");

    QStringList questions;
    {
        ASSERT_EQ(shell.outbox().runner().waiting_for_other_account("Ada"), 1);
        auto no = answer(questions, QMessageBox::No);
        shell.account().complete_sign_in(token_for(standin_, "Ada"));
        ASSERT_TRUE(test::wait_until([&] { return no->done(); }, 10000));
        ASSERT_EQ(questions, QStringList{"1 Aufnahmen warten. Mit Ada hochladen?"});
    }
    QTest::qWait(1000);
    ASSERT_EQ(box.entries().size(), 1u);
    EXPECT_EQ(box.entries()[0].state, outbox::State::SignIn);
    EXPECT_EQ(standin_.count("/api/upload"), 1);

    shell.account().sign_out();
    {
        auto yes = answer(questions, QMessageBox::Yes);
        shell.account().complete_sign_in(token_for(standin_, "Ada"));
        ASSERT_TRUE(test::wait_until([&] { return yes->done(); }, 10000));
        ASSERT_EQ(questions.size(), 2);
    }
    ASSERT_TRUE(test::wait_until([&] { return box.count() == 0; }, 30000));
    EXPECT_EQ(standin_.count("/api/upload"), 2);
    ASSERT_TRUE(test::wait_until([&] { return shell.outbox().waiting() == 0; }, 5000));
    const auto records = history::History().latest(1, false);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().link, shell.prefs().last_link);
}
