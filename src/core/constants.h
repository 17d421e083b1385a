#pragma once

#include <QStringList>

#include "build_settings.h"

// Program-wide constants.
namespace lumora {

inline constexpr const char* APP_NAME = "Lumora Desktop";
inline constexpr const char* APP_ID = build::APP_ID;
inline constexpr const char* APP_ORGANIZATION = "Lumora";
inline constexpr const char* APP_VERSION = "1.0.1-ptb.1";
inline constexpr const char* APP_COPYRIGHT = "© 2026 Lumora-Entwickler";
inline constexpr int AUTO_START_DELAY_MS = 1000;
inline constexpr int NOTIFICATION_TIMEOUT_MS = 10000;
inline constexpr const char* SCREENSHOT_EXTENSION = ".png";
inline constexpr const char* DEFAULT_SCREENSHOT_TOOL = "Auto";
inline constexpr const char* DEFAULT_FILENAME_PATTERN = "Lumora_<yyyy><MM><dd>_<hh><mm><ss>.png";
inline constexpr const char* NOTIFICATION_APP_NAME = APP_NAME;
inline constexpr const char* NOTIFICATION_ICON = "camera-photo";
inline constexpr const char* NOTIFICATION_URGENCY = "normal";

// The capture mode as stored in the settings and passed to capture, in this order.
QStringList SCREENSHOT_MODES_UI();

// Host name of the default service address; used as the Qt organization domain.
QString organization_domain();

} // namespace lumora
