/*
 * Asks the desktop's screenshot portal over the session bus for one picture and turns its answer
 * into a QImage. bus() picks the connection, send_request makes a PortalRequest that is already
 * listening and then sends the Screenshot call, and picture() turns the answer into an image and
 * removes the portal's file. screenshot() blocks in wait() until the answer comes or time runs
 * out. request_screenshot() hands the request to an owner object, lets a single-shot timer race
 * the answered signal, and reports through the event loop. Failures travel as PortalError with
 * German text; the asynchronous path passes that text to the callback as its error.
 */
#include "capture/portal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QHash>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <memory>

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
    // An unset or empty variable falls back to Qt's default session bus, which is returned only
    // when it is connected.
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
    // False when there is no bus, no bus interface, or the registration query fails; an invalid
    // reply counts as not registered.
    std::optional<QDBusConnection> connection = bus();
    if (!connection || !connection->interface())
        return false;
    const QDBusReply<bool> registered =
        connection->interface()->isServiceRegistered(QString::fromLatin1(platform::PORTAL_SERVICE));
    return registered.isValid() && registered.value();
}

namespace {

// The request for one screenshot, sent; the caller waits for its answer one way or the other.
std::unique_ptr<platform::PortalRequest> send_request(bool interactive)
{
    std::optional<QDBusConnection> connection = bus();
    if (!connection)
        throw PortalError(QStringLiteral("Kein Session-Bus erreichbar."));
    // The same token goes to the request and, as handle_token, to the portal. The request must be
    // listening before the call is made, so that an answer that arrives at once is not lost.
    const QString token = platform::PortalRequest::token(8);
    auto request = std::make_unique<platform::PortalRequest>(*connection, token);
    if (!request->listening())
        throw PortalError(QStringLiteral("Konnte nicht auf die Antwort des Portals warten."));
    const QDBusMessage reply =
        request->call(QString::fromLatin1(SCREENSHOT), QStringLiteral("Screenshot"),
                      {QString(), QVariantMap{{QStringLiteral("handle_token"), token},
                                              {QStringLiteral("interactive"), interactive}}});
    // Any reply other than a method return becomes a PortalError; the error name is used when the
    // error message is empty.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QString message = reply.errorMessage();
        throw PortalError(QStringLiteral("Portal lehnt ab: ") +
                          (message.isEmpty() ? reply.errorName() : message));
    }
    return request;
}

const QString& too_late()
{
    static const QString text = QStringLiteral("Das Portal hat nicht rechtzeitig geantwortet.");
    return text;
}

// The picture the answer names; the portal's file is removed. Throws PortalError.
QImage picture(const platform::PortalResponse& response)
{
    // Code 1 gets its own hint about the system settings. Any other non-zero code, or a success
    // without a uri, is reported with its number: code 2, for example, gives "Antwort 2".
    if (response.code == 1)
        throw PortalError(
            QStringLiteral("Aufnahme abgelehnt. Bildschirmfotos in den Systemeinstellungen erlauben."));
    const QString uri = response.results.value(QStringLiteral("uri")).toString();
    if (response.code != 0 || uri.isEmpty())
        throw PortalError(QStringLiteral("Das Portal lieferte kein Bild (Antwort %1).").arg(response.code));
    const QString file = file_from_uri(uri);
    // The image is loaded before the file is removed, and a null image is reported only after the
    // removal, so the portal's file goes either way. A failed removal is only logged at debug
    // level.
    const QImage image(file);
    QFile portal_file(file);
    if (!portal_file.remove())
        log().debug(QStringLiteral("Portal-Datei bleibt liegen: ") + portal_file.errorString());
    if (image.isNull())
        throw PortalError(QStringLiteral("Bild des Portals nicht lesbar: ") + file);
    return image;
}

} // namespace

QImage screenshot(int timeout_ms, bool interactive)
{
    // The request lives only for this call; when wait returns none within timeout_ms, the too_late
    // text is thrown.
    const std::unique_ptr<platform::PortalRequest> request = send_request(interactive);
    const std::optional<platform::PortalResponse> response = request->wait(timeout_ms);
    if (!response)
        throw PortalError(too_late());
    return picture(*response);
}

void request_screenshot(QObject* owner, Answer done, int timeout_ms, bool interactive)
{
    std::unique_ptr<platform::PortalRequest> sent;
    try {
        sent = send_request(interactive);
    } catch (const PortalError& e) {
        QTimer::singleShot(0, owner,
                           [done = std::move(done), error = e.text()] { done(std::nullopt, error); });
        return;
    }
    // The request lives with its owner until it is answered or too late, whichever comes first.
    platform::PortalRequest* request = sent.release();
    request->setParent(owner);
    // The timer is a child of the request, so deleting the request also deletes the timer and its
    // connection.
    auto* timer = new QTimer(request);
    timer->setSingleShot(true);
    // Held in a shared_ptr so that both lambdas call the one stored callback.
    auto finish = std::make_shared<Answer>(std::move(done));
    QObject::connect(timer, &QTimer::timeout, request, [request, finish] {
        request->deleteLater();
        (*finish)(std::nullopt, too_late());
    });
    QObject::connect(request, &platform::PortalRequest::answered, request,
                     [request, timer, finish](const platform::PortalResponse& response) {
                         // Stopping the timer first keeps the timeout from also reporting.
                         timer->stop();
                         request->deleteLater();
                         // Reported from the event loop, not from inside the bus's delivery of the signal.
                         QTimer::singleShot(0, request->parent(), [finish, response] {
                             try {
                                 (*finish)(picture(response), {});
                             } catch (const PortalError& e) {
                                 (*finish)(std::nullopt, e.text());
                             }
                         });
                     });
    // Started only after both connections are made.
    timer->start(timeout_ms);
}

} // namespace lumora::portal
