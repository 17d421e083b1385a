/*
 * Carries an accepted settings dialog's choices out to the account service, the system autostart
 * and the editor keymap. It also copies the remaining values into the window's Preferences.
 * load_upload_answer fetches the answer the dialog shows, and apply later compares the dialog's
 * upload choice against that same answer to decide whether to save. Each failure from the service
 * or autostart is shown as a warning box and does not stop the steps after it. apply returns the
 * old hotkeys and two flags, and the caller acts on them after saving.
 */
#include "app/settings_apply.h"

#include <QApplication>
#include <QMessageBox>

#include "app/settings_dialog.h"
#include "app/view/plain_message.h"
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

// Any key that is missing or not a string reads as empty, so an error answer holding only "error"
// gives "".
QString text_of(const nlohmann::ordered_json& answer, const char* key)
{
    return answer.contains(key) && answer[key].is_string()
               ? QString::fromStdString(answer[key].get<std::string>())
               : QString();
}

// -1 stands for no usable "retention_days". It never equals a slider value the dialog sets, so a
// loaded answer without one makes apply save.
int days_of(const nlohmann::ordered_json& answer)
{
    return answer.contains("retention_days") && answer["retention_days"].is_number()
               ? answer["retention_days"].get<int>()
               : -1;
}

} // namespace

std::optional<nlohmann::ordered_json> load_upload_answer(const std::optional<account::Record>& record)
{
    if (!record)
        return std::nullopt;
    // The upload_settings call is blocking, so the wait cursor is set before the call and restored
    // after the try block.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    nlohmann::ordered_json answer;
    try {
        answer = account::upload_settings(*record);
    } catch (const account::SettingsError& error) {
        // The failure becomes an answer rather than an exception. The dialog then shows "Nicht
        // geladen:" with the text instead of the upload controls.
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
        open_plain_message(parent, QMessageBox::Warning, QStringLiteral("Uploads"),
                           QStringLiteral("Nicht gespeichert: ") + error.text());
        return false;
    }
    // status may be empty, and then success is silent. The shown domain and days come from the
    // service's reply, not from the values sent.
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
    open_plain_message(parent, QMessageBox::Warning, QStringLiteral("Autostart"),
                       QStringLiteral("Autostart konnte nicht %1 werden.")
                           .arg(enable ? QStringLiteral("eingeschaltet") : QStringLiteral("ausgeschaltet")));
    return false;
}

Outcome apply(const SettingsChoice& result, const std::optional<nlohmann::ordered_json>& loaded_upload,
              const Targets& targets)
{
    Outcome outcome;
    // All three conditions must hold. result.upload is set only when the dialog built its upload
    // controls, and that needs a non-error answer.
    if (result.upload && targets.record && loaded_upload) {
        const UploadChoice& chosen = *result.upload;
        // Example: loaded domain "a" with 30 days, chosen "a" with 30 gives no call; chosen "a"
        // with 14 saves.
        if (chosen.domain != text_of(*loaded_upload, "domain") ||
            chosen.retention_days != days_of(*loaded_upload))
            save_upload_settings(targets.parent, *targets.record, chosen.domain, chosen.retention_days,
                                 targets.status);
    }

    // Compared against the system's state now rather than the state when the dialog opened, so a
    // change made elsewhere meanwhile is respected.
    const bool enabled = platform::AutostartManager::is_autostart_enabled();
    if (result.autostart != enabled)
        switch_autostart(targets.parent, !enabled);

    // An empty key set leaves the stored editor shortcuts alone.
    if (targets.config && result.editor_keys.size() > 0)
        keymap::save(*targets.config, result.editor_keys);

    if (!targets.prefs)
        return outcome;
    Preferences& prefs = *targets.prefs;
    const Preferences& chosen = result.prefs;
    // Taken before any slot changes, so the caller can compare the old hotkeys with the new ones.
    outcome.hotkeys_before = prefs.hotkeys;
    // Padding keeps indexes 1 to 3 valid if the window's list came in short.
    while (prefs.hotkeys.size() < Preferences::HOTKEY_SLOTS)
        prefs.hotkeys.append(QString());
    // Starts at 1: slot 0 belongs to the main window and is never taken from the dialog.
    for (int slot = 1; slot < Preferences::HOTKEY_SLOTS && slot < chosen.hotkeys.size(); ++slot)
        prefs.hotkeys[slot] = chosen.hotkeys[slot];

    // Both flags compare against the old values, so they must be worked out before the assignments
    // below overwrite them.
    outcome.channel_changed = chosen.update_channel != prefs.update_channel;
    outcome.sync_switched_on = chosen.sync && !prefs.sync;
    prefs.delay = chosen.delay;
    prefs.source = chosen.source;
    prefs.live = chosen.live;
    prefs.notify = chosen.notify;
    prefs.tray = chosen.tray;
    prefs.auto_update = chosen.auto_update;
    prefs.update_channel = chosen.update_channel;
    prefs.sync = chosen.sync;
    prefs.save_locally = chosen.save_locally;
    prefs.folder = chosen.folder;
    prefs.pattern = chosen.pattern;
    prefs.direct_link = chosen.direct_link;
    return outcome;
}

} // namespace lumora::settings_apply
