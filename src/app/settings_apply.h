#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/settings/preferences.h"
#include "service/account.h"

class QWidget;

namespace lumora {
class Config;
struct SettingsChoice;
} // namespace lumora

// How the main window applies the settings dialog: the account's upload settings, the autostart switch and
// the editor shortcuts, with the warning boxes a failure shows; the rest lands in the preferences.
namespace lumora::settings_apply {

// The dialog's upload answer: none without a record, else the account's settings, or an object holding
// only "error" with the failure's text. Shows the wait cursor while it asks.
std::optional<nlohmann::ordered_json> load_upload_answer(const std::optional<account::Record>& record);

// Saves domain and retention on the account; a failure shows the warning "Uploads" / "Nicht gespeichert:
// {text}". On success status gets "Neue Uploads: {domain}, {retention_days} Tage." with "ok", from the
// service's answer. True on success.
using StatusLine = std::function<void(const QString& text, const QString& state)>;
bool save_upload_settings(QWidget* parent, const account::Record& record, const QString& domain, int days,
                          const StatusLine& status);

// Switches autostart; a failure shows the warning "Autostart". True on success.
bool switch_autostart(QWidget* parent, bool enable);

// What the dialog changes.
struct Targets {
    QWidget* parent = nullptr;
    Config* config = nullptr;
    std::optional<account::Record> record;
    Preferences* prefs = nullptr;
    StatusLine status;
};

// What the window still has to act on after apply.
struct Outcome {
    QStringList hotkeys_before;
    bool channel_changed = false;
    bool sync_switched_on = false;
};

// Applies an accepted dialog's result in this order: upload settings when they differ from the loaded
// answer, autostart when it differs from the system's state, the editor shortcuts, hotkey slots 1 to 3, and
// the dialog's other preferences (slot 0, the mode and the last link stay). The caller then saves the
// preferences and acts on the outcome.
Outcome apply(const SettingsChoice& result, const std::optional<nlohmann::ordered_json>& loaded_upload,
              const Targets& targets);

} // namespace lumora::settings_apply
