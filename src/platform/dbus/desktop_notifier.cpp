/*
 * Sends notifications over a private session-bus connection and keeps the ids the server returns,
 * so its own messages can be withdrawn before the screen is read. notify either sends at once,
 * when the service is known to be present, or queues the message and asks GetCapabilities. That
 * answer flushes the queue either to send or to not_delivered. Each Notify reply adds its id to
 * open_ and sent_; NotificationClosed removes it from open_, and ActionInvoked with "default"
 * emits clicked. withdraw collects callbacks in withdrawn_, closes the open ids and starts the cap
 * timer or the settle timer; the settle timer's timeout runs all the callbacks.
 */
#include "platform/dbus/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>

#include "core/constants.h"
#include "core/logger.h"
#include "platform/dbus/session_bus.h"

namespace lumora::platform {
namespace {

const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");
const QString INTERFACE = QStringLiteral("org.freedesktop.Notifications");
// How long the screen is given to lose a closed notification (the server's redraw, a compositor's fade).
constexpr int SETTLE_MS = 150;

Logger log()
{
    return get_logger("window");
}

} // namespace

// Each character is looked at once, so an ampersand the escaping itself produced is never escaped
// again: "a<b&c" becomes "a&lt;b&amp;c".
QString notification_markup_escape(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            escaped += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            escaped += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            escaped += QLatin1String("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

DesktopNotifier::DesktopNotifier(QObject* parent)
    : QObject(parent), bus_(std::make_unique<SessionBus>("tray"))
{
    // Both timers are single-shot: cap_ bounds one withdraw's wait and settle_ is the fixed pause
    // after it; each withdraw starts them again.
    cap_.setSingleShot(true);
    settle_.setSingleShot(true);
    settle_.setInterval(SETTLE_MS);
    // The cap ran out with messages still open: the open ids are forgotten, so busy() no longer
    // counts them, and the screen still gets its settle pause.
    connect(&cap_, &QTimer::timeout, this, [this] {
        log().info(
            QStringLiteral("Benachrichtigung nicht rechtzeitig geschlossen, Aufnahme beginnt trotzdem"));
        open_.clear();
        settle_.start();
    });
    connect(&settle_, &QTimer::timeout, this, &DesktopNotifier::finish_withdraw);
    // Without a bus no signals are subscribed and nothing is asked; notify then hands every
    // message back through not_delivered.
    if (!bus_->connected())
        return;
    // The empty service matches these signals from whichever bus name sends them on this path and
    // interface; this connect overload takes the SLOT string form.
    bus_->connection().connect(QString(), PATH, INTERFACE, QStringLiteral("NotificationClosed"), this,
                               SLOT(on_closed(uint, uint)));
    bus_->connection().connect(QString(), PATH, INTERFACE, QStringLiteral("ActionInvoked"), this,
                               SLOT(on_action(uint, QString)));
    ask_capabilities();
    ask_tray_host();
}

void DesktopNotifier::ask_tray_host()
{
    // Reads the watcher's IsStatusNotifierHostRegistered property; an error reply or a missing
    // watcher leaves tray_host_ false.
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierWatcher")
        << QStringLiteral("IsStatusNotifierHostRegistered");
    // The watcher is parented to this object, so the destructor can delete any watcher still
    // pending.
    auto* watcher = new QDBusPendingCallWatcher(bus_->connection().asyncCall(get, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QDBusVariant> reply = *w;
        tray_host_ = !reply.isError() && reply.value().variant().toBool();
    });
}

DesktopNotifier::~DesktopNotifier()
{
    // Answers and signals still on their way must not find this object half gone: the connection goes last.
    qDeleteAll(findChildren<QDBusPendingCallWatcher*>());
    // Unsubscribes only when the constructor subscribed; bus_ is a member, so it is destroyed
    // after this body has run.
    if (bus_->connected()) {
        bus_->connection().disconnect(QString(), PATH, INTERFACE, QStringLiteral("NotificationClosed"), this,
                                      SLOT(on_closed(uint, uint)));
        bus_->connection().disconnect(QString(), PATH, INTERFACE, QStringLiteral("ActionInvoked"), this,
                                      SLOT(on_action(uint, QString)));
    }
}

bool DesktopNotifier::busy() const
{
    // Busy while ids are open, while Notify replies are outstanding, or while messages wait for
    // the capabilities.
    return !open_.isEmpty() || sending_ > 0 || !waiting_.empty();
}

void DesktopNotifier::settle_when_clear()
{
    // Acts only during a withdraw whose cap still runs: when the last pending item clears, the cap
    // is cut short and the settle pause starts. If settle_ is already running, nothing happens.
    if (!withdrawn_.empty() && !busy() && cap_.isActive()) {
        cap_.stop();
        settle_.start();
    }
}

void DesktopNotifier::ask_capabilities()
{
    // A second GetCapabilities is not sent while one is pending; the pending reply serves every
    // queued message.
    if (!bus_->connected() || service_ == Service::Asking)
        return;
    service_ = Service::Asking;
    QDBusMessage call =
        QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_->connection().asyncCall(call, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QStringList> reply = *w;
        if (reply.isError()) {
            service_ = Service::Absent;
            log().debug(QStringLiteral("Kein Benachrichtigungsdienst: ") + reply.error().message());
        } else {
            service_ = Service::Present;
            // markup_ starts true and stays true only when the server lists body-markup; for
            // example, ["body", "actions"] turns escaping off.
            markup_ = reply.value().contains(QStringLiteral("body-markup"));
        }
        // The queue is swapped out first because a not_delivered handler may call notify again and
        // push onto waiting_ while this loop runs.
        std::vector<Message> waiting;
        waiting.swap(waiting_);
        for (const Message& message : waiting) {
            if (service_ == Service::Present)
                send(message);
            else
                Q_EMIT not_delivered(message.title, message.body, message.icon);
        }
        // The queue has just emptied, so a waiting withdraw may now start its settle pause.
        settle_when_clear();
    });
}

void DesktopNotifier::notify(const QString& title, const QString& body, const QString& icon, int timeout_ms)
{
    const Message message{title, body, icon, timeout_ms};
    // Without a connection the message goes straight back and is never queued.
    if (!bus_->connected()) {
        Q_EMIT not_delivered(title, body, icon);
        return;
    }
    if (service_ == Service::Present) {
        send(message);
        return;
    }
    // Not known yet, or absent the last time: a server may have started since.
    waiting_.push_back(message);
    ask_capabilities();
}

void DesktopNotifier::send(const Message& message)
{
    QVariantMap hints;
    // desktop-entry and urgency are hints from the freedesktop notification spec; urgency 1 means
    // normal.
    hints.insert(QStringLiteral("desktop-entry"), QString::fromUtf8(APP_ID));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, QStringLiteral("Notify"));
    // The body is text from the service or a file name: never markup, links or pictures. "default" is the
    // click on the message itself.
    call << QString::fromUtf8(APP_NAME) << 0u << message.icon << message.title
         << (markup_ ? notification_markup_escape(message.body) : message.body)
         << QStringList{QStringLiteral("default"), QStringLiteral("Anzeigen")} << hints
         << static_cast<qint32>(message.timeout_ms);
    // Counted before the call, so a withdraw started before the reply arrives treats the message
    // as on its way.
    ++sending_;
    auto* watcher = new QDBusPendingCallWatcher(bus_->connection().asyncCall(call, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, message](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        --sending_;
        QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            // The server went away or refused: ask again next time, and let the message take another road.
            service_ = Service::Unknown;
            log().debug(QStringLiteral("Benachrichtigung ueber D-Bus fehlgeschlagen: ") +
                        reply.error().message());
            Q_EMIT not_delivered(message.title, message.body, message.icon);
        } else {
            // The id goes into both sets: into open_ until NotificationClosed arrives, and into
            // sent_ for good, so a late click is still recognised.
            open_.insert(reply.value());
            sent_.insert(reply.value());
            if (!withdrawn_.empty())
                close(reply.value()); // came back while the screen is being cleared
        }
        settle_when_clear();
    });
}

