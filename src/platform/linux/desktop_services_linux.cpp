// Clipboard, notifications and opening addresses on Linux, without the main window.
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QVariantMap>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "core/constants.h"
#include "core/logger.h"
#include "core/os.h"
#include "core/utils_env.h"
#include "platform/dbus/desktop_notifier.h"
#include "platform/dbus/session_bus.h"
#include "platform/linux/linux_desktop.h"
#include "platform/platform.h"

namespace lumora::platform {
namespace {

// Every call returns a fresh logger for the "platform" channel, so nothing has to be held between
// calls.
Logger log()
{
    return get_logger("platform");
}

// Passes the byte count explicitly, so embedded NUL bytes are kept instead of ending the text
// early.
QString utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Gives "name: message" for a D-Bus error, or only the name when the reply carries no message.
QString error_text(const QDBusMessage& reply)
{
    return reply.errorMessage().isEmpty() ? reply.errorName()
                                          : reply.errorName() + ": " + reply.errorMessage();
}

// Hands the text to Klipper's setClipboardContents on the session bus and waits at most 2000 ms.
// Any reply that is not a ReplyMessage (an error, or the timeout) counts as failure, so
// clipboard_fallback goes on to the X tools.
bool set_via_klipper(const QString& text)
{
    SessionBus bus("klipper");
    if (!bus.connected()) {
        log().debug(QStringLiteral("Klipper nicht erreichbar: ") + bus.error());
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.klipper"), QStringLiteral("/klipper"),
        QStringLiteral("org.kde.klipper.klipper"), QStringLiteral("setClipboardContents"));
    call << text;
    QDBusMessage reply = bus.connection().call(call, QDBus::Block, 2000);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        log().info(QStringLiteral("Zwischenablage ueber Klipper gesetzt"));
        return true;
    }
    log().debug(QStringLiteral("Klipper nicht erreichbar: ") + error_text(reply));
    return false;
}

// Tries xclip, then xsel, feeding the text as UTF-8 on standard input. A tool missing from the
// path is skipped. A nonzero exit code only moves on to the next tool, but a tool that did not
// start, timed out or reported an error ends the search with false at once.
bool set_via_system_tools(const QString& text)
{
    QProcessEnvironment env = clean_subprocess_env();
    // Both tools are X clients and need a display, so an empty DISPLAY is set to ":0" in the
    // child's environment only.
    if (env.value(QStringLiteral("DISPLAY")).isEmpty()) {
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
        log().debug(QStringLiteral("DISPLAY not set, defaulting to :0"));
    }
    struct Tool {
        const char* program;
        QStringList args;
    };
    const Tool tools[] = {{"xclip", {QStringLiteral("-selection"), QStringLiteral("clipboard")}},
                          {"xsel", {QStringLiteral("--clipboard"), QStringLiteral("--input")}}};
    for (const Tool& tool : tools) {
        const QString program = QString::fromLatin1(tool.program);
        if (find_program(program, env).isEmpty())
            continue;
        ProcessResult run = run_process(program, tool.args, 2000, env, text.toUtf8());
        if (!run.started || run.timed_out || !run.error.isEmpty()) {
            log().error(QStringLiteral("Clipboard fallback failed: ") + run.error);
            return false;
        }
        if (run.exit_code == 0) {
            log().info(QStringLiteral("Clipboard set via %1").arg(program));
            return true;
        }
        log().debug(QStringLiteral("%1 failed with code %2: %3")
                        .arg(program)
                        .arg(run.exit_code)
                        .arg(QString::fromUtf8(run.err).trimmed()));
    }
    log().warning(QStringLiteral("No clipboard tool available or all failed (xclip/xsel)"));
    return false;
}

// Whether the notification server reads the body as markup; unknown counts as yes, since a stray "&lt;"
// on a plain server is harmless and markup from the service on a markup server is not.
bool body_is_markup(SessionBus& bus)
{
    if (!bus.connected())
        return true;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"));
    QDBusMessage reply = bus.connection().call(call, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return true;
    // Only the first reply argument is read, the server's list of capabilities; the answer is no
    // only when that list lacks "body-markup".
    return reply.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
}

// Sends Notify with replaces id 0 (a new notification), no actions, a timeout in milliseconds, and
// the hints desktop-entry and urgency. It waits up to 3000 ms on the same bus that body_is_markup
// already queried, so one connection serves both calls.
bool notify_via_dbus(SessionBus& bus, const QString& title, const QString& message, int timeout_ms)
{
    if (!bus.connected()) {
        log().debug(QStringLiteral("Benachrichtigung ueber D-Bus fehlgeschlagen: ") + bus.error());
        return false;
    }
    const QString app_id = QString::fromUtf8(APP_ID);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), app_id);
    // Wrapped as uchar so Qt D-Bus sends it as a byte, which is the type the notification urgency
    // hint uses; 1 is the normal level.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Inside a Flatpak the sandbox maps the application id to the installed icon.
    call << QString::fromUtf8(NOTIFICATION_APP_NAME) << 0u
         << (os::in_flatpak() ? app_id : QString::fromUtf8(NOTIFICATION_ICON)) << title << message
         << QStringList() << hints << static_cast<qint32>(timeout_ms);
    QDBusMessage reply = bus.connection().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        log().info(QStringLiteral("Desktop notification sent: ") + title);
        return true;
    }
    log().debug(QStringLiteral("Benachrichtigung ueber D-Bus fehlgeschlagen: ") + error_text(reply));
    return false;
}

