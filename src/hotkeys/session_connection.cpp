/*
 * Opens a private session-bus connection for each object under a name unique in the process, and
 * closes it by that name when the object goes. Error texts come from the connection's last error,
 * or from an error reply's first text argument.
 */
#include "hotkeys/session_connection.h"

#include <QDBusError>
#include <QDBusMessage>
#include <atomic>

namespace lumora {
namespace {

QString unique_name(const char* purpose)
{
    // Atomic so that objects built on different threads still get distinct names. connectToBus
    // would hand back an already open connection of the same name. For example, purpose "x" gives
    // lumora-hotkeys-x-1, then lumora-hotkeys-x-2.
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("lumora-hotkeys-%1-%2").arg(QLatin1String(purpose)).arg(++counter);
}

QDBusConnection open(const QString& name)
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty())
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    return QDBusConnection::connectToBus(address, name);
}

} // namespace

SessionConnection::SessionConnection(const char* purpose)
    : name_(unique_name(purpose)), connection_(open(name_))
{
}

SessionConnection::~SessionConnection()
{
    QDBusConnection::disconnectFromBus(name_);
}

QString SessionConnection::error() const
{
    const QDBusError e = connection_.lastError();
    if (e.isValid())
        return e.message().isEmpty() ? e.name() : e.message();
    return QStringLiteral("keine Verbindung zum Session-Bus");
}

QString error_detail(const QDBusMessage& reply)
{
    const QList<QVariant> args = reply.arguments();
    if (!args.isEmpty() && args.first().type() == QVariant::String && !args.first().toString().isEmpty())
        return args.first().toString();
    return reply.errorName().isEmpty() ? QStringLiteral("keine Antwort") : reply.errorName();
}

} // namespace lumora
