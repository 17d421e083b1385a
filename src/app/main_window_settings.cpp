// Loading and saving the window's settings, and applying the settings dialog's results.
#include <QAbstractButton>
#include <QButtonGroup>

#include "app/hotkey_control.h"
#include "app/main_window.h"
#include "app/settings_apply.h"
#include "app/settings_dialog.h"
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
    refresh_hotkey_controls();
    const int mode = SCREENSHOT_MODES_UI().indexOf(prefs_.mode);
    modes_->button(mode < 0 ? 0 : mode)->setChecked(true);
}

void LumoraWindow::save_settings()
{
    prefs_.mode = current_mode();
    prefs_.save(config_);
}

QString LumoraWindow::current_mode() const
{
    const QStringList modes = SCREENSHOT_MODES_UI();
    const int checked = modes_->checkedId();
    return checked < 0 ? modes.first() : modes.value(checked, modes.first());
}

void LumoraWindow::show_advanced_settings()
{
    const std::optional<nlohmann::ordered_json> upload = settings_apply::load_upload_answer(account_);
    // The keyboard-hook listeners pause while a key is recorded: the key the user presses there must not
    // also take a screenshot under the open dialogs. (Where the system owns the keys, it grabs them itself.)
    const KeyRecorder recorder = [this, record = default_key_recorder()](QWidget* parent, bool combination) {
        const bool was_listening = hotkey_control_->listening() && !HotkeyControl::system_owns_hotkeys();
        if (was_listening)
            stop_hotkey_listeners();
        const QString key = record(parent, combination);
        if (was_listening)
            start_hotkey_listeners();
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
    targets.record = account_;
    targets.prefs = &prefs_;
    targets.status = [this](const QString& text, const QString& state) { set_upload_status(text, state); };
    const settings_apply::Outcome outcome = settings_apply::apply(values, upload_loaded, targets);
    save_settings();
    hand_over_hotkeys(outcome.hotkeys_before);
    if (outcome.channel_changed) {
        hide_update_banner();
        check_for_updates(true);
    }
    restart_hotkey_listeners();
    refresh_hotkey_controls();
    log().info(QStringLiteral("Erweiterte Einstellungen aktualisiert"));
    sync_prefs(!outcome.sync_switched_on);
}

} // namespace lumora