// Fallback that passes the same title, body and timeout to notify-send on its command line. It
// fails only when the program is missing, did not start, or run_process reports an error.
bool try_notify_send(const QString& title, const QString& message, int timeout_ms)
{
    const QProcessEnvironment env = clean_subprocess_env();
    const QString program = QStringLiteral("notify-send");
    if (find_program(program, env).isEmpty()) {
        log().warning(QStringLiteral("notify-send not available"));
        return false;
    }
    const QStringList args = {QStringLiteral("--app-name=") + QString::fromUtf8(NOTIFICATION_APP_NAME),
                              QStringLiteral("--icon=") + QString::fromUtf8(NOTIFICATION_ICON),
                              QStringLiteral("--urgency=") + QString::fromUtf8(NOTIFICATION_URGENCY),
                              QStringLiteral("--expire-time=%1").arg(timeout_ms),
                              title,
                              message};
    // Its exit code does not matter: it has handed the message on or printed why not.
    ProcessResult run = run_process(program, args, -1, env);
    if (!run.started || !run.error.isEmpty()) {
        log().error(QStringLiteral("Desktop notification failed: ") + run.error);
        return false;
    }
    log().info(QStringLiteral("Desktop notification sent: ") + title);
    return true;
}

} // namespace

bool clipboard_fallback(const std::string& text)
{
    const QString value = utf8(text);
    // The || short-circuits, so xclip and xsel run only when Klipper is unreachable or refuses the
    // text.
    return set_via_klipper(value) || set_via_system_tools(value);
}

