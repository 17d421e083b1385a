/*
 * Drives the GlobalShortcuts portal conversation on the PortalShortcuts thread. run opens a
 * session-bus connection and takes a Session through a fixed order: register the app id (outside
 * Flatpak), subscribe to Activated and ShortcutsChanged, create a portal session, bind the table's
 * shortcuts, then listen until running_ is cleared. close runs after that, however the sequence
 * ended. Request answers arrive as Response signals that PortalRequest waits for, while portal
 * signals collect in a MessageQueue that listen drains. Binding results and ShortcutsChanged both
 * pass through report, which prefers kglobalaccel's key over the portal's description.
 */
#include "hotkeys/portal_shortcuts.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <deque>

#include "core/constants.h"
#include "core/logger.h"
#include "hotkeys/keynames.h"
#include "hotkeys/kglobalaccel.h"
#include "platform/dbus/portal_request.h"
#include "platform/dbus/session_bus.h"

// Marshals a structure of id and options map, the (sa{sv}) layout of the portal; operator>> reads
// the two fields back in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const lumora::shortcuts_portal::Shortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.options;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, lumora::shortcuts_portal::Shortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.options;
    argument.endStructure();
    return argument;
}

namespace lumora {
namespace shortcuts_portal {

using platform::PORTAL_PATH;
using platform::PORTAL_SERVICE;

QString request_token()
{
    return platform::PortalRequest::token(8);
}

QString session_token()
{
    return platform::PortalRequest::token(6);
}

std::optional<QString> trigger(const QString& key_name)
{
    return keynames::to_trigger(key_name);
}

// A successful Properties.Get of the interface's version property counts as "offered". Any error,
// or no answer within 3000 ms, counts as unavailable.
bool available()
{
    platform::SessionBus connection("portal-probe");
    if (!connection.connected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(PORTAL_SERVICE), QString::fromLatin1(PORTAL_PATH),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QString::fromLatin1(SHORTCUTS) << QStringLiteral("version");
    return connection.connection().call(call, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage;
}

} // namespace shortcuts_portal

namespace {

using namespace shortcuts_portal;
using platform::error_detail;

Logger log()
{
    return get_logger("portal-shortcuts");
}

// The listener was stopped while it waited for the portal: it ends without a failure.
struct Stopped {};

// Collects matching signals on the portal thread and waits for them in a local event loop.
class MessageQueue : public QObject {
    Q_OBJECT
public:
    // The next message, waiting up to timeout_ms; nothing on time-out.
    std::optional<QDBusMessage> next(int timeout_ms)
    {
        // Waits only when the queue is empty. The second check tells a time-out from a message
        // delivered to take during the wait.
        if (messages_.empty())
            waiting_.wait(timeout_ms);
        if (messages_.empty())
            return std::nullopt;
        QDBusMessage message = messages_.front();
        messages_.pop_front();
        return message;
    }

public Q_SLOTS:
    // Session::subscribe connects both portal signals to this slot. Messages are kept in arrival
    // order, and each one wakes a waiting next.
    void take(const QDBusMessage& message)
    {
        messages_.push_back(message);
        waiting_.wake();
    }

private:
    std::deque<QDBusMessage> messages_;
    platform::SignalWait waiting_;
};

// Strips any depth of nesting: a variant holding a variant holding a path yields the path.
QVariant unwrap(QVariant value)
{
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

// A QDBusObjectPath is read through path() and other values through toString. A handle therefore
// compares equal whether it arrives as a path or as a string.
QString to_text(const QVariant& value)
{
    const QVariant v = unwrap(value);
    if (v.userType() == qMetaTypeId<QDBusObjectPath>())
        return v.value<QDBusObjectPath>().path();
    return v.toString();
}

// A list taken straight off the bus is a QDBusArgument and is demarshalled with the registered
// operator>>. An already converted list is used as it is. Anything else gives an empty list, and
// report then emits nothing.
QList<Shortcut> to_shortcuts(const QVariant& value)
{
    const QVariant v = unwrap(value);
    if (v.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QList<Shortcut>>(v.value<QDBusArgument>());
    if (v.userType() == qMetaTypeId<QList<Shortcut>>())
        return v.value<QList<Shortcut>>();
    return {};
}

} // namespace

// The bus work of one run, on the portal thread.
class PortalShortcuts::Session {
public:
    // Holds references only; run creates the Session on its stack, and the owner and the
    // connection outlive it.
    Session(PortalShortcuts& owner, QDBusConnection& bus) : owner_(owner), bus_(bus) {}

    void register_host()
    {
        // Registration runs only when FLATPAK_ID is unset or empty.
        if (!qEnvironmentVariableIsEmpty("FLATPAK_ID"))
            return;
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(PORTAL_SERVICE), QString::fromLatin1(PORTAL_PATH),
            QString::fromLatin1(REGISTRY), QStringLiteral("Register"));
        call << QString::fromUtf8(APP_ID) << QVariantMap();
        const QDBusMessage reply = bus_.call(call, QDBus::Block, 5000);
        // A failed registration is only logged, and the run goes on to subscribe and bind.
        if (reply.type() != QDBusMessage::ReplyMessage)
            log().info(QStringLiteral("Portal-Registry nicht verfuegbar: ") + error_detail(reply));
    }

    // The request must be listening before the call, and a failed AddMatch aborts the run as a
    // std::runtime_error. A rejected call, a stop, a time-out or a non-zero response code each
    // throw, so a returned map always comes from response code 0.
    QVariantMap request(const QString& method, const QList<QVariant>& args, const QString& token)
    {
        platform::PortalRequest request(bus_, token);
        if (!request.listening())
            throw std::runtime_error("AddMatch fehlgeschlagen: " + bus_.lastError().message().toStdString());
        const QDBusMessage reply = request.call(QString::fromLatin1(SHORTCUTS), method, args, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            throw ShortcutsError(method + QStringLiteral(" abgelehnt: ") + error_detail(reply));

        // Waits in short steps so that a stop ends the wait (and the thread) soon.
        QElapsedTimer waited;
        waited.start();
        std::optional<platform::PortalResponse> response;
        while (!response) {
            if (!owner_.running_)
                throw Stopped{};
            // Example: with the default 120000 ms and 119950 ms elapsed, left is 50 and the next
            // wait lasts 50 ms. Otherwise each wait is capped at 100 ms.
            const qint64 left = owner_.response_timeout_ms_ - waited.elapsed();
            if (left <= 0)
                throw ShortcutsError(QStringLiteral("Das Portal hat auf ") + method +
                                     QStringLiteral(" nicht geantwortet."));
            response = request.wait(static_cast<int>(std::min<qint64>(left, 100)));
        }
        const uint code = response->code;
        // The portal Request interface defines 0 as success and 1 as cancelled by the user. Any
        // other code, such as 2, is reported with its number.
        if (code == 0)
            return response->results;
        if (code == 1)
            throw ShortcutsError(
                QStringLiteral("Tastenkürzel abgelehnt. Erlaube sie in den Systemeinstellungen."));
        throw ShortcutsError(method + QStringLiteral(" fehlgeschlagen (Antwort %1).").arg(code));
    }

    void create_session()
    {
        const QString token = request_token();
        // The same token goes into handle_token and to request, because the portal builds the
        // request object path from handle_token.
        const QVariantMap options{{QStringLiteral("handle_token"), token},
                                  {QStringLiteral("session_handle_token"), session_token()}};
        const QVariantMap results = request(QStringLiteral("CreateSession"), {options}, token);
        const QString handle = to_text(results.value(QStringLiteral("session_handle")));
        if (handle.isEmpty())
            throw ShortcutsError(QStringLiteral("Das Portal hat keine Sitzung angelegt."));
        // session_ is written under mutex_ because session() may be called from other threads.
        std::lock_guard<std::mutex> lock(owner_.mutex_);
        owner_.session_ = handle;
    }

    void bind()
    {
        // Every table entry becomes one Shortcut. preferred_trigger is added only when the stored
        // key name maps to a trigger, so an empty or unknown key is bound without one.
        QList<Shortcut> list;
        for (auto it = owner_.shortcuts_.cbegin(); it != owner_.shortcuts_.cend(); ++it) {
            QVariantMap options{{QStringLiteral("description"), it.value().first}};
            if (const std::optional<QString> preferred = trigger(it.value().second))
                options.insert(QStringLiteral("preferred_trigger"), *preferred);
            list << Shortcut{it.key(), options};
        }
        const QString token = request_token();
        // The arguments are the session path, the shortcut list, an empty parent-window identifier
        // and the options holding the request token.
        const QVariantMap results =
            request(QStringLiteral("BindShortcuts"),
                    {QVariant::fromValue(QDBusObjectPath(owner_.session())), QVariant::fromValue(list),
                     QString(), QVariantMap{{QStringLiteral("handle_token"), token}}},
                    token);
        log().info(QStringLiteral("Tastenkuerzel ueber das Portal gebunden: ") +
                   QStringList(owner_.shortcuts_.keys()).join(QStringLiteral(", ")));
        // The shortcuts list in the results is what the portal bound; reporting it right away
        // emits the keys granted at binding.
        owner_.report(results.value(QStringLiteral("shortcuts")));
    }

    // Subscribed before the session exists, so nothing the portal sends right after binding is missed.
    void subscribe()
    {
        // Both signals feed the same events_ queue. A failed connect aborts the run as a
        // std::runtime_error.
        for (const char* member : {"Activated", "ShortcutsChanged"})
            if (!bus_.connect(QString::fromLatin1(PORTAL_SERVICE), QString::fromLatin1(PORTAL_PATH),
                              QString::fromLatin1(SHORTCUTS), QLatin1String(member), &events_,
                              SLOT(take(QDBusMessage))))
                throw std::runtime_error("AddMatch fehlgeschlagen: " +
                                         bus_.lastError().message().toStdString());
    }

    void listen()
    {
        // The handle is read once, since nothing changes session_ while listen runs.
        const QString session = owner_.session();
        while (owner_.running_) {
            // Polling every 500 ms ends the loop within about half a second after running_ is
            // cleared.
            const std::optional<QDBusMessage> message = events_.next(500);
            if (!message)
                continue;
            const QList<QVariant> body = message->arguments();
            // Drops signals for other sessions and bodies with fewer than two arguments; argument
            // 0 carries the session handle.
            if (body.size() < 2 || to_text(body.at(0)) != session)
                continue;
            if (message->member() == QLatin1String("Activated")) {
                const QString id = body.at(1).toString();
                // Ids that are not in the table are ignored.
                if (owner_.shortcuts_.contains(id))
                    Q_EMIT owner_.activated(id);
            } else if (message->member() == QLatin1String("ShortcutsChanged")) {
                owner_.report(body.at(1));
            }
        }
    }

    // Does nothing when no session was created. A failed Close is only logged, and session_ is
    // cleared either way.
    void close()
    {
        const QString session = owner_.session();
        if (session.isEmpty())
            return;
        QDBusMessage call =
            QDBusMessage::createMethodCall(QString::fromLatin1(PORTAL_SERVICE), session,
                                           QString::fromLatin1(SESSION), QStringLiteral("Close"));
        const QDBusMessage reply = bus_.call(call, QDBus::Block, 3000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            log().debug(QStringLiteral("Sitzung nicht geschlossen: ") + error_detail(reply));
        std::lock_guard<std::mutex> lock(owner_.mutex_);
        owner_.session_.clear();
    }

private:
    PortalShortcuts& owner_;
    QDBusConnection& bus_;
    MessageQueue events_;
};

// Registers the metatypes before the thread can start, so changed can carry ShortcutKeys and
// Shortcut lists can be marshalled and cast.
PortalShortcuts::PortalShortcuts(Table shortcuts, QObject* parent)
    : QThread(parent), shortcuts_(std::move(shortcuts))
{
    qRegisterMetaType<ShortcutKeys>("lumora::ShortcutKeys");
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
}

// Unlike stop, this waits without a limit. The 500 ms and 100 ms polls bound it, but a blocking
// bus call in progress (up to 5000, 10000 or 3000 ms) adds to it.
PortalShortcuts::~PortalShortcuts()
{
    running_ = false;
    wait();
}

QString PortalShortcuts::session() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return session_;
}

// Nothing sets running_ back to true, so a restarted thread still registers and subscribes but
// ends with Stopped at its first request.
void PortalShortcuts::stop()
{
    running_ = false;
    if (isRunning() && !wait(2000))
        log().debug(QStringLiteral("Portal-Sitzung endet später"));
}

// For each returned shortcut found in the table, the key from kglobalaccel is used. The portal's
// trigger_description is used only when the service cannot be asked, and it is kept verbatim when
// from_description cannot convert it. An empty string from read_key (no key) is kept. read_key
// makes blocking bus calls for every shortcut on this thread.
void PortalShortcuts::report(const QVariant& list)
{
    ShortcutKeys keys;
    for (const Shortcut& shortcut : to_shortcuts(list)) {
        const auto entry = shortcuts_.constFind(shortcut.id);
        if (entry == shortcuts_.constEnd())
            continue;
        std::optional<QString> key = kglobalaccel::read_key(shortcut.id, entry.value().first);
        if (!key) {
            const QString description =
                to_text(shortcut.options.value(QStringLiteral("trigger_description")));
            key = keynames::from_description(description).value_or(description);
        }
        keys.insert(shortcut.id, *key);
    }
    if (keys.isEmpty())
        return;
    QStringList shown;
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        shown << it.key() + QStringLiteral(": ") + it.value();
    log().info(QStringLiteral("Tastenkuerzel im System: {") + shown.join(QStringLiteral(", ")) +
               QLatin1Char('}'));
    Q_EMIT changed(keys);
}

void PortalShortcuts::run()
{
    platform::SessionBus connection("portal-shortcuts");
    if (!connection.connected()) {
        Q_EMIT failed(QStringLiteral("Keine Verbindung zum Session-Bus: ") + connection.error());
        return;
    }
    Session session(*this, connection.connection());
    try {
        session.register_host();
        session.subscribe();
        session.create_session();
        session.bind();
        session.listen();
    } catch (const Stopped&) {
        log().debug(QStringLiteral("Portal-Sitzung beendet, bevor das Portal antwortete"));
    } catch (const ShortcutsError& e) {
        log().warning(QStringLiteral("Tastenkuerzel ueber das Portal: ") + e.text());
        Q_EMIT failed(e.text());
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        log().error(QStringLiteral("Tastenkuerzel ueber das Portal: ") + error);
        Q_EMIT failed(QStringLiteral("Tastenkürzel über das Portal fehlgeschlagen: ") + error);
    }
    // close sits outside the try, so the session is also closed after a failure or a stop.
    session.close();
}

} // namespace lumora

#include "portal_shortcuts.moc"
