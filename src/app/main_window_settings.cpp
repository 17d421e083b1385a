// Loading and saving the window's settings, and applying the settings dialog's results.
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QMessageBox>

#include "app/hotkey_control.h"
#include "app/main_window.h"
#include "app/settings_apply.h"
#include "app/settings_dialog.h"
#include "core/constants.h"
#include "core/logger.h"
#include "core/settings_schema.h"
#include "editor/keymap.h"
#include "platform/platform.h"
#include "service/upload_settings.h"
#include "update/manifest.h"

namespace lumora {
namespace {

Logger log()
{
    return get_logger("window");
}

QStringList image_sources()
{
    QStringList sources;
    for (const std::string& name : platform::SCREENSHOT_TOOLS_UI())
        sources << QString::fromStdString(name);
    return sources;
}

// The key's default from the settings schema.
QVariant fallback(const char* key)
{
    return settings_schema::find(QString::fromLatin1(key))->default_value();
}

} // namespace

void LumoraWindow::load_settings()
{
    for (int i = 0; i < 4; ++i)
        hotkeys_[i] = config_.text(QStringLiteral("hotkey_%1").arg(i));
    refresh_hotkey_controls();

    const QStringList modes = SCREENSHOT_MODES_UI();
    const int mode = modes.indexOf(config_.text(QStringLiteral("mode"), fallback("mode").toString()));
    modes_->button(mode < 0 ? 0 : mode)->setChecked(true);

    const QStringList sources = image_sources();
    const QString tool =
        config_.text(QStringLiteral("screenshot_tool"), QString::fromUtf8(DEFAULT_SCREENSHOT_TOOL));
    const QString channel = config_.text(QStringLiteral("update_channel"));
    prefs_ = {
        {QStringLiteral("delay"), config_.integer(QStringLiteral("delay"), fallback("delay").toInt())},
        {QStringLiteral("tool"), sources.contains(tool) ? tool : sources.value(0)},
        {QStringLiteral("region_live"),
         config_.text(QStringLiteral("region_capture")) == QLatin1String("live")},
        {QStringLiteral("notify"), config_.flag(QStringLiteral("notifications"), fallback("notifications"))},
        {QStringLiteral("direct_link"), config_.flag(QStringLiteral("direct_link"), fallback("direct_link"))},
        {QStringLiteral("tray"), config_.flag(QStringLiteral("tray_minimize"), fallback("tray_minimize"))},
        {QStringLiteral("save_locally"),
         config_.flag(QStringLiteral("save_locally"), fallback("save_locally"))},
        {QStringLiteral("local_save_path"),
         config_.text(QStringLiteral("local_save_path"), fallback("local_save_path").toString())},
        {QStringLiteral("filename_pattern"),
         config_.text(QStringLiteral("filename_pattern"), fallback("filename_pattern").toString())},
        {QStringLiteral("auto_update"), config_.flag(QStringLiteral("auto_update"), fallback("auto_update"))},
        {QStringLiteral("update_channel"), update::is_channel(channel) ? channel : update::default_channel()},
        {QStringLiteral("sync_prefs"), prefsync::enabled(config_)},
    };
    last_url_ = config_.text(QStringLiteral("last_url"));
}

void LumoraWindow::save_settings()
{
    for (int i = 0; i < 4; ++i)
        config_.set(QStringLiteral("hotkey_%1").arg(i), hotkeys_[i]);
    config_.set(QStringLiteral("mode"), current_mode());
    config_.set(QStringLiteral("delay"), prefs_.value(QStringLiteral("delay")).toInt());
    config_.set(QStringLiteral("notifications"), prefs_.value(QStringLiteral("notify")).toBool());
    config_.set(QStringLiteral("direct_link"), prefs_.value(QStringLiteral("direct_link")).toBool());
    config_.set(QStringLiteral("tray_minimize"), prefs_.value(QStringLiteral("tray")).toBool());
    config_.set(QStringLiteral("screenshot_tool"), prefs_.value(QStringLiteral("tool")).toString());
    config_.set(QStringLiteral("region_capture"), prefs_.value(QStringLiteral("region_live")).toBool()
                                                      ? QStringLiteral("live")
                                                      : QStringLiteral("frozen"));
    config_.set(QStringLiteral("save_locally"), prefs_.value(QStringLiteral("save_locally")).toBool());
    config_.set(QStringLiteral("local_save_path"),
                prefs_.value(QStringLiteral("local_save_path")).toString());
    config_.set(QStringLiteral("filename_pattern"),
                prefs_.value(QStringLiteral("filename_pattern")).toString());
    config_.set(QStringLiteral("auto_update"), prefs_.value(QStringLiteral("auto_update")).toBool());
    config_.set(QStringLiteral("update_channel"), prefs_.value(QStringLiteral("update_channel")).toString());
    config_.set(QString::fromLatin1(prefsync::ENABLED_KEY),
                prefs_.value(QStringLiteral("sync_prefs")).toBool());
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
    QVariantMap values = prefs_;
    values.insert(QStringLiteral("hotkeys"), hotkeys_);
    values.insert(QStringLiteral("editor_keys"), keys_to_map(keymap::load(&config_)));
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
    if (std::optional<QVariantMap> result = run_settings_dialog(this, values, upload, recorder))
        apply_settings(*result, upload);
}

void LumoraWindow::apply_settings(const QVariantMap& values,
                                  const std::optional<nlohmann::ordered_json>& upload_loaded)
{
    settings_apply::Targets targets;
    targets.parent = this;
    targets.config = &config_;
    targets.record = account_;
    targets.prefs = &prefs_;
    targets.hotkeys = &hotkeys_;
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
