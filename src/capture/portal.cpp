#include "capture/portal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QObject>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include "core/logger.h"

namespace lumora::portal {
namespace {

Logger log()
{
    return get_logger("portal");
}

// Receives the request's Response signal and ends the wait.
class ResponseWaiter : public QObject {
    Q_OBJECT
public:
    bool answered = false;
    uint code = 2;
    QVariantMap results;
    QEventLoop* loop = nullptr;

public Q_SLOTS:
    void on_response(const QDBusMessage& message)
    {
        const QList<QVariant> args = message.arguments();
        code = args.isEmpty() ? 2 : args.at(0).toUInt();
        if (args.size() > 1 && args.at(1).userType() == qMetaTypeId<QDBusArgument>()) {
            const QDBusArgument arg = args.at(1).value<QDBusArgument>();
            if (arg.currentType() == QDBusArgument::MapType)
                results = qdbus_cast<QVariantMap>(arg);
        } else if (args.size() > 1 && args.at(1).type() == QVariant::Map) {
            results = args.at(1).toMap();
        }
        answered = true;
        if (loop)
            loop->quit();
    }
};

QString random_token()
{
    quint32 words[2];
    QRandomGenerator::system()->fillRange(words);
    return QStringLiteral("lumora_") +
           QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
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
        connection->interface()->isServiceRegistered(QString::fromLatin1(SERVICE));
    return registered.isValid() && registered.value();
}

QString request_path(const QString& unique_name, const QString& token)
{
    QString sender = unique_name;
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QString::fromLatin1(PATH) + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

QString file_from_uri(const QString& uri)
{
    const QUrl url(uri);
    if (url.scheme() != QLatin1String("file"))
        throw PortalError(QStringLiteral("Unerwartete Antwort des Portals: ") + uri);
    return url.toLocalFile();
}

QImage screenshot(int timeout_ms)
{
    std::optional<QDBusConnection> connection = bus();
    if (!connection)
        throw PortalError(QStringLiteral("Kein Session-Bus erreichbar."));
    const QString token = random_token();
    const QString path = request_path(connection->baseService(), token);
    const QString service = QString::fromLatin1(SERVICE);
    const QString interface = QString::fromLatin1(REQUEST);
    const QString member = QStringLiteral("Response");

    // Subscribed before the call: the answer may come before the call returns.
    ResponseWaiter waiter;
    if (!connection->connect(service, path, interface, member, &waiter, SLOT(on_response(QDBusMessage))))
        throw PortalError(QStringLiteral("Konnte nicht auf die Antwort des Portals warten."));
    struct Unsubscribe {
        QDBusConnection& connection;
        const QString &service, &path, &interface, &member;
        ResponseWaiter& waiter;
        ~Unsubscribe()
        {
            connection.disconnect(service, path, interface, member, &waiter, SLOT(on_response(QDBusMessage)));
        }
    } unsubscribe{*connection, service, path, interface, member, waiter};

    QDBusMessage call = QDBusMessage::createMethodCall(
        service, QString::fromLatin1(PATH), QString::fromLatin1(SCREENSHOT), QStringLiteral("Screenshot"));
    call << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false}};
    const QDBusMessage reply = connection->call(call, QDBus::Block);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QString message = reply.errorMessage();
        throw PortalError(QStringLiteral("Portal lehnt ab: ") +
                          (message.isEmpty() ? reply.errorName() : message));
    }
    if (!waiter.answered) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeout_ms);
        waiter.loop = &loop;
        loop.exec();
        waiter.loop = nullptr;
    }

    if (!waiter.answered)
        throw PortalError(QStringLiteral("Das Portal hat nicht rechtzeitig geantwortet."));
    if (waiter.code == 1)
        throw PortalError(
            QStringLiteral("Aufnahme abgelehnt. Bildschirmfotos in den Systemeinstellungen erlauben."));
    const QString uri = waiter.results.value(QStringLiteral("uri")).toString();
    if (waiter.code != 0 || uri.isEmpty())
        throw PortalError(QStringLiteral("Das Portal lieferte kein Bild (Antwort %1).").arg(waiter.code));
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

#include "portal.moc"
