#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include "app/settings_apply.h"
#include "app/settings_dialog.h"
#include "core/config.h"
#include "editor/keymap.h"
#include "platform/platform.h"
#include "service/upload_settings.h"
#include "settings_dialog_support.h"
#include "support/desktop.h"
#include "support/standin.h"
#include "support/test_env.h"

using namespace lumora;

namespace {

// Clicks the check box whose text matches, so it toggles from whatever state the dialog loaded; a
// missing box fails the test.
void find_by_text_check(AdvancedSettingsDialog& dialog, const QString& text)
{
    auto* box = test::find_by_text<QCheckBox>(&dialog, text);
    ASSERT_TRUE(box) << text.toStdString();
    test::click_check_box(box);
}

// The window's side of the dialog against the stand-in: the answer it loads, the pair it saves and the
// refusals it shows.
class SettingsApply : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(standin_.running());
        account::TokenResult token;
        token.access_token = standin_.issue_token("Jürgen", "box");
        token.account = QStringLiteral("Jürgen");
        token.device = QStringLiteral("box");
        token.server = ServiceAddress(standin_.url());
        token.upload_url = QString(standin_.url() + "/api/upload");
        record_ = account::sign_in(token);
        // Sync starts off and the hotkeys start as "Print", so a test can see sync_switched_on and
        // hotkeys_before take these values.
        prefs_ = Preferences::defaults();
        prefs_.sync = false;
        prefs_.folder = "/srv";
        prefs_.pattern = "";
        prefs_.hotkeys = QStringList{"Print", "", "", ""};
    }

    // Opens the dialog as the window does, lets change() act on it, accepts it and applies the result.
    settings_apply::Outcome run(const std::function<void(AdvancedSettingsDialog&)>& change)
    {
        loaded_ = settings_apply::load_upload_answer(record_);
        AdvancedSettingsDialog dialog(nullptr, prefs_, keymap::load(&config_), loaded_, {});
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        change(dialog);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        settings_apply::Targets targets;
        targets.config = &config_;
        targets.record = record_;
        targets.prefs = &prefs_;
        // Stored as "state: text", e.g. "ok: Neue Uploads: vistrel.example, 90 Tage.", so one list
        // comparison checks both.
        targets.status = [this](const QString& text, const QString& state) {
            status_ << state + ": " + text;
        };
        return settings_apply::apply(dialog.get_settings(), loaded_, targets);
    }

    // Counts only requests carrying retention_days or domain, so plain reads of the settings do
    // not count as changes.
    int settings_changes() const
    {
        int changes = 0;
        for (const auto& request : const_cast<test::Standin&>(standin_).journal("/api/client/settings"))
            changes += request["params"].contains("retention_days") || request["params"].contains("domain");
        return changes;
    }

    test::FreshHome home_;
    // Two domains and a retention bound of 90; the first domain is the one named in the saved
    // status line.
    test::Standin standin_{
        {"--domains", "vistrel.example,pics.example", "--retention-max", "90", "--premium"}};
    std::optional<account::Record> record_;
    std::optional<nlohmann::ordered_json> loaded_;
    Config config_;
    Preferences prefs_;
    QStringList status_;
};

TEST_F(SettingsApply, UnchangedSendsNothingAndAChangedRetentionIsSaved)
{
    // Accepting without a change must send no write and report nothing.
    run([](AdvancedSettingsDialog&) {});
    EXPECT_EQ(settings_changes(), 0);
    EXPECT_TRUE(status_.isEmpty());

    run([](AdvancedSettingsDialog& dialog) {
        auto* slider = dialog.findChild<QSlider*>();
        EXPECT_EQ(slider->maximum(), 90); // the stand-in's bound
        slider->setFocus();
        // End moves the slider to its maximum, 90, the one value that differs from what was
        // loaded.
        QTest::keyClick(slider, Qt::Key_End);
    });
    EXPECT_EQ(settings_changes(), 1);
    EXPECT_EQ(status_, QStringList{"ok: Neue Uploads: vistrel.example, 90 Tage."});
    auto now = account::upload_settings(*record_);
    EXPECT_EQ(now["retention_days"], 90);
}

