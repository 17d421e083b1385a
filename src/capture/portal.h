#pragma once

#include <QImage>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

class QDBusConnection;
class QObject;

namespace lumora {

// The screenshot portal failed or refused; what() carries the German text (UTF-8).
class PortalError : public std::runtime_error {
public:
    explicit PortalError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

// The desktop's screenshot portal (org.freedesktop.portal.Screenshot): one image of all screens, delivered as
// a file. Runs on the user-interface thread: request_screenshot answers through the running event loop,
// screenshot waits for the answer (for callers without a running loop, such as the command line).
namespace portal {

inline constexpr const char* SCREENSHOT = "org.freedesktop.portal.Screenshot";
inline constexpr int TIMEOUT_MS = 60000;

// The session bus the portal is asked on: a connection to exactly DBUS_SESSION_BUS_ADDRESS, reused for the
// same address; Qt's default session bus when that is empty. None when not connected.
std::optional<QDBusConnection> bus();
// The portal's service is registered on the bus.
bool available();
// Throws PortalError. interactive: the desktop lets the user choose what to take (a window, say).
QImage screenshot(int timeout_ms = TIMEOUT_MS, bool interactive = false);
// The same without waiting: done comes once through the event loop with the image, or with none and the
// failure's text. Nothing comes when owner is gone by then.
using Answer = std::function<void(std::optional<QImage> image, const QString& error)>;
void request_screenshot(QObject* owner, Answer done, int timeout_ms = TIMEOUT_MS, bool interactive = false);
// The local path of a file:// URI, percent-decoded; throws PortalError for another scheme.
QString file_from_uri(const QString& uri);

} // namespace portal
} // namespace lumora