// Which tools are candidates depends on the session: wl-copy only under Wayland, xclip only when
// DISPLAY is set. When both apply, as under XWayland, wl-copy is tried first. With no candidate,
// or every candidate failing, the result is false. Unlike the text path, DISPLAY is not given a
// default here.
bool clipboard_png(const std::string& png)
{
    QProcessEnvironment env = clean_subprocess_env();
    struct Tool {
        const char* program;
        QStringList args;
    };
    std::vector<Tool> candidates;
    if (is_wayland())
        candidates.push_back({"wl-copy", {QStringLiteral("--type"), QStringLiteral("image/png")}});
    if (!env.value(QStringLiteral("DISPLAY")).isEmpty())
        candidates.push_back({"xclip",
                              {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                               QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-i")}});
    const QByteArray bytes(png.data(), int(png.size()));
    for (const Tool& tool : candidates) {
        const QString program = QString::fromLatin1(tool.program);
        if (find_program(program, env).isEmpty())
            continue;
        // Both fork a server that holds the picture and return at once.
        ProcessResult run = run_process(program, tool.args, 5000, env, bytes);
        if (run.ok()) {
            log().info(QStringLiteral("Bild in die Zwischenablage gelegt mit %1").arg(program));
            return true;
        }
        log().warning(QStringLiteral("%1 hat das Bild nicht angenommen: %2 %3")
                          .arg(program, run.error, QString::fromUtf8(run.err).trimmed()));
    }
    log().warning(QStringLiteral("Kein Programm für Bilder in der Zwischenablage (wl-copy, xclip)"));
    return false;
}

bool notify_system(const std::string& title, const std::string& message, int timeout_ms)
{
    const QString t = utf8(title);
    // The body is text from the service or a file name: never markup, links or pictures.
    SessionBus bus("notify");
    // The escaped body also goes to notify-send when D-Bus fails, because the same server shows
    // it. The title is never escaped.
    const QString m = body_is_markup(bus) ? notification_markup_escape(utf8(message)) : utf8(message);
    return notify_via_dbus(bus, t, m, timeout_ms) || try_notify_send(t, m, timeout_ms);
}

// Runs xdg-open, then gio open, each detached. Success means only that the launcher started, not
// that the address opened. A launcher that fails to start moves on to the next one.
bool open_url_with_openers(const std::string& url)
{
    const QString address = utf8(url);
    const QProcessEnvironment env = clean_subprocess_env();
    const std::pair<const char*, QStringList> openers[] = {{"xdg-open", {address}},
                                                           {"gio", {QStringLiteral("open"), address}}};
    for (const auto& [name, args] : openers) {
        const QString program = QString::fromLatin1(name);
        if (find_program(program, env).isEmpty())
            continue;
        QString error;
        if (start_detached(program, args, env, &error)) {
            log().info(QStringLiteral("Link geoeffnet mit ") + program);
            return true;
        }
        log().warning(QStringLiteral("%1 fehlgeschlagen: %2").arg(program, error));
    }
    return false;
}

namespace {

// Starts an opener as start_detached does (null streams, a session of its own, no inherited descriptors)
// but as our child, so that its exit status can be read. nullopt: it still runs after wait_ms; a thread
// then waits for it so that no zombie remains. -1 when it could not be started.
std::optional<int> run_opener(const QString& path, const QStringList& args, const QProcessEnvironment& env,
                              int wait_ms)
{
    // storage owns every byte string. The char* pointers are taken only once storage is complete,
    // and they stay valid through posix_spawn. The first argc entries are the program and its
    // arguments; the rest are "KEY=VALUE" environment entries.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(path));
    for (const QString& arg : args)
        storage.push_back(arg.toLocal8Bit());
    const std::size_t argc = storage.size();
    for (const QString& entry : env.toStringList())
        storage.push_back(entry.toLocal8Bit());
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (std::size_t i = 0; i < storage.size(); ++i)
        (i < argc ? argv : envp).push_back(storage[i].data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 0 is read from /dev/null and 1 and 2 are written to it; closefrom 3 then closes
    // every other descriptor in the child.
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child gets default handling for SIGPIPE and SIGCHLD and an empty signal mask, so it does
    // not inherit ignored or blocked signals from this process.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // posix_spawn does not search the path, so argv[0] must be the full path from find_program.
    const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return -1;
    QElapsedTimer clock;
    clock.start();
    // Polls with WNOHANG every 20 ms until the child ends or wait_ms passes; for example, wait_ms
    // 3000 gives about 150 polls. A normal exit returns its status, a death by signal returns -1,
    // and EINTR simply polls again.
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR)
            return -1;
        if (clock.elapsed() >= wait_ms)
            break;
        QThread::msleep(20);
    }
    // The thread captures only the pid and blocks in waitpid until the opener ends, retrying on
    // EINTR.
    std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return std::nullopt;
}

} // namespace

// Returns Opened when an opener exits with 0 or is still running at the limit. A nonzero status
// tries the next opener. Failed means at least one opener was on the path and none succeeded, and
// NoOpener means neither was found. For example, if xdg-open exits with 3 and gio is missing, the
// result is Failed.
OpenerOutcome open_url_with_openers_checked(const std::string& url, int wait_ms)
{
    const QString address = utf8(url);
    const QProcessEnvironment env = clean_subprocess_env();
    const std::pair<const char*, QStringList> openers[] = {{"xdg-open", {address}},
                                                           {"gio", {QStringLiteral("open"), address}}};
    bool found = false;
    for (const auto& [name, args] : openers) {
        const QString program = QString::fromLatin1(name);
        const QString path = find_program(program, env);
        if (path.isEmpty())
            continue;
        found = true;
        // An opener that still runs at the limit holds a browser in the foreground: that browser is up.
        const std::optional<int> status = run_opener(path, args, env, wait_ms);
        if (!status || *status == 0) {
            log().info(QStringLiteral("Link geoeffnet mit ") + program);
            return OpenerOutcome::Opened;
        }
        log().warning(QStringLiteral("%1 fehlgeschlagen: Exit-Status %2").arg(program).arg(*status));
    }
    return found ? OpenerOutcome::Failed : OpenerOutcome::NoOpener;
}

bool open_url_with_system(const std::string&)
{
    // The system's way on Linux is the openers above; without them there is none.
    return false;
}

} // namespace lumora::platform