TEST_F(SettingsApply, RefusalsShowTheServiceReason)
{
    test::MessageBoxCatcher boxes;
    run([this](AdvancedSettingsDialog& dialog) {
        dialog.findChild<QSlider*>()->setValue(80);
        // Changed after the dialog loaded the bound of 90, so 80 passes the dialog but the service
        // refuses it and its reason is shown.
        standin_.set_option("retention-max", "60"); // the account's bound shrank meanwhile
    });
    ASSERT_TRUE(test::wait_until([&] { return !boxes.boxes.empty(); }));
    EXPECT_EQ(boxes.boxes[0].title, "Uploads");
    EXPECT_EQ(boxes.boxes[0].text,
              "Nicht gespeichert: Die Aufbewahrung muss zwischen 1 und 60 Tagen liegen.");
    EXPECT_TRUE(status_.isEmpty());

    // The read now fails; the journal is cleared so only requests from this run are counted.
    standin_.set_option("settings-refuse", "500");
    standin_.clear_journal();
    boxes.boxes.clear();
    const auto outcome = run([](AdvancedSettingsDialog&) {});
    ASSERT_TRUE(loaded_ && loaded_->contains("error")); // the read failed, so nothing is saved
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(settings_changes(), 0);
    (void)outcome;
}

TEST_F(SettingsApply, AutostartEditorKeysHotkeysAndPrefs)
{
    const auto outcome = run([](AdvancedSettingsDialog& dialog) {
        find_by_text_check(dialog, "Mit dem System starten");
        find_by_text_check(dialog, "Tasten und Werkzeug-Werte mit dem Konto abgleichen");
        dialog.set_editor_key("undo", "Ctrl+U");
        dialog.findChildren<QComboBox*>().last()->setCurrentIndex(1); // ptb
    });
    // Both boxes are clicked once: autostart turns on, and sync goes from the fixture's false to
    // true.
    EXPECT_TRUE(platform::AutostartManager::is_autostart_enabled());
    EXPECT_TRUE(QFileInfo::exists(home_.path(".config/autostart/lumora-desktop.desktop")));
    EXPECT_EQ(keymap::load(&config_).get("undo"), QString("Ctrl+U"));
    EXPECT_EQ(config_.text("keys/undo"), "Ctrl+U");
    EXPECT_TRUE(outcome.channel_changed);
    EXPECT_TRUE(outcome.sync_switched_on);
    EXPECT_EQ(outcome.hotkeys_before, QStringList({"Print", "", "", ""}));
    EXPECT_EQ(prefs_.update_channel, "ptb");
    EXPECT_EQ(prefs_.sync, true);
    EXPECT_EQ(prefs_.hotkeys, QStringList({"Print", "", "", ""}));

    // Off again; a failure to switch shows the warning.
    run([](AdvancedSettingsDialog& dialog) { find_by_text_check(dialog, "Mit dem System starten"); });
    EXPECT_FALSE(platform::AutostartManager::is_autostart_enabled());
    // Writing a file inside the desktop file's path makes that path a folder, which reads as
    // autostart on but cannot be switched off.
    ASSERT_TRUE(
        test::write_file(home_.path(".config/autostart/lumora-desktop.desktop/x"), "a folder in the way"));
    test::MessageBoxCatcher boxes;
    run([](AdvancedSettingsDialog&) {}); // the box starts checked (the folder counts) and stays so: nothing
    EXPECT_TRUE(boxes.boxes.empty());
    run([](AdvancedSettingsDialog& dialog) { find_by_text_check(dialog, "Mit dem System starten"); });
    ASSERT_TRUE(test::wait_until([&] { return !boxes.boxes.empty(); }));
    EXPECT_EQ(boxes.boxes[0].title, "Autostart");
    EXPECT_EQ(boxes.boxes[0].text, "Autostart konnte nicht ausgeschaltet werden.");
}

} // namespace
