#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <stdexcept>

namespace lumora {

// KWin refused or failed to deliver an image; what() carries the German text (UTF-8).
class KWinError : public std::runtime_error {
public:
    explicit KWinError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

// KWin did not answer the call in time. Not a refusal: the capture fails instead of trying the next source.
class KWinTimeout : public std::runtime_error {
public:
    explicit KWinTimeout(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// KWin's ScreenShot2 interface: exact images of the workspace, a screen or the active window, sent through a
// pipe. Each call opens its own short-lived bus connection, never the application's.
namespace kwin_screenshot {

inline constexpr const char* SERVICE = "org.kde.KWin";
inline constexpr const char* PATH = "/org/kde/KWin/ScreenShot2";
inline constexpr const char* INTERFACE = "org.kde.KWin.ScreenShot2";
inline constexpr int READ_TIMEOUT_S = 10;
inline constexpr int REPLY_TIMEOUT_MS = 10000;
inline constexpr int PROBE_TIMEOUT_MS = 3000;

// KWin offers the interface (outside Flatpak, answering for its Version within 3 s).
bool available();
// kind: "workspace", "screen" (screen_name as Qt names the screen) or "window". Throws KWinError, or
// KWinTimeout when the reply does not come within timeout_ms; the image must then arrive within as long
// again (READ_TIMEOUT_S with the default).
QImage capture(const QString& kind = QStringLiteral("workspace"), const QString& screen_name = {},
               int timeout_ms = REPLY_TIMEOUT_MS);
// The image in KWin's results and the bytes read from the pipe; throws KWinError.
QImage decode(const QVariantMap& results, const QByteArray& data);

// The hidden desktop entry by which KWin grants the interface to executable.
QString desktop_entry(const QString& executable, const QString& icon = {});
// The resolved path of the running process, as KWin sees the caller.
std::optional<QString> running_executable();

} // namespace kwin_screenshot
} // namespace lumora
