/*
 * Implements a portal request: it derives the handle token and the request path from it,
 * subscribes to the Response signal on that path, and makes a blocking call to the portal. Waiting
 * for the answer happens in a local event loop, which take() ends when the answer arrives.
 * SignalWait holds that loop so wake() can quit it.
 */
#include "platform/dbus/portal_request.h"

#include <QDBusArgument>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>

namespace lumora::platform {
namespace {

const QString& response_member()
{
    // A function-local static, so the string is built once, on first use.
    static const QString member = QStringLiteral("Response");
    return member;
}

} // namespace

QString PortalRequest::token(int bytes)
{
    // Example: bytes 4 gives 8 hex digits after "lumora_"; bytes 0 gives only the prefix.
    QByteArray random(bytes, '\0');
    for (char& byte : random)
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return QStringLiteral("lumora_") + QString::fromLatin1(random.toHex());
}

QString PortalRequest::path(const QString& unique_name, const QString& token)
{
    QString sender = unique_name;
    // Example: ":1.42" becomes "1_42", giving PORTAL_PATH/request/1_42/token.
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QString::fromLatin1(PORTAL_PATH) + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

PortalRequest::PortalRequest(const QDBusConnection& bus, const QString& token)
    : bus_(bus), path_(path(bus.baseService(), token))
{
    listening_ = bus_.connect(QString::fromLatin1(PORTAL_SERVICE), path_, QString::fromLatin1(PORTAL_REQUEST),
                              response_member(), this, SLOT(take(QDBusMessage)));
}

PortalRequest::~PortalRequest()
{
    if (listening_)
        bus_.disconnect(QString::fromLatin1(PORTAL_SERVICE), path_, QString::fromLatin1(PORTAL_REQUEST),
                        response_member(), this, SLOT(take(QDBusMessage)));
}

QDBusMessage PortalRequest::call(const QString& interface, const QString& method, const QList<QVariant>& args,
                                 int timeout_ms)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QString::fromLatin1(PORTAL_SERVICE), QString::fromLatin1(PORTAL_PATH), interface, method);
    message.setArguments(args);
    return bus_.call(message, QDBus::Block, timeout_ms);
}

std::optional<PortalResponse> PortalRequest::wait(int timeout_ms)
{
    // Waits only while no answer has come. An answer that arrived earlier is returned at once, and
    // a timeout of zero or less only reports the current state.
    if (!response_ && timeout_ms > 0)
        waiting_.wait(timeout_ms);
    return response_;
}

void PortalRequest::take(const QDBusMessage& message)
{
    // Only the first answer is kept; later signals and signals of another shape are dropped.
    if (response_ || message.signature() != QLatin1String("ua{sv}"))
        return;
    const QList<QVariant> args = message.arguments();
    PortalResponse response;
    response.code = args.at(0).toUInt();
    const QVariant results = args.at(1);
    // The a{sv} dictionary may arrive as an undemarshalled QDBusArgument, which qdbus_cast turns
    // into a map; otherwise the variant already holds a map.
    if (results.userType() == qMetaTypeId<QDBusArgument>())
        response.results = qdbus_cast<QVariantMap>(results.value<QDBusArgument>());
    else
        response.results = results.toMap();
    response_ = response;
    // Waking first ends a wait in progress; the signal then goes out to any other listeners.
    waiting_.wake();
    Q_EMIT answered(response);
}

void SignalWait::wait(int timeout_ms)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeout_ms);
    // loop_ lets wake(), called from a slot running inside loop.exec(), end the loop; it is reset
    // afterwards so a later wake does nothing.
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
}

void SignalWait::wake()
{
    if (loop_)
        loop_->quit();
}

} // namespace lumora::platform
