// The exchange with KWin's ScreenShot2 interface: the image comes through a pipe whose write end is passed
// as a Unix file descriptor.
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include "capture/kwin_screenshot.h"
#include "core/os.h"
#include "platform/dbus/session_bus.h"

namespace lumora::kwin_screenshot {
namespace {

// Bytes requested per read of the pipe, 1 MiB.
constexpr int READ_CHUNK = 1048576;

// Owns one file descriptor and closes it once, on close() or on destruction. Copying is disabled
// so two owners never close the same number.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

QString errno_text(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Strips any number of nested QDBusVariant wrappers, so callers see the plain value.
QVariant unwrap(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return unwrap(value.value<QDBusVariant>().variant());
    return value;
}

// The reply's first argument is the result map. It may still be marshalled as a QDBusArgument or
// may already be a map; a missing argument gives an empty map.
QVariantMap results_of(const QDBusMessage& reply)
{
    QVariantMap results;
    const QVariant first = reply.arguments().value(0);
    if (first.userType() == qMetaTypeId<QDBusArgument>())
        results = qdbus_cast<QVariantMap>(first.value<QDBusArgument>());
    else
        results = first.toMap();
    for (auto it = results.begin(); it != results.end(); ++it)
        it.value() = unwrap(it.value());
    return results;
}

// Turns an error reply into an exception. The bus's no-reply and timeout errors become
// KWinTimeout. An authorisation error, by name or by text, becomes KWinError about the desktop
// entry. Anything else becomes KWinError with the reply's first argument, or the error name when
// there is none.
[[noreturn]] void refuse(const QDBusMessage& reply)
{
    const QString name = reply.errorName();
    const QVariant first = reply.arguments().value(0);
    const QString text = reply.arguments().isEmpty() ? name : first.toString();
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        throw KWinTimeout(QStringLiteral("KWin hat nicht rechtzeitig geantwortet."));
    if (name.contains(QLatin1String("NoAuthorized")) || name.contains(QLatin1String("NotAuthorized")) ||
        text.contains(QLatin1String("authorized"), Qt::CaseInsensitive))
        throw KWinError(QStringLiteral(
            "KWin erlaubt Lumora die Aufnahme nicht (Desktop-Eintrag fehlt oder passt nicht)."));
    throw KWinError(QStringLiteral("KWin lehnt ab: ") + text);
}

// Reads until end-of-file, which comes once KWin has written the image and closed its end.
QByteArray read_pipe(int fd, qint64 expected, qint64 limit)
{
    QByteArray data;
    // Reserves only for a positive size below 1 GiB, which fits the int that reserve takes.
    if (expected > 0 && expected < (qint64(1) << 30))
        data.reserve(int(expected));
    QElapsedTimer clock;
    clock.start();
    std::vector<char> chunk(READ_CHUNK);
    for (;;) {
        // limit is one budget in milliseconds for the whole read, not per poll. A poll that times
        // out or is interrupted loops back here, where the spent budget throws.
        const qint64 remaining = limit - clock.elapsed();
        if (remaining <= 0)
            throw KWinError(QStringLiteral("KWin hat das Bild nicht rechtzeitig geliefert."));
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(remaining));
        if (ready <= 0)
            continue;
        // A read returns 0 only once every write end is closed, so the data is complete then.
        const ssize_t n = read(fd, chunk.data(), READ_CHUNK);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            throw KWinError(QStringLiteral("KWin-Bild nicht lesbar: ") + errno_text(errno));
        }
        data.append(chunk.data(), int(n));
    }
    return data;
}

} // namespace

bool available()
{
    // Inside Flatpak the source is never offered. The probe uses its own connection and asks the
    // Properties interface for Version, waiting at most 3000 ms. Only a normal reply counts; an
    // error reply or a timeout means unavailable.
    if (os::in_flatpak())
        return false;
    platform::SessionBus bus("kwin-probe");
    if (!bus.connected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.kde.KWin.ScreenShot2") << QStringLiteral("Version");
    return bus.connection().call(call, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage;
}

QImage capture(const QString& kind, const QString& screen_name, int timeout_ms)
{
    // The cursor is left out and the image kept at native resolution; only the window capture adds
    // its decoration.
    QVariantMap options{{QStringLiteral("include-cursor"), false},
                        {QStringLiteral("native-resolution"), true}};
    QString method;
    if (kind == QLatin1String("workspace")) {
        method = QStringLiteral("CaptureWorkspace");
    } else if (kind == QLatin1String("screen")) {
        method = QStringLiteral("CaptureScreen");
    } else if (kind == QLatin1String("window")) {
        method = QStringLiteral("CaptureActiveWindow");
        options.insert(QStringLiteral("include-decoration"), true);
    } else {
        // An unknown kind fails before any connection or pipe is made.
        throw KWinError(QStringLiteral("Unbekannte Aufnahmeart für KWin: ") + kind);
    }

    platform::SessionBus bus("kwin-screenshot");
    if (!bus.connected())
        throw KWinError(QStringLiteral("Keine Verbindung zum Session-Bus: ") + bus.error());
    int fds[2];
    // O_CLOEXEC keeps the write end out of programs started meanwhile, which would otherwise hold
    // the pipe open and delay end-of-file.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw KWinError(QStringLiteral("KWin lehnt ab: ") + errno_text(errno));
    Descriptor read_end(fds[0]);
    Descriptor write_end(fds[1]);

    QVariantMap results;
    {
        // The message and its descriptor argument each hold a duplicate of the write end; they must be gone
        // before reading, or end-of-file never comes.
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(SERVICE), QString::fromLatin1(PATH), QString::fromLatin1(INTERFACE), method);
        if (kind == QLatin1String("screen"))
            call << screen_name;
        call << options << QVariant::fromValue(QDBusUnixFileDescriptor(write_end.get()));
        const QDBusMessage reply = bus.connection().call(call, QDBus::Block, timeout_ms);
        // This process's own copy of the write end goes as soon as KWin has answered. From then
        // on, KWin's copy alone decides when end-of-file comes.
        write_end.close();
        if (reply.type() != QDBusMessage::ReplyMessage)
            refuse(reply);
        results = results_of(reply);
    }
    // The expected size is stride times height, with width * 4 as the stride when KWin gives none.
    // Missing values make it 0, so nothing is reserved.
    const qint64 width = results.value(QStringLiteral("width")).toLongLong();
    const qint64 expected = results.value(QStringLiteral("stride"), width * 4).toLongLong() *
                            results.value(QStringLiteral("height")).toLongLong();
    // The same timeout_ms bounds the read, so a capture may take up to twice that long.
    const QByteArray data = read_pipe(read_end.get(), expected, timeout_ms);
    read_end.close();
    return decode(results, data);
}

} // namespace lumora::kwin_screenshot
