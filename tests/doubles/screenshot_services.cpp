// Stand-ins for the two screenshot services on a test bus, for answers the real ones cannot be made to give.
//
//   screenshot_services [--kwin MODE] [--portal MODE] [--record FILE] [--image FILE]
//
// --kwin: org.kde.KWin at /org/kde/KWin/ScreenShot2 (Version 4). MODE for every capture call:
//   short   answers a raw 64x32 image but writes only half of its bytes
//   silent  answers, then keeps the descriptor open without writing (closes it after 20 s)
//   type    answers type "png"
// --portal: org.freedesktop.portal.Desktop with Screenshot. MODE:
//   ok      copies --image to a file of its own and answers code 0 with its file:// URI
//   deny    answers code 1
//   noimage answers code 0 without "uri"
//   scheme  answers code 0 with an https:// URI
//   silent  returns the request handle but never emits Response
//   error   answers the call with an error
// Each call is appended to --record as "{member} {key=value …}". Prints "ready" once the names are owned.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <cstdio>
#include <unistd.h>

namespace {

// Incoming a{sv} arguments can arrive either still packed as a QDBusArgument or already as a map.
// Both forms come back as a QVariantMap, and a missing argument gives an empty map.
QVariantMap map_of(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

// Appends one line per call. If the file cannot be opened, for example because --record was not
// given and the name is empty, the line is dropped.
void record(const QString& file, const QString& line)
{
    QFile out(file);
    if (out.open(QIODevice::Append))
        out.write((line + QLatin1Char('\n')).toUtf8());
}

// Unwraps D-Bus variants and renders each option as "key=value", sorted and joined by blanks, so a
// test can compare the line as text. For example, {interactive: true, handle_token: "t1"} becomes
// "handle_token=t1 interactive=true".
QString describe(const QVariantMap& options)
{
    QStringList parts;
    for (auto it = options.begin(); it != options.end(); ++it) {
        QVariant v = it.value();
        if (v.userType() == qMetaTypeId<QDBusVariant>())
            v = v.value<QDBusVariant>().variant();
        parts << it.key() + QLatin1Char('=') +
                     (v.type() == QVariant::Bool ? QString::fromLatin1(v.toBool() ? "true" : "false")
                                                 : v.toString());
    }
    parts.sort();
    return parts.join(QLatin1Char(' '));
}

// Answers every method call on its path with a fixed 64x32 description, then fills or withholds
// the pipe passed as the call's last argument, as the mode says.
class KWin : public QDBusVirtualObject {
public:
    KWin(QString mode, QString record_file) : mode_(std::move(mode)), record_(std::move(record_file)) {}
    // Introspection is empty, so clients must call members by name.
    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Signals and replies are left to Qt by returning false.
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        // Any member named Get is taken as the read of the version property and answered 4,
        // whatever property was asked for.
        if (message.member() == QLatin1String("Get")) {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(4)))));
            return true;
        }
        const QList<QVariant> args = message.arguments();
        // The descriptor is the last argument and the options map the one before it. This holds
        // whatever comes first, such as the screen name CaptureScreen carries.
        const int fd_index = args.size() - 1;
        QVariantMap options = map_of(args.value(fd_index - 1));
        // The record line reads, for example, "CaptureScreen HDMI-1 include-cursor=true"; only
        // CaptureScreen adds its first argument.
        record(record_,
               message.member() + QLatin1Char(' ') +
                   (message.member() == QLatin1String("CaptureScreen") ? args.value(0).toString() + " "
                                                                       : QString()) +
                   describe(options));
        // dup gives this object a descriptor of its own. It stays open after the message's
        // QDBusUnixFileDescriptor goes away, which the silent mode's timer relies on.
        const int fd = ::dup(args.value(fd_index).value<QDBusUnixFileDescriptor>().fileDescriptor());
        // A stride of 64*4 = 256 bytes per row makes the full image 256*32 = 8192 bytes; short
        // mode writes 4096 of them.
        const int width = 64, height = 32, stride = width * 4;
        QVariantMap results{{QStringLiteral("type"), mode_ == QLatin1String("type") ? "png" : "raw"},
                            {QStringLiteral("width"), uint(width)},
                            {QStringLiteral("height"), uint(height)},
                            {QStringLiteral("stride"), uint(stride)},
                            {QStringLiteral("format"), uint(6)}};
        // The reply goes out before any byte is written, so the client gets the description first
        // and then reads the pipe.
        connection.send(message.createReply(results));
        if (mode_ == QLatin1String("silent")) {
            // Silent mode leaves the write end open without data, so a reader waits rather than
            // seeing end of file until the timer closes it 20 s later.
            QTimer::singleShot(20000, [fd] { ::close(fd); });
            return true;
        }
        QByteArray bytes(stride * height, '\x7f');
        if (mode_ == QLatin1String("short"))
            bytes.truncate(bytes.size() / 2);
        // In type mode nothing is written and the descriptor is just closed, so the client gets
        // "png" with an empty stream.
        if (mode_ != QLatin1String("type") && ::write(fd, bytes.constData(), size_t(bytes.size())) < 0)
            std::perror("write");
        ::close(fd);
        return true;
    }

