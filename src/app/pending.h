#pragma once

#include <QString>
#include <QVariantMap>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

class QWidget;

// Operations the window calls whose implementations come with other parts of the program: the settings
// dialog and autostart. Until they arrive, pending.cpp holds bodies that tell the user so.
namespace lumora::pending {

// Opens the settings dialog modally with the window's values and the account's upload settings; the
// accepted values, or none when cancelled.
std::optional<QVariantMap> run_settings_dialog(QWidget* parent, const QVariantMap& values,
                                               const std::optional<nlohmann::ordered_json>& upload);

// Whether the program starts with the user's session, and switching it; (success, German message).
bool is_autostart_enabled();
std::pair<bool, QString> toggle_autostart(bool enabled);

} // namespace lumora::pending
