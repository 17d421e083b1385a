#pragma once

#include <QMap>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QThread>
#include <QVariantMap>
#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>

class QDBusArgument;

namespace lumora {

// The shortcut portal failed or refused; what() carries the German text (UTF-8).
class ShortcutsError : public std::runtime_error {
public:
    explicit ShortcutsError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

// Global shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts), for Wayland and
// Flatpak where the system owns the keys.
namespace shortcuts_portal {

inline constexpr const char* SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr const char* SESSION = "org.freedesktop.portal.Session";
inline constexpr const char* REGISTRY = "org.freedesktop.host.portal.Registry";
inline constexpr int RESPONSE_TIMEOUT_S = 120;

// The portal offers GlobalShortcuts (its "version" property can be read).
bool available();
// The portal's trigger text of a key name, or nothing.
std::optional<QString> trigger(const QString& key_name);
// "lumora_" and 16 (request) or 12 (session) lower-case hexadecimal digits.
QString request_token();
QString session_token();

// One shortcut as BindShortcuts and the portal's answers carry it: (sa{sv}).
struct Shortcut {
    QString id;
    QVariantMap options;
};

} // namespace shortcuts_portal

// Shortcut id → key name, as the desktop has the keys now.
using ShortcutKeys = QMap<QString, QString>;

// Holds one portal session for as long as listening is on: binds the shortcuts, reports activations and the
// keys the user assigned in the desktop's settings.
class PortalShortcuts : public QThread {
    Q_OBJECT
public:
    // Shortcut id → (description, key name).
    using Table = QMap<QString, QPair<QString, QString>>;

    explicit PortalShortcuts(Table shortcuts, QObject* parent = nullptr);
    ~PortalShortcuts() override;

    const Table& shortcuts() const { return shortcuts_; }
    bool running() const { return running_; }
    QString session() const;
    // Ends the session and waits up to 2000 ms for the thread.
    void stop();
    // How long a request may wait for the portal's answer; RESPONSE_TIMEOUT_S unless a test shortens it.
    void set_response_timeout_ms(int ms) { response_timeout_ms_ = ms; }

Q_SIGNALS:
    void activated(const QString& id);
    void failed(const QString& message);
    void changed(const lumora::ShortcutKeys& keys);

protected:
    void run() override;

private:
    class Session;
    // Reports the portal's list of shortcuts with the keys as the desktop has them.
    void report(const QVariant& list);

    const Table shortcuts_;
    std::atomic<bool> running_{true};
    std::atomic<int> response_timeout_ms_{shortcuts_portal::RESPONSE_TIMEOUT_S * 1000};
    mutable std::mutex mutex_;
    QString session_;
};

} // namespace lumora

QDBusArgument& operator<<(QDBusArgument& argument, const lumora::shortcuts_portal::Shortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, lumora::shortcuts_portal::Shortcut& shortcut);

Q_DECLARE_METATYPE(lumora::shortcuts_portal::Shortcut)
