#include "app/settings_apply.h"

#include <QApplication>
#include <QMessageBox>

#include "app/settings_dialog.h"
#include "core/config.h"
#include "core/logger.h"
#include "editor/keymap.h"
#include "platform/platform.h"
#include "service/upload_settings.h"

namespace lumora::settings_apply {

namespace {

Logger log()
{
    return get_logger("settings");
}

QString text_of(const nlohmann::ordered_json& answer, const char* key)
{
    return answer.contains(key) && answer[key].is_string()
               ? QString::fromStdString(answer[key].get<std::string>())
               : QString();
}

int days_of(const nlohmann::ordered_json& answer)
{
    return answer.contains("retention_days") && answer["retention_days"].is_number()
               ? answer["retention_days"].get<int>()
               : -1;
}

// The entries of the dialog that the window keeps in its preferences.
constexpr const char* PREF_KEYS[] = {
    "delay",           "tool",           "region_live", "notify",       "tray",
    "auto_update",     "update_channel", "sync_prefs",  "save_locally", "local_save_path",
    "filename_pattern"};

} // namespace

std::optional<nlohmann::ordered_json> load_upload_answer(const std::optional<account::Record>& record)
{
    if (!record)
        return std::nullopt;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    nlohmann::ordered_json answer;
    try {
        answer = account::upload_settings(*record);
    } catch (const account::SettingsError& error) {
        answer = nlohmann::ordered_json::object();
        answer["error"] = error.text().toStdString();
    }
    QApplication::restoreOverrideCursor();
    return answer;
}

bool save_upload_settings(QWidget* parent, const account::Record& record, const QString& domain, int days,
                          const StatusLine& status)
{
    nlohmann::ordered_json answer;
    try {
        answer = account::upload_settings(record, domain, days);
    } catch (const account::SettingsError& error) {
        QMessageBox::warning(parent, QStringLiteral("Uploads"),
                             QStringLiteral("Nicht gespeichert: ") + error.text());
        return false;
    }
    if (status)
        status(
            QStringLiteral("Neue Uploads: %1, %2 Tage.").arg(text_of(answer, "domain")).arg(days_of(answer)),
            QStringLiteral("ok"));
    return true;
}

bool switch_autostart(QWidget* parent, bool enable)
{
    if (platform::AutostartManager::toggle_autostart(enable)) {
        log().info(enable ? QStringLiteral("System-Autostart aktiviert")
                          : QStringLiteral("System-Autostart deaktiviert"));
        return true;
    }
    QMessageBox::warning(
        parent, QStringLiteral("Autostart"),
        QStringLiteral("Autostart konnte nicht %1 werden.")
            .arg(enable ? QStringLiteral("eingeschaltet") : QStringLiteral("ausgeschaltet")));
    return false;
}

Outcome apply(const QVariantMap& result, const std::optional<nlohmann::ordered_json>& loaded_upload,
              const Targets& targets)
{
    Outcome outcome;
    const auto upload = result.find(QStringLiteral("upload"));
    if (upload != result.end() && targets.record && loaded_upload) {
        const QVariantMap chosen = upload->toMap();
        const QString domain = chosen.value(QStringLiteral("domain")).toString();
        const int days = chosen.value(QStringLiteral("retention_days")).toInt();
        if (domain != text_of(*loaded_upload, "domain") || days != days_of(*loaded_upload))
            save_upload_settings(targets.parent, *targets.record, domain, days, targets.status);
    }

    const bool wanted = result.value(QStringLiteral("autostart")).toBool();
    const bool enabled = platform::AutostartManager::is_autostart_enabled();
    if (wanted != enabled)
        switch_autostart(targets.parent, !enabled);

    if (targets.config && result.contains(QStringLiteral("editor_keys")))
        keymap::save(*targets.config, map_to_keys(result.value(QStringLiteral("editor_keys")).toMap()));

    if (targets.hotkeys) {
        outcome.hotkeys_before = *targets.hotkeys;
        const QStringList chosen = result.value(QStringLiteral("hotkeys")).toStringList();
        while (targets.hotkeys->size() < 4)
            targets.hotkeys->append(QString());
        for (int slot = 1; slot <= 3 && slot < chosen.size(); ++slot)
            (*targets.hotkeys)[slot] = chosen[slot];
    }

    if (targets.prefs) {
        QVariantMap& prefs = *targets.prefs;
        outcome.channel_changed =
            result.value(QStringLiteral("update_channel")) != prefs.value(QStringLiteral("update_channel"));
        outcome.sync_switched_on = result.value(QStringLiteral("sync_prefs")).toBool() &&
                                   !prefs.value(QStringLiteral("sync_prefs"), true).toBool();
        for (const char* key : PREF_KEYS)
            prefs[QString::fromLatin1(key)] = result.value(QString::fromLatin1(key));
        if (result.contains(QStringLiteral("direct_link")))
            prefs[QStringLiteral("direct_link")] = result.value(QStringLiteral("direct_link"));
    }
    return outcome;
}

} // namespace lumora::settings_apply
