#pragma once

#include <QDBusConnection>
#include <QString>

class QDBusMessage;

namespace lumora::platform {

// A session-bus connection of its own for one exchange or one thread, closed when the object goes: code on
// worker threads never shares Qt's default connection. It connects to exactly the address in
// DBUS_SESSION_BUS_ADDRESS when that is set, so a bus address changed after an earlier connection is
// honoured; otherwise to the system's default session bus.
class SessionBus {
public:
    explicit SessionBus(const char* purpose);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool connected() const { return connection_.isConnected(); }
    // Why the connection failed.
    QString error() const;
    QDBusConnection& connection() { return connection_; }

private:
    QString name_;
    QDBusConnection connection_;
};

// The text of an error reply: its first argument when that is a text, else the error's name from the header.
QString error_detail(const QDBusMessage& reply);

} // namespace lumora::platform
