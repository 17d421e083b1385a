/*
 * Opens a private session-bus connection for each SessionBus under a name unique in the process,
 * and closes it by that name on destruction. Connection errors and error replies are turned into
 * text.
 */
#include "platform/dbus/session_bus.h"

#include <QDBusError>
#include <QDBusMessage>
#include <atomic>

namespace lumora::platform {
namespace {

QDBusConnection connect(const QString& name)
{
    QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty())
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    return QDBusConnection::connectToBus(address, name);
}

} // namespace

SessionBus::SessionBus(const char* purpose)
    : name_([purpose] {
          // The counter is atomic, so objects made on several threads still get distinct names.
          // For example, the notifier's "tray" bus is lumora-tray-1, and the next one is
          // lumora-tray-2.
          static std::atomic<unsigned> counter{0};
          return QStringLiteral("lumora-%1-%2").arg(QLatin1String(purpose)).arg(++counter);
      }()),
      connection_(connect(name_))
{
}

SessionBus::~SessionBus()
{
    QDBusConnection::disconnectFromBus(name_);
}

QString SessionBus::error() const
{
    QDBusError e = connection_.lastError();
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

} // namespace lumora::platform
