// Loading and saving the window's settings, and applying the settings dialog's results.
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QMessageBox>

#include "app/main_window.h"
#include "app/pending.h"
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

QVariantMap keys_to_map(const keymap::Values& values)
{
    QVariantMap map;
    for (const auto& entry : values)
        map.insert(entry.name, entry.value);
    return map;
}

// Restores the wait cursor on every path.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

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
    config_.set(QStringLiteral("last_url"), last_url_);
}

QString LumoraWindow::current_mode() const
{
    const QStringList modes = SCREENSHOT_MODES_UI();
    const int checked = modes_->checkedId();
    return checked < 0 ? modes.first() : modes.value(checked, modes.first());
}

void LumoraWindow::show_advanced_settings()
{
    std::optional<nlohmann::ordered_json> upload;
    if (account_) {
        WaitCursor wait;
        try {
            upload = account::upload_settings(*account_);
        } catch (const account::SettingsError& e) {
            upload = nlohmann::ordered_json{{"error", e.what()}};
        }
    }
    QVariantMap values = prefs_;
    values.insert(QStringLiteral("hotkeys"), hotkeys_);
    values.insert(QStringLiteral("editor_keys"), keys_to_map(keymap::load(&config_)));
    if (std::optional<QVariantMap> result = pending::run_settings_dialog(this, values, upload))
        apply_settings(*result, upload);
}

void LumoraWindow::apply_settings(const QVariantMap& values,
                                  const std::optional<nlohmann::ordered_json>& upload_loaded)
{
    // 1. Upload settings, sent only when the pair changed.
    const QVariantMap upload = values.value(QStringLiteral("upload")).toMap();
    if (!upload.isEmpty() && upload_loaded && !upload_loaded->contains("error")) {
        const QString domain = upload.value(QStringLiteral("domain")).toString();
        const int days = upload.value(QStringLiteral("retention_days")).toInt();
        const QString loaded_domain = QString::fromStdString(upload_loaded->value("domain", std::string()));
        const int loaded_days = upload_loaded->value("retention_days", 0);
        if (domain != loaded_domain || days != loaded_days)
            save_upload_settings(domain, days);
    }
    // 2. Autostart.
    if (values.contains(QStringLiteral("autostart")) &&
        values.value(QStringLiteral("autostart")).toBool() != pending::is_autostart_enabled())
        switch_autostart(!pending::is_autostart_enabled());
    // 3. Editor shortcuts.
    if (values.contains(QStringLiteral("editor_keys"))) {
        keymap::Values keys = keymap::load(&config_);
        const QVariantMap given = values.value(QStringLiteral("editor_keys")).toMap();
        for (auto it = given.begin(); it != given.end(); ++it)
            keys.set(it.key(), it.value().toString());
        keymap::save(config_, keys);
    }
    // 4. Hotkey slots 1 to 3; slot 0 belongs to the main page.
    const QStringList before = hotkeys_;
    const QStringList slots = values.value(QStringLiteral("hotkeys")).toStringList();
    for (int i = 1; i < 4 && i < slots.size(); ++i)
        hotkeys_[i] = slots[i];
    // 5.
    const bool channel_changed = values.contains(QStringLiteral("update_channel")) &&
                                 values.value(QStringLiteral("update_channel")).toString() !=
                                     prefs_.value(QStringLiteral("update_channel")).toString();
    const bool sync_switched_on = values.value(QStringLiteral("sync_prefs"), false).toBool() &&
                                  !prefs_.value(QStringLiteral("sync_prefs")).toBool();
    // 6.
    for (const char* key :
         {"delay", "tool", "region_live", "notify", "tray", "auto_update", "update_channel", "sync_prefs",
          "save_locally", "local_save_path", "filename_pattern", "direct_link"}) {
        const QString name = QString::fromLatin1(key);
        if (values.contains(name))
            prefs_.insert(name, values.value(name));
    }
    // 7. to 12.
    save_settings();
    hand_over_hotkeys(before);
    if (channel_changed) {
        hide_update_banner();
        check_for_updates(true);
    }
    restart_hotkey_listeners();
    refresh_hotkey_controls();
    log().info(QStringLiteral("Erweiterte Einstellungen aktualisiert"));
    sync_prefs(!sync_switched_on);
}

void LumoraWindow::save_upload_settings(const QString& domain, int retention_days)
{
    try {
        const nlohmann::ordered_json answer = account::upload_settings(*account_, domain, retention_days);
        set_upload_status(QStringLiteral("Neue Uploads: %1, %2 Tage.")
                              .arg(QString::fromStdString(answer.value("domain", std::string())))
                              .arg(answer.value("retention_days", 0)),
                          QStringLiteral("ok"));
    } catch (const account::SettingsError& e) {
        QMessageBox::warning(this, QStringLiteral("Uploads"),
                             QStringLiteral("Nicht gespeichert: %1").arg(e.text()));
    }
}

void LumoraWindow::switch_autostart(bool wanted)
{
    const auto [ok, message] = pending::toggle_autostart(wanted);
    if (ok) {
        log().info(QStringLiteral("System-Autostart %1")
                       .arg(wanted ? QStringLiteral("aktiviert") : QStringLiteral("deaktiviert")));
        return;
    }
    QMessageBox::warning(
        this, QStringLiteral("Autostart"),
        QStringLiteral("Autostart konnte nicht %1 werden.")
            .arg(wanted ? QStringLiteral("eingeschaltet") : QStringLiteral("ausgeschaltet")));
}

} // namespace lumora