private:
    QString mode_;
    QString record_;
};

// Answers any method call with a request handle and then, unless silent, a Response signal whose
// code and results depend on the mode.
class Portal : public QDBusVirtualObject {
public:
    Portal(QString mode, QString record_file, QString image)
        : mode_(std::move(mode)), record_(std::move(record_file)), image_(std::move(image))
    {
    }
    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        const QList<QVariant> args = message.arguments();
        // The Screenshot call carries the parent window first and the options second.
        const QVariantMap options = map_of(args.value(1));
        record(record_, message.member() + QLatin1Char(' ') + describe(options));
        if (mode_ == QLatin1String("error")) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                                     QStringLiteral("Screenshot failed")));
            return true;
        }
        // The request path comes from the caller's unique name with the leading ':' dropped and
        // dots turned into underscores, plus handle_token. For example, ":1.42" with token "t1"
        // gives ".../request/1_42/t1".
        QString sender = message.service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender +
                               QLatin1Char('/') + options.value(QStringLiteral("handle_token")).toString();
        // The handle reply is sent before Response, so the client can match the signal to its
        // request.
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
        if (mode_ == QLatin1String("silent"))
            return true;

        // Code 0 with empty results is what noimage mode sends, since no branch below fills it.
        uint code = 0;
        QVariantMap results;
        if (mode_ == QLatin1String("deny")) {
            code = 1;
        } else if (mode_ == QLatin1String("scheme")) {
            results.insert(QStringLiteral("uri"), QStringLiteral("https://example.org/shot.png"));
        } else if (mode_ == QLatin1String("ok")) {
            // Each ok call copies the image to a new numbered file whose name holds a space, so
            // the URI carries it percent-encoded (FullyEncoded).
            const QString file = files_.filePath(QStringLiteral("Bildschirmfoto %1.png").arg(++count_));
            QFile::copy(image_, file);
            results.insert(QStringLiteral("uri"), QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded));
        }
        // A targeted signal is delivered only to the caller, from the request path on the Request
        // interface.
        QDBusMessage response = QDBusMessage::createTargetedSignal(
            message.service(), handle, QStringLiteral("org.freedesktop.portal.Request"),
            QStringLiteral("Response"));
        // Response carries (u code, a{sv} results).
        response << code << results;
        connection.send(response);
        return true;
    }

private:
    QString mode_;
    QString record_;
    QString image_;
    // Created when the Portal is built, in every mode; the directory and its copies are removed
    // when it is destroyed.
    QTemporaryDir files_;
    int count_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString kwin_mode, portal_mode, record_file, image;
    const QStringList args = app.arguments();
    // Arguments are read in flag/value pairs. A trailing flag without a value is ignored, and an
    // unknown flag swallows the word after it.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--kwin"))
            kwin_mode = args[i + 1];
        else if (args[i] == QLatin1String("--portal"))
            portal_mode = args[i + 1];
        else if (args[i] == QLatin1String("--record"))
            record_file = args[i + 1];
        else if (args[i] == QLatin1String("--image"))
            image = args[i + 1];
    }
    // Uses the bus in DBUS_SESSION_BUS_ADDRESS under a connection name of its own, so tests can
    // point it at a private bus.
    QDBusConnection bus = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                                        QStringLiteral("screenshot-services"));
    if (!bus.isConnected()) {
        std::fprintf(stderr, "screenshot_services: no bus\n");
        return 2;
    }
    // Both objects live in main until exec returns, because the bus keeps only pointers to them.
    KWin kwin(kwin_mode, record_file);
    Portal portal(portal_mode, record_file, image);
    // Each service is registered only when its mode is given. The object path is registered before
    // the name is owned, so calls arriving once the name appears find it.
    if (!kwin_mode.isEmpty() &&
        (!bus.registerVirtualObject(QStringLiteral("/org/kde/KWin/ScreenShot2"), &kwin) ||
         !bus.registerService(QStringLiteral("org.kde.KWin")))) {
        std::fprintf(stderr, "screenshot_services: cannot register KWin\n");
        return 2;
    }
    if (!portal_mode.isEmpty() &&
        (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal) ||
         !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")))) {
        std::fprintf(stderr, "screenshot_services: cannot register the portal\n");
        return 2;
    }
    // Flushed at once so a test reading stdout through a pipe sees "ready" without waiting for a
    // buffer.
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
