/*
 * Implements the client side of the hand-over: it connects to the running instance's local socket,
 * sends a screenshot request carrying this process's context, and waits for "ready" within
 * ANSWER_TIMEOUT_MS counted from before the connect. After "ready" it sends "start" and copies
 * each "out", "err" and "log" message to the console until "exit" gives the exit code. Connection
 * owns the socket and a LineBuffer, and encode and decode frame one JSON object per line. A
 * missing socket path, a failed connect or send, or an answer other than "ready" yields none, so
 * the command does the work itself.
 */
#include "app/handover.h"

#include <QDir>
#include <QJsonDocument>
#include <chrono>

#include "app/console.h"
#include "app/signal_cleanup.h"
#include "core/constants.h"
#include "core/local_socket.h"
#include "core/logger.h"
#include "core/paths.h"

namespace lumora::handover {
namespace {

using Clock = std::chrono::steady_clock;

Logger log()
{
    return get_logger("cli");
}

QString config_home()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An empty or unset XDG_CONFIG_HOME means ~/.config.
    return configured.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : configured;
}

// One connection to the instance, closed at the end.
class Connection {
public:
    explicit Connection(int fd) : fd_(fd) {}
    // Copying is deleted so the socket is closed exactly once, by the one owner.
    ~Connection() { os::close_socket(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool send(const QJsonObject& message) { return os::write_all(fd_, encode(message).toStdString()); }

    // The next message, waiting at most timeout_ms (-1: no limit); none at the end of the stream, on time-out
    // or when the instance sends something that is no message.
    std::optional<QJsonObject> receive(int timeout_ms)
    {
        // For timeout_ms of -1 the deadline is computed but never used.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            // Lines already buffered are handed out before waiting, so several messages read in
            // one chunk come back one per call.
            if (std::optional<QByteArray> line = buffer_.next())
                return decode(*line);
            // The remaining time is clamped at 0, so an overdue deadline polls once instead of
            // becoming negative, which the -1 convention treats as no limit.
            int wait = -1;
            if (timeout_ms >= 0)
                wait = static_cast<int>(std::max<long long>(
                    0,
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
            if (!os::wait_readable(fd_, wait))
                return std::nullopt;
            char chunk[4096];
            bool again = false;
            const long n = os::read_some(fd_, chunk, sizeof chunk, again);
            // Nothing read and no retry signal means the stream ended or failed; n <= 0 with again
            // set loops to wait again.
            if (n <= 0 && !again)
                return std::nullopt;
            if (n > 0)
                buffer_.add(chunk, n);
        }
    }

private:
    int fd_;
    LineBuffer buffer_;
};

} // namespace

QString instance_gone_text()
{
    return QStringLiteral("Lumora Desktop wurde während der Aufnahme beendet; die Aufnahme ist abgebrochen.");
}

QJsonObject context()
{
    QJsonObject facts;
    // Each variable is inserted even when unset, as an empty string, so both sides compare absence
    // the same way.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
                             "FLATPAK_ID", "LUMORA_TOKEN_STORE", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR",
                             "QT_SCREEN_SCALE_FACTORS", "DBUS_SESSION_BUS_ADDRESS"})
        facts.insert(QLatin1String(name), qEnvironmentVariable(name));
    facts.insert(QStringLiteral("config"), config_home());
    facts.insert(QStringLiteral("data"), paths::data_dir());
    facts.insert(QStringLiteral("version"), QString::fromUtf8(APP_VERSION));
    return facts;
}

QByteArray encode(const QJsonObject& message)
{
    // Compact JSON has no raw line break inside, so the added '\n' is the only one and ends the
    // message.
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QJsonObject> decode(const QByteArray& line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QByteArray> LineBuffer::next()
{
    // With "ab\ncd" buffered this returns "ab" and keeps "cd" until its line break arrives.
    const int end = buffer_.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    QByteArray line = buffer_.left(end);
    buffer_.remove(0, end + 1);
    return line;
}

std::optional<int> run_screenshot(const commandline::Arguments& arguments)
{
    const std::string path = os::handover_socket_path();
    // No socket path means no hand-over is possible, so the command works alone.
    if (path.empty())
        return std::nullopt;
    // Timing starts before the connect, so connect time counts against the answer limit.
    const Clock::time_point start = Clock::now();
    std::string error;
    const int fd = os::connect_local(path, ANSWER_TIMEOUT_MS, error);
    if (fd < 0) {
        log().debug(
            QStringLiteral("Keine laufende Instanz erreichbar: %1").arg(QString::fromStdString(error)));
        return std::nullopt;
    }
    Connection instance(fd);
    QJsonObject request{{QStringLiteral("request"), QStringLiteral("screenshot")},
                        {QStringLiteral("protocol"), PROTOCOL},
                        {QStringLiteral("context"), context()},
                        {QStringLiteral("mode"), arguments.mode},
                        {QStringLiteral("delay"), arguments.delay},
                        {QStringLiteral("tool"), arguments.tool},
                        {QStringLiteral("save"), arguments.save}};
    if (!instance.send(request))
        return std::nullopt;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // If the connect and send took 150 ms, the answer gets 50 ms; past 200 ms it gets 0 and only
    // takes what is already there.
    const std::optional<QJsonObject> answer =
        instance.receive(static_cast<int>(std::max<long long>(0, ANSWER_TIMEOUT_MS - spent)));
    const QString said = answer ? answer->value(QStringLiteral("answer")).toString() : QString();
    // "busy", "signed-out", "other", a missing answer or a time-out all leave the work to the
    // command, having printed only to the log.
    if (said != QLatin1String(READY)) {
        log().debug(QStringLiteral("Laufende Instanz übernimmt nicht: %1")
                        .arg(said.isEmpty() ? QStringLiteral("keine Antwort") : said));
        return std::nullopt;
    }
    // The instance holds the capture for us until "start": had it gone meanwhile, nothing was started.
    if (!instance.send(QJsonObject{{QStringLiteral("start"), true}}))
        return std::nullopt;

    // A reader that goes away (`| head -1`) must not end this process before the work is told.
    ignore_broken_pipe();
    for (;;) {
        // No time limit here: the capture may wait on the user for as long as it takes.
        const std::optional<QJsonObject> message = instance.receive(-1);
        if (!message) {
            console::err_line(instance_gone_text());
            return 1;
        }
        // Keys are tested in the order out, err, log, exit, and a message with none of them is
        // skipped; a missing or non-numeric exit counts as failure.
        if (message->contains(QStringLiteral("out")))
            console::out_line(message->value(QStringLiteral("out")).toString());
        else if (message->contains(QStringLiteral("err")))
            console::err_line(message->value(QStringLiteral("err")).toString());
        else if (message->contains(QStringLiteral("log")))
            console::err(message->value(QStringLiteral("log")).toString());
        else if (message->contains(QStringLiteral("exit")))
            return console::command_exit_code(message->value(QStringLiteral("exit")).toInt(1) == 0);
    }
}

} // namespace lumora::handover
