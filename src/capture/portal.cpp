#include "capture/portal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QHash>
#include <QUrl>
#include <QVariantMap>

#include "core/logger.h"
#include "platform/dbus/portal_request.h"

namespace lumora::portal {
namespace {

Logger log()
{
    return get_logger("portal");
}

} // namespace

std::optional<QDBusConnection> bus()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) {
        QDBusConnection connection = QDBusConnection::sessionBus();
        if (!connection.isConnected())
            return std::nullopt;
        return connection;
    }
    // Named after the address: a later call for the same address reuses the connection, and a stale default
    // connection to an earlier address is never used.
    const QString name = QStringLiteral("lumora-portal-%1").arg(qHash(address));
    QDBusConnection connection = QDBusConnection::connectToBus(address, name);
    if (!connection.isConnected()) {
        QDBusConnection::disconnectFromBus(name); // so that the next call tries again
        return std::nullopt;
    }
    return connection;
}

bool available()
{
    std::optional<QDBusConnection> connection = bus();
    if (!connection || !connection->interface())
        return false;
    const QDBusReply<bool> registered =
        connection->interface()->isServiceRegistered(QString::fromLatin1(platform::PORTAL_SERVICE));
    return registered.isValid() && registered.value();
}

QImage screenshot(int timeout_ms, bool interactive)
{
    std::optional<QDBusConnection> connection = bus();
    if (!connection)
        throw PortalError(QStringLiteral("Kein Session-Bus erreichbar."));
    const QString token = platform::PortalRequest::token(8);
    platform::PortalRequest request(*connection, token);
    if (!request.listening())
        throw PortalError(QStringLiteral("Konnte nicht auf die Antwort des Portals warten."));
    const QDBusMessage reply =
        request.call(QString::fromLatin1(SCREENSHOT), QStringLiteral("Screenshot"),
                     {QString(), QVariantMap{{QStringLiteral("handle_token"), token},
                                             {QStringLiteral("interactive"), interactive}}});
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QString message = reply.errorMessage();
        throw PortalError(QStringLiteral("Portal lehnt ab: ") +
                          (message.isEmpty() ? reply.errorName() : message));
    }
    const std::optional<platform::PortalResponse> response = request.wait(timeout_ms);
    if (!response)
        throw PortalError(QStringLiteral("Das Portal hat nicht rechtzeitig geantwortet."));
    if (response->code == 1)
        throw PortalError(
            QStringLiteral("Aufnahme abgelehnt. Bildschirmfotos in den Systemeinstellungen erlauben."));
    const QString uri = response->results.value(QStringLiteral("uri")).toString();
    if (response->code != 0 || uri.isEmpty())
        throw PortalError(QStringLiteral("Das Portal lieferte kein Bild (Antwort %1).").arg(response->code));
    const QString file = file_from_uri(uri);
    const QImage image(file);
    QFile portal_file(file);
    if (!portal_file.remove())
        log().debug(QStringLiteral("Portal-Datei bleibt liegen: ") + portal_file.errorString());
    if (image.isNull())
        throw PortalError(QStringLiteral("Bild des Portals nicht lesbar: ") + file);
    return image;
}

} // namespace lumora::portal
