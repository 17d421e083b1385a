// The shell's controllers on their own, with no window: the account controller against the stand-in (sign-in,
// sign-out, a refused token, the preference sync), the update controller against the stand-in's signed
// manifests, and the tray controller's menu.
#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/shell/account_controller.h"
#include "app/shell/tray_controller.h"
#include "app/shell/update_controller.h"
#include "core/config.h"
#include "core/constants.h"
#include "service/prefsync.h"
#include "support/desktop.h"
#include "support/standin.h"
#include "support/test_env.h"
#include "update/signing_key.h"
#include "window_support.h"

using namespace lumora;

namespace {

// Builds a token result as a finished sign-in delivers it. The Standin issues a real access token
// for the name on device "box", and the server address is the Standin's URL, so the controller's
// later requests reach it.
account::TokenResult token_for(test::Standin& standin, const QString& name)
{
    account::TokenResult token;
    token.access_token = standin.issue_token(name, "box");
    token.account = name;
    token.device = QStringLiteral("box");
    token.server = ServiceAddress(standin.url());
    return token;
}

// Members are built in declaration order, so the fresh home exists before the Standin and the
// Config are created. Each test therefore starts without a stored account record.
struct AccountControllerTest : ::testing::Test {
    test::FreshHome home;
    test::Standin standin;
    Config config;
};

TEST_F(AccountControllerTest, SigningInStoresTheRecordAndPullsThePreferences)
{
    config.set("editor/pen_width", 7); // a local tool value the account does not hold yet
    AccountController account(&config);
    EXPECT_FALSE(account.signed_in());
    QSignalSpy changed(&account, &AccountController::signed_in_changed);
    QSignalSpy synced(&account, &AccountController::prefs_synced);

    account.complete_sign_in(token_for(standin, "Jürgen"));
    ASSERT_TRUE(account.signed_in());
    EXPECT_EQ(account.record()->account, "Jürgen");
    EXPECT_EQ(account.description(), "Jürgen auf 127.0.0.1");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_TRUE(changed[0][0].toBool());
    ASSERT_TRUE(account::current());
    EXPECT_EQ(account::current()->account, "Jürgen");

    // The pull finds an account without preferences, so the local values are pushed.
    ASSERT_TRUE(test::wait_until([&] { return synced.count() == 2; }, 20000));
    // The pull and the push run asynchronously, so the test waits up to 20 seconds for both
    // prefs_synced signals; the first argument of each names the direction.
    EXPECT_EQ(synced[0][0].toString(), "pull");
    EXPECT_EQ(synced[1][0].toString(), "push");
    // Both directions use the same endpoint, which makes two requests in total. After the push,
    // changed_since_sync reports false for the current config.
    EXPECT_EQ(standin.count("/api/client/prefs"), 2);
    EXPECT_FALSE(prefsync::changed_since_sync(config));

    // A second controller starts from the stored record.
    EXPECT_EQ(AccountController(&config).record()->account, "Jürgen");
}

TEST_F(AccountControllerTest, AFailedSignInReportsItsTextAndKeepsTheDeviceSignedOut)
{
    AccountController account(&config);
    QSignalSpy failed(&account, &AccountController::sign_in_failed);
    QSignalSpy changed(&account, &AccountController::signed_in_changed);
    account::TokenResult token = token_for(standin, "Ada");
    token.upload_url = "ftp://elsewhere.example/api/upload"; // an address the token must not go to
    // The unsafe upload address is refused inside complete_sign_in. Only sign_in_failed fires,
    // with its full text, and signed_in_changed never fires because the state never changed.
    account.complete_sign_in(token);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed[0][0].toString(),
              "Anmeldung fehlgeschlagen: Der Server nennt eine unsichere Upload-Adresse.");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(account.signed_in());
    EXPECT_FALSE(account::current());
}

