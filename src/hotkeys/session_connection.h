#pragma once

#include <QDBusConnection>
#include <QString>

namespace lumora {

// A session-bus connection of its own, closed when the object goes: the hotkey code talks to the bus from
// its own threads and never shares Qt's default connection. Connects to exactly DBUS_SESSION_BUS_ADDRESS
// when it is set.
class SessionConnection {
public:
    explicit SessionConnection(const char* purpose);
    ~SessionConnection();
    SessionConnection(const SessionConnection&) = delete;
    SessionConnection& operator=(const SessionConnection&) = delete;

    bool connected() const { return connection_.isConnected(); }
    // Why the connection failed.
    QString error() const;
    QDBusConnection& bus() { return connection_; }

private:
    QString name_;
    QDBusConnection connection_;
};

// The text of an error reply: its first argument when that is a text, else the error's name from the header.
QString error_detail(const class QDBusMessage& reply);

} // namespace lumora
