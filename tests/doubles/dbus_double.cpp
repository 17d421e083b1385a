// A stand-in for desktop services on a test bus. It owns the given bus names, answers every method call on
// every object path, and appends one line per call to a record file:
//   {member} {signature} {arg1}|{arg2}|…
// with arguments written with their D-Bus types (see describe). Answers: "Notify" gives a notification id,
// "Get" a variant uint32 4, "GetServerInformation" and "GetCapabilities" what a notification server tells
// (capabilities "body", or those listed in DBUS_DOUBLE_CAPABILITIES, comma-separated), everything else an
// empty method return; "CloseNotification" is followed by the signal "NotificationClosed". With
// DBUS_DOUBLE_SECRET_PROMPT set it plays a Secret Service whose new items wait for a prompt nobody answers.
//
//   dbus_double --name org.kde.klipper [--name …] --record FILE [--fail-first N]
// --fail-first N answers the first N calls with an error. Prints "ready" once every name is owned.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QStringList>
#include <cstdio>

namespace {

QString describe(const QVariant& value);

QString describe_argument(const QDBusArgument& arg)
{
    QStringList parts;
    switch (arg.currentType()) {
    case QDBusArgument::ArrayType: {
        arg.beginArray();
        while (!arg.atEnd())
            parts << describe(arg.asVariant());
        arg.endArray();
        return QStringLiteral("[") + parts.join(QLatin1Char(',')) + QStringLiteral("]");
    }
    case QDBusArgument::MapType: {
        arg.beginMap();
        while (!arg.atEnd()) {
            arg.beginMapEntry();
            QString key = describe(arg.asVariant());
            QString value = describe(arg.asVariant());
            arg.endMapEntry();
            parts << key + QLatin1Char(':') + value;
        }
        arg.endMap();
        return QStringLiteral("{") + parts.join(QLatin1Char(',')) + QStringLiteral("}");
    }
    default: return QStringLiteral("?") + arg.currentSignature();
    }
}

// A value with its D-Bus type letter, e.g. y=1, s=text, v<s=x>.
QString describe(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return describe_argument(value.value<QDBusArgument>());
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return QStringLiteral("v<") + describe(value.value<QDBusVariant>().variant()) + QLatin1Char('>');
    switch (static_cast<int>(value.type())) {
    case QMetaType::UChar: return QStringLiteral("y=%1").arg(value.value<uchar>());
    case QMetaType::Bool: return QStringLiteral("b=") + (value.toBool() ? "true" : "false");
    case QMetaType::Int: return QStringLiteral("i=%1").arg(value.toInt());
    case QMetaType::UInt: return QStringLiteral("u=%1").arg(value.toUInt());
    // A line break in a text is written as "\n", so every call stays one line of the record.
    case QMetaType::QString:
        return QStringLiteral("s=") + value.toString().replace(QLatin1Char('\n'), QLatin1String("\\n"));
    case QMetaType::QStringList:
        return QStringLiteral("as=[") + value.toStringList().join(QLatin1Char(',')) + "]";
    default: return QStringLiteral("?%1=%2").arg(QLatin1String(value.typeName()), value.toString());
    }
}

class Double : public QDBusVirtualObject {
public:
    Double(QString record, int fail_first) : record_(std::move(record)), fail_left_(fail_first)
    {
        // A notification server's capabilities: "body", or the list in DBUS_DOUBLE_CAPABILITIES.
        const QString wanted = qEnvironmentVariable("DBUS_DOUBLE_CAPABILITIES", QStringLiteral("body"));
        capabilities_ = wanted.split(QLatin1Char(','), Qt::SkipEmptyParts);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        QStringList args;
        for (const QVariant& arg : message.arguments())
            args << describe(arg);
        QFile file(record_);
        if (file.open(QIODevice::Append)) {
            file.write((message.member() + QLatin1Char(' ') + message.signature() + QLatin1Char(' ') +
                        args.join(QLatin1Char('|')) + QLatin1Char('\n'))
                           .toUtf8());
            file.close();
        }
        if (fail_left_ > 0) {
            --fail_left_;
            connection.send(message.createErrorReply(QStringLiteral("org.example.Double.Error.Refused"),
                                                     QStringLiteral("abgelehnt")));
            return true;
        }
        if (secret_prompt_ && answer_as_secret_service(message, connection))
            return true;
        QDBusMessage reply = message.createReply();
        if (message.member() == QLatin1String("Notify"))
            reply << uint(++next_id_);
        else if (message.member() == QLatin1String("Get"))
            reply << QVariant::fromValue(QDBusVariant(uint(4)));
        else if (message.member() == QLatin1String("GetServerInformation"))
            reply << QStringLiteral("dbus_double") << QStringLiteral("Lumora-Tests") << QStringLiteral("1")
                  << QStringLiteral("1.2");
        else if (message.member() == QLatin1String("GetCapabilities"))
            reply << capabilities_;
        connection.send(reply);
        if (message.member() == QLatin1String("CloseNotification")) {
            // As a notification server tells that it took the message away (reason 3: closed by a call).
            QDBusMessage closed = QDBusMessage::createSignal(message.path(), message.interface(),
                                                             QStringLiteral("NotificationClosed"));
            closed << message.arguments().value(0).toUInt() << 3u;
            connection.send(closed);
        }
        return true;
    }

private:
    // A Secret Service whose every new item waits for a prompt that nobody answers (a keyring asking for a
    // password): the prompt completes only when the caller dismisses it.
    bool answer_as_secret_service(const QDBusMessage& message, const QDBusConnection& connection)
    {
        const QString member = message.member();
        QDBusMessage reply = message.createReply();
        if (member == QLatin1String("OpenSession") &&
            message.arguments().value(0).toString() != QLatin1String("plain")) {
            // Only unencrypted sessions, as a service without the cipher answers: the caller falls back.
            connection.send(message.createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.NotSupported"), QStringLiteral("nur plain")));
            return true;
        } else if (member == QLatin1String("OpenSession")) {
            reply << QVariant::fromValue(QDBusVariant(QString()))
                  << QVariant::fromValue(
                         QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/session/s1")));
        } else if (member == QLatin1String("ReadAlias")) {
            reply << QVariant::fromValue(
                QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login")));
        } else if (member == QLatin1String("CreateItem")) {
            reply << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))
                  << QVariant::fromValue(
                         QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/prompt/p1")));
        } else if (member == QLatin1String("GetAll")) {
            reply << QVariant::fromValue(QVariantMap());
        } else if (member == QLatin1String("Dismiss")) {
            connection.send(reply);
            QDBusMessage completed = QDBusMessage::createSignal(
                message.path(), QStringLiteral("org.freedesktop.Secret.Prompt"), QStringLiteral("Completed"));
            completed << true << QVariant::fromValue(QDBusVariant(QString()));
            connection.send(completed);
            return true;
        } else if (member != QLatin1String("Prompt")) {
            return false;
        }
        connection.send(reply);
        return true;
    }

    QString record_;
    bool secret_prompt_ = !qEnvironmentVariableIsEmpty("DBUS_DOUBLE_SECRET_PROMPT");
    QStringList capabilities_;
    int fail_left_;
    uint next_id_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList names;
    QString record;
    int fail_first = 0;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--name"))
            names << args[i + 1];
        else if (args[i] == QLatin1String("--record"))
            record = args[i + 1];
        else if (args[i] == QLatin1String("--fail-first"))
            fail_first = args[i + 1].toInt();
    }
    QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("double"));
    if (!bus.isConnected() || record.isEmpty() || names.isEmpty()) {
        std::fprintf(stderr, "dbus_double: no bus or bad arguments\n");
        return 2;
    }
    Double handler(record, fail_first);
    if (!bus.registerVirtualObject(QStringLiteral("/"), &handler, QDBusConnection::SubPath)) {
        std::fprintf(stderr, "dbus_double: cannot register the object\n");
        return 2;
    }
    for (const QString& name : names) {
        if (!bus.registerService(name)) {
            std::fprintf(stderr, "dbus_double: cannot own %s\n", qPrintable(name));
            return 2;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