TEST_F(AccountControllerTest, SignOutAndARefusedTokenBothForgetTheDevice)
{
    // revoke_calls is the expected number of requests to the revoke endpoint, and revoked_signals
    // is how often the revoked signal must fire.
    struct Case {
        const char* what;
        void (*act)(AccountController&);
        int revoke_calls;
        int revoked_signals;
    };
    // Both paths call the revoke endpoint once, but only revoke() emits revoked with its message;
    // sign_out emits just signed_in_changed.
    const Case cases[] = {
        {"sign-out from the menu", [](AccountController& a) { a.sign_out(); }, 1, 0},
        {"the service refused the token", [](AccountController& a) { a.revoke("Abgemeldet."); }, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each pass writes a stored record directly and clears the journal, so the endpoint count
        // covers only this case. The controller then starts signed in from that record.
        test::sign_in_directly(standin.url(), standin.issue_token("Ada"), "Ada");
        standin.clear_journal();
        AccountController account(&config);
        ASSERT_TRUE(account.signed_in());
        QSignalSpy changed(&account, &AccountController::signed_in_changed);
        QSignalSpy revoked(&account, &AccountController::revoked);
        c.act(account);
        EXPECT_FALSE(account.signed_in());
        EXPECT_FALSE(account::current());
        ASSERT_EQ(changed.count(), 1);
        EXPECT_FALSE(changed[0][0].toBool());
        EXPECT_EQ(revoked.count(), c.revoked_signals);
        if (c.revoked_signals) {
            EXPECT_EQ(revoked[0][0].toString(), "Abgemeldet.");
        }
        EXPECT_EQ(standin.count("/api/client/revoke"), c.revoke_calls);
    }
}

// A push goes out only when sync is on and the synced values changed since the last sync.
TEST_F(AccountControllerTest, APushSendsOnlyChangedValuesAndNothingWhileSyncIsOff)
{
    test::sign_in_directly(standin.url(), standin.issue_token("Ada"), "Ada");
    AccountController account(&config);
    QSignalSpy synced(&account, &AccountController::prefs_synced);
    account.sync_prefs(true); // never synced: the values count as changed
    ASSERT_TRUE(test::wait_until([&] { return synced.count() == 1; }, 20000));
    EXPECT_EQ(synced[0][0].toString(), "push");
    EXPECT_EQ(standin.count("/api/client/prefs"), 1);

    // Of the four calls after the journal is cleared, only the last should reach the server. That
    // call runs with sync back on and pen_width changed to 21, so the journal must hold exactly
    // one prefs request.
    standin.clear_journal();
    account.sync_prefs(true); // nothing changed since
    config.set("sync/enabled", false);
    config.set("editor/pen_width", 21);
    account.sync_prefs(true);
    account.sync_prefs(false);
    config.set("sync/enabled", true);
    account.sync_prefs(true);
    ASSERT_TRUE(test::wait_until([&] { return synced.count() == 2; }, 20000));
    const nlohmann::json requests = standin.journal("/api/client/prefs");
    ASSERT_EQ(requests.size(), 1u);
    // The prefs parameter is JSON text inside a string, so the match depends on its "key": value
    // spacing; on failure the whole journal is printed.
    EXPECT_TRUE(QString::fromStdString(requests[0]["params"].value("prefs", std::string()))
                    .contains("\"editor/pen_width\": 21"))
        << requests.dump();
}

// start writes the signing key as PEM into the temp dir and launches a Standin that signs its
// manifests with it, passing any extra options. It then points the controller at the Standin's
// /updates/ through LUMORA_UPDATE_URL and unsets APPIMAGE and FLATPAK_ID. Each test calls start
// before controller().
class UpdateControllerTest : public ::testing::Test {
protected:
    void start(const QStringList& options = {})
    {
        ASSERT_TRUE(signer_.write_pem(dir_.filePath("update-key.pem")));
        standin_ = std::make_unique<test::Standin>(
            QStringList{"--update-key", dir_.filePath("update-key.pem"), "--quiet"} + options);
        env_.set("LUMORA_UPDATE_URL", standin_->url() + "/updates/");
        // With both variables unset the run counts as a development run, which the offer reports
        // as unable to replace itself.
        env_.set("APPIMAGE", std::nullopt);
        env_.set("FLATPAK_ID", std::nullopt);
        env_.set("TMPDIR", dir_.path());
    }
    // The controller trusts only the public half of signer_, so manifests signed with the matching
    // PEM pass and any other signature fails.
    std::unique_ptr<UpdateController> controller()
    {
        auto updates = std::make_unique<UpdateController>();
        updates->keys = QStringList{signer_.public_base64()};
        return updates;
    }

    test::FreshHome home_;
    test::SigningKey signer_;
    QTemporaryDir dir_;
    test::ScopedEnv env_;
    std::unique_ptr<test::Standin> standin_;
};

TEST_F(UpdateControllerTest, ANewerReleaseIsOfferedAndAChannelChangeWithdrawsIt)
{
    start();
    auto updates = controller();
    QSignalSpy offered(updates.get(), &UpdateController::offered);
    QSignalSpy withdrawn(updates.get(), &UpdateController::withdrawn);
    // The offered arguments are the version followed by three flags; the last flag is true only
    // for the offer that change_channel asked for.
    updates->set_channel("stable");
    updates->check();
    ASSERT_TRUE(test::wait_until([&] { return offered.count() == 1; }, 30000));
    EXPECT_EQ(offered[0][0].toString(), "1.0.2");
    EXPECT_FALSE(offered[0][1].toBool());
    EXPECT_FALSE(offered[0][2].toBool()); // a development run cannot replace itself
    EXPECT_FALSE(offered[0][3].toBool());
    ASSERT_TRUE(updates->pending_release());
    EXPECT_EQ(updates->pending_release()->version, "1.0.2");

    // change_channel withdraws the pending offer synchronously, as the count is checked without
    // waiting. It then starts a new check by itself, with no call to check().
    updates->change_channel("ptb");
    EXPECT_EQ(withdrawn.count(), 1);
    ASSERT_TRUE(test::wait_until([&] { return offered.count() == 2; }, 30000));
    EXPECT_EQ(offered[1][0].toString(), "1.0.2-ptb.1");
    EXPECT_TRUE(offered[1][1].toBool());
    EXPECT_TRUE(offered[1][3].toBool()); // asked for by the change
}

TEST_F(UpdateControllerTest, AManualCheckTellsNothingNewerAndFailuresOnlyWhenAsked)
{
    // The Standin advertises stable 0.0.1, older than APP_VERSION, so the manual check reports
    // up_to_date with the running version. Waiting for !running as well makes sure the check has
    // fully ended.
    start({"--update-stable", "0.0.1"});
    auto updates = controller();
    QSignalSpy newest(updates.get(), &UpdateController::up_to_date);
    QSignalSpy offered(updates.get(), &UpdateController::offered);
    QSignalSpy failed(updates.get(), &UpdateController::check_failed);
    updates->check(true);
    ASSERT_TRUE(test::wait_until([&] { return newest.count() == 1 && !updates->running(); }, 30000));
    EXPECT_EQ(newest[0][0].toString(),
              QString("Keine neuere Version im Kanal Stable. Du nutzt %1.").arg(APP_VERSION));
    updates->check(false); // the timer's check says nothing about it
    ASSERT_TRUE(test::wait_until([&] { return !updates->running(); }, 30000));
    EXPECT_EQ(newest.count(), 1);
    EXPECT_EQ(offered.count(), 0);

    // A broken signature makes both checks fail. check_failed fires for each, and its second
    // argument matches the manual flag passed to check; no release is left pending.
    standin_->set_option("update-sig", "garbage");
    for (const bool manual : {false, true}) {
        updates->check(manual);
        ASSERT_TRUE(test::wait_until([&] { return !updates->running(); }, 30000));
    }
    ASSERT_EQ(failed.count(), 2);
    EXPECT_FALSE(failed[0][1].toBool());
    EXPECT_TRUE(failed[1][1].toBool());
    EXPECT_EQ(failed[1][0].toString(), "Die Versionsdatei ist nicht korrekt signiert und wird ignoriert.");
    EXPECT_FALSE(updates->pending_release());
}

// The menu's non-separator actions must appear in this order. Triggering every action, separators
// included, must fire each request signal exactly once, and set_tool_tip replaces the icon's
// tooltip.
TEST(TrayController, TheMenuAsksForCaptureWindowAndQuit)
{
    TrayController tray;
    QStringList texts;
    for (QAction* action : tray.menu()->actions())
        if (!action->isSeparator())
            texts << action->text();
    EXPECT_EQ(texts, (QStringList{"Screenshot aufnehmen", "Fenster anzeigen", "Verlauf", "Beenden"}));
    EXPECT_EQ(tray.tray_icon()->contextMenu(), tray.menu());
    EXPECT_EQ(tray.tray_icon()->toolTip(), APP_NAME);
    EXPECT_FALSE(tray.icon().isNull());

    QSignalSpy capture(&tray, &TrayController::capture_requested);
    QSignalSpy window(&tray, &TrayController::window_requested);
    QSignalSpy quit(&tray, &TrayController::quit_requested);
    QSignalSpy history(&tray, &TrayController::history_requested);
    for (QAction* action : tray.menu()->actions())
        action->trigger();
    EXPECT_EQ(capture.count(), 1);
    EXPECT_EQ(window.count(), 1);
    EXPECT_EQ(quit.count(), 1);
    EXPECT_EQ(history.count(), 1);
    tray.set_tool_tip("Lumora Desktop (f9)");
    EXPECT_EQ(tray.tray_icon()->toolTip(), "Lumora Desktop (f9)");
}

} // namespace