// The reply is ignored; it is the server's NotificationClosed signal that removes the id from
// open_.
void DesktopNotifier::close(uint id)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, QStringLiteral("CloseNotification"));
    call << id;
    bus_->connection().asyncCall(call, 3000);
}

void DesktopNotifier::withdraw(std::function<void()> done, int max_wait_ms)
{
    // With nothing on screen or pending and no withdraw running, done runs before withdraw
    // returns.
    if (!busy() && withdrawn_.empty()) {
        done();
        return;
    }
    withdrawn_.push_back(std::move(done));
    // A later caller joins the withdraw already running and is called back together with the first
    // caller.
    if (withdrawn_.size() > 1)
        return; // already under way
    // std::as_const keeps the range-for from detaching the implicitly shared set.
    for (uint id : std::as_const(open_))
        close(id);
    // Example: with two ids open, cap_ runs for up to max_wait_ms (600 by default). If both
    // closures arrive after 100 ms, settle_when_clear starts the 150 ms pause at once.
    if (busy())
        cap_.start(max_wait_ms);
    else
        settle_.start();
}

void DesktopNotifier::on_closed(uint id, uint)
{
    // Ids that are not ours, or that the cap already cleared from open_, are ignored.
    if (open_.remove(id))
        settle_when_clear();
}

void DesktopNotifier::on_action(uint id, const QString& action)
{
    // Only ids this object received count, and only the "default" action, which is the click on
    // the message itself.
    if (sent_.contains(id) && action == QLatin1String("default"))
        Q_EMIT clicked();
}

void DesktopNotifier::finish_withdraw()
{
    // Swapped out so that a callback which calls withdraw again starts a new withdraw instead of
    // joining this one.
    std::vector<std::function<void()>> done;
    done.swap(withdrawn_);
    for (auto& f : done)
        f();
}

} // namespace lumora::platform
