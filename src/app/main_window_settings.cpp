// Loading and saving the window's settings, and applying the settings dialog's results.
#include <QAbstractButton>
#include <QButtonGroup>

#include "app/main_window.h"
#include "app/settings_apply.h"
#include "app/settings_dialog.h"
#include "app/shell/account_controller.h"
#include "app/shell/hotkey_controller.h"
#include "app/shell/update_controller.h"
#include "app/view/update_banner.h"
#include "core/constants.h"
#include "core/logger.h"
#include "editor/keymap.h"

namespace lumora {
namespace {

Logger log()
{
    return get_logger("window");
}

} // namespace

void LumoraWindow::load_settings()
{
    prefs_ = Preferences::load(config_);
    hotkeys_->set_keys(prefs_.hotkeys);
    updates_->set_channel(prefs_.update_channel);
    updates_->set_auto_install(prefs_.auto_update);
    // A saved mode that is not among the labels, for example an empty one, gives index -1 and
    // checks the first button.
    const int mode = SCREENSHOT_MODES_UI().indexOf(prefs_.mode);
    modes_->button(mode < 0 ? 0 : mode)->setChecked(true);
}

void LumoraWindow::save_settings()
{
    // The mode is read back from the checked button just before writing, so the stored mode
    // matches what the buttons show.
    prefs_.mode = current_mode();
    prefs_.save(config_);
}

QString LumoraWindow::current_mode() const
{
    const QStringList modes = SCREENSHOT_MODES_UI();
    const int checked = modes_->checkedId();
    // With no button checked, checkedId is -1 and the first mode is returned; an id past the end
    // of the list also yields the first mode.
    return checked < 0 ? modes.first() : modes.value(checked, modes.first());
}

void LumoraWindow::show_advanced_settings()
{
    // The upload answer is loaded once and handed to both the dialog and apply_settings, so
    // applying works with the same answer the dialog opened with.
    const std::optional<nlohmann::ordered_json> upload = settings_apply::load_upload_answer(account());
    // The keyboard-hook listeners pause while a key is recorded: the key the user presses there must not
    // also take a screenshot under the open dialogs. (Where the system owns the keys, it grabs them itself.)
    const KeyRecorder recorder = [this, record = default_key_recorder()](QWidget* parent, bool combination) {
        // was_listening is read before stopping, so the listener restarts only if it was running;
        // keys the system owns are not touched.
        const bool was_listening = hotkeys_->listening() && !HotkeyController::system_owns_hotkeys();
        if (was_listening)
            hotkeys_->stop_listener();
        const QString key = record(parent, combination);
        if (was_listening)
            hotkeys_->start_listener();
        return key;
    };
    if (std::optional<SettingsChoice> result =
            run_settings_dialog(this, prefs_, keymap::load(&config_), upload, recorder))
        apply_settings(*result, upload);
}

void LumoraWindow::apply_settings(const SettingsChoice& values,
                                  const std::optional<nlohmann::ordered_json>& upload_loaded)
{
    settings_apply::Targets targets;
    targets.parent = this;
    targets.config = &config_;
    targets.record = account();
    targets.prefs = &prefs_;
    targets.status = [this](const QString& text, const QString& state) { set_upload_status(text, state); };
    // apply writes into prefs_ and reports what changed; the steps below then push the new values
    // out.
    const settings_apply::Outcome outcome = settings_apply::apply(values, upload_loaded, targets);
    save_settings();
    // The keys are set before the system hand-over, which gets the old list from the outcome. The
    // listener restarts only after both steps.
    hotkeys_->set_keys(prefs_.hotkeys);
    hotkeys_->push_hotkeys_to_system(outcome.hotkeys_before);
    updates_->set_auto_install(prefs_.auto_update);
    // Auto-install is updated every time, but the channel is switched only when apply reports a
    // change.
    if (outcome.channel_changed)
        updates_->change_channel(prefs_.update_channel);
    hotkeys_->restart_listener();
    log().info(QStringLiteral("Erweiterte Einstellungen aktualisiert"));
    account_->sync_prefs(!outcome.sync_switched_on);
}

} // namespace lumora
