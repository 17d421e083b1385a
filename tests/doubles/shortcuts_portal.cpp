// A stand-in for the desktop portal's GlobalShortcuts interface on a test bus, speaking it as the portal
// documents it: CreateSession and BindShortcuts answer with a request handle and then a Response signal
// (code 0 success, 1 refused by the user, 2 other) on that request object; ListShortcuts likewise; the
// session object offers Close; Activated, Deactivated and ShortcutsChanged go to the session's owner.
// It also answers Properties.Get of "version" and the host registry's Register.
//
//   shortcuts_portal --record FILE [--create CODE] [--bind CODE|silent|error] [--no-session-handle]
//                    [--session-handle-text] [--describe ID=TEXT]... [--kglobalaccel]
//
// --describe sets the trigger description the portal reports for a shortcut (default: the preferred
// trigger in the readable form a desktop shows, "CTRL+SHIFT+s" → "Ctrl+Shift+S").
// --kglobalaccel plays KDE's portal: bound shortcuts are registered with the real kglobalaccel on the bus,
// its key presses become Activated, and key changes made there become ShortcutsChanged.
// Control methods (interface org.lumora.test.ShortcutsPortal on the portal's path): Activate(s id),
// ActivateElsewhere(s id) (for a session of another program), Change(s id, s description).
// One line per call goes to the record file. Prints "ready" once it owns the portal's name.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QFile>
#include <QKeySequence>
#include <QMap>
#include <cstdio>

namespace {

// Serves as both the portal's object path and the root under which request and session paths are
// built.
const QString DESKTOP = QStringLiteral("/org/freedesktop/portal/desktop");
const QString SHORTCUTS = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString REQUEST = QStringLiteral("org.freedesktop.portal.Request");
const QString CONTROL = QStringLiteral("org.lumora.test.ShortcutsPortal");

// Marshals as the (sa{sv}) struct used in BindShortcuts arguments and in shortcut lists sent back.
struct Shortcut {
    QString id;
    QVariantMap options;
};

// One (ai) entry of a kglobalaccel key list; register_with_kde fills it with a key followed by
// three zeros.
struct KeySequence {
    QList<int> keys;
};

} // namespace

// Lets QVariant and qdbus_cast carry these types; main also registers them with Qt D-Bus before
// any message is handled.
Q_DECLARE_METATYPE(Shortcut)
Q_DECLARE_METATYPE(KeySequence)

QDBusArgument& operator<<(QDBusArgument& argument, const Shortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.options;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Shortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.options;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const KeySequence& sequence)
{
    argument.beginStructure();
    argument << sequence.keys;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, KeySequence& sequence)
{
    argument.beginStructure();
    argument >> sequence.keys;
    argument.endStructure();
    return argument;
}

namespace {

// create and bind default to "0", meaning success. They are strings because bind also accepts
// "silent" and "error".
struct Options {
    QString record;
    QString create = QStringLiteral("0");
    QString bind = QStringLiteral("0");
    bool session_handle = true;
    bool session_handle_text = false;
    QMap<QString, QString> describe;
    bool kglobalaccel = false;
};

// "CTRL+SHIFT+s" → "Ctrl+Shift+S", as a desktop shows a key.
QString readable(const QString& trigger)
{
    // Single-character parts are upper-cased and longer unknown names are kept. "LOGO+F5" gives
    // "Meta+F5" and "CTRL+Return" gives "Ctrl+Return"; an empty trigger gives an empty string.
    QStringList parts;
    for (const QString& part : trigger.split(QLatin1Char('+'))) {
        if (part == QLatin1String("CTRL"))
            parts << QStringLiteral("Ctrl");
        else if (part == QLatin1String("SHIFT"))
            parts << QStringLiteral("Shift");
        else if (part == QLatin1String("ALT"))
            parts << QStringLiteral("Alt");
        else if (part == QLatin1String("LOGO"))
            parts << QStringLiteral("Meta");
        else
            parts << (part.size() == 1 ? part.toUpper() : part);
    }
    return parts.join(QLatin1Char('+'));
}

// Writes each entry as key:type=value in key order, joined by commas. For example, {description:
// "Shot"} gives "description:QString=Shot".
QString describe(const QVariantMap& map)
{
    QStringList parts;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        parts << it.key() + QLatin1Char(':') + QLatin1String(it.value().typeName()) + QLatin1Char('=') +
                     it.value().toString();
    return parts.join(QLatin1Char(','));
}

// Turns a unique name such as ":1.7" into "1_7" for use in object paths.
QString sender_part(const QString& unique_name)
{
    QString sender = unique_name.mid(1);
    return sender.replace(QLatin1Char('.'), QLatin1Char('_'));
}

// Registered with SubPath, so it receives calls for the desktop path and every request and session
// path below it, and dispatches by member name. sessions_ maps a session path to its owner and
// bound shortcuts, and is shared by BindShortcuts, ListShortcuts, Close, activate and change.
class Portal : public QDBusVirtualObject {
    Q_OBJECT
public:
    Portal(Options options, QDBusConnection bus) : options_(std::move(options)), bus_(std::move(bus)) {}

    QString introspect(const QString&) const override { return {}; }

    // The connection argument goes unused; every reply and signal goes out through bus_, the same
    // connection.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        // Only GlobalShortcuts' "version" is answered, as 1; any other property gets InvalidArgs.
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == "Get") {
            record(QStringLiteral("Get ") + args.value(0).toString() + QLatin1Char(' ') +
                   args.value(1).toString());
            if (args.value(0).toString() == SHORTCUTS && args.value(1).toString() == QLatin1String("version"))
                reply(message, {QVariant::fromValue(QDBusVariant(uint(1)))});
            else
                bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                   QStringLiteral("No such property")));
        } else if (member == QLatin1String("Register")) {
            // app_id_ names the kglobalaccel component and filters its signals. Register therefore
            // has to come before BindShortcuts for --kglobalaccel to use the right component.
            app_id_ = args.value(0).toString();
            record(QStringLiteral("Register ") + app_id_);
            reply(message, {});
        } else if (member == QLatin1String("CreateSession")) {
            create_session(message);
        } else if (member == QLatin1String("BindShortcuts")) {
            bind(message);
        } else if (member == QLatin1String("ListShortcuts")) {
            // The ListShortcuts arguments are the session path and an options map holding
            // handle_token.
            const QString session = args.value(0).value<QDBusObjectPath>().path();
            const QString token = qdbus_cast<QVariantMap>(args.value(1)).value("handle_token").toString();
            record(QStringLiteral("ListShortcuts ") + session);
            const QString request = request_path(message.service(), token);
            reply(message, {QVariant::fromValue(QDBusObjectPath(request))});
            // The answer is always code 0; an unknown session gets an empty list through
            // sessions_.value's default.
            respond(message.service(), request, 0, {{QStringLiteral("shortcuts"), listed(session)}});
        } else if (member == QLatin1String("Close")) {
            // Any Close is matched by name alone and its path taken as the session. Removing it
            // means later Activated and ShortcutsChanged signals skip that session.
            record(QStringLiteral("Close ") + message.path());
            sessions_.remove(message.path());
            reply(message, {});
        } else if (message.interface() == CONTROL) {
            control(message);
        } else {
            bus_.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
        }
        // Returns true for every method call, since each branch has already sent a reply or an
        // error.
        return true;
    }

public Q_SLOTS:
    // kglobalaccel: a key of the component was pressed.
    void on_pressed(const QString& component, const QString& action, qlonglong)
    {
        // Presses of other components are ignored; a press of this one goes out as Activated and
        // Deactivated to every session.
        if (component == app_id_)
            activate(action, false);
    }

    // kglobalaccel: someone changed the keys of an action: yourShortcutsChanged (as, a(ai)) after
    // setForeignShortcutKeys, yourShortcutGotChanged (as, ai) after setForeignShortcut.
    void on_changed(const QDBusMessage& message)
    {
        // The first argument is kglobalaccel's action id list, with the component first and the
        // action second.
        const QStringList action = message.arguments().value(0).toStringList();
        if (action.value(0) != app_id_)
            return;
        int first = 0;
        const QDBusArgument keys = message.arguments().value(1).value<QDBusArgument>();
        // The signals differ in their second argument: yourShortcutGotChanged sends ai and
        // yourShortcutsChanged sends a(ai), and the signature tells them apart.
        if (keys.currentSignature() == QLatin1String("ai")) {
            first = qdbus_cast<QList<int>>(keys).value(0);
        } else {
            const QList<KeySequence> sequences = qdbus_cast<QList<KeySequence>>(keys);
            // Only the first key of the first sequence is used. A value of 0 means no key and
            // becomes an empty description.
            first = sequences.isEmpty() ? 0 : sequences.first().keys.value(0);
        }
        change(action.value(1),
               first == 0 ? QString() : QKeySequence(first).toString(QKeySequence::PortableText));
    }

private:
    // owner is the unique bus name that created the session, and the signals for it are targeted
    // there.
    struct Session {
        QString owner;
        QList<Shortcut> shortcuts;
    };

    void record(const QString& line)
    {
        QFile file(options_.record);
        if (file.open(QIODevice::Append))
            file.write((line + QLatin1Char('\n')).toUtf8());
    }

    void reply(const QDBusMessage& message, const QList<QVariant>& values)
    {
        QDBusMessage answer = message.createReply();
        answer.setArguments(values);
        bus_.send(answer);
    }

    // For example, sender ":1.7" with token "t2" gives ".../desktop/request/1_7/t2", the path the
    // client watches for Response.
    QString request_path(const QString& sender, const QString& token) const
    {
        return DESKTOP + QStringLiteral("/request/") + sender_part(sender) + QLatin1Char('/') + token;
    }

    // Response goes only to the caller, from the request path, carrying (u code, a{sv} results).
    void respond(const QString& to, const QString& request, uint code, const QVariantMap& results)
    {
        QDBusMessage signal =
            QDBusMessage::createTargetedSignal(to, request, REQUEST, QStringLiteral("Response"));
        signal << code << results;
        bus_.send(signal);
    }

    void create_session(const QDBusMessage& message)
    {
        // CreateSession's sole argument is the options map with handle_token and
        // session_handle_token.
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(0));
        record(QStringLiteral("CreateSession ") + describe(options));
        const QString request = request_path(message.service(), options.value("handle_token").toString());
        reply(message, {QVariant::fromValue(QDBusObjectPath(request))});
        // The session path is built like a request path from session_handle_token. It is stored
        // only when the code is 0, so a refused session is unknown to later calls.
        const QString session = DESKTOP + QStringLiteral("/session/") + sender_part(message.service()) +
                                QLatin1Char('/') + options.value("session_handle_token").toString();
        // toUInt yields 0 for text that is not a number, so an unparsable --create means success.
        const uint code = options_.create.toUInt();
        QVariantMap results;
        if (code == 0) {
            sessions_.insert(session, Session{message.service(), {}});
            // --session-handle-text wins over --no-session-handle and sends the handle as a plain
            // string instead of an object path; --no-session-handle leaves it out.
            if (options_.session_handle_text)
                results.insert(QStringLiteral("session_handle"), session);
            else if (options_.session_handle)
                results.insert(QStringLiteral("session_handle"),
                               QVariant::fromValue(QDBusObjectPath(session)));
        }
        respond(message.service(), request, code, results);
    }

    void bind(const QDBusMessage& message)
    {
        // BindShortcuts carries the session path, the a(sa{sv}) shortcuts, the parent window and
        // the options map, in that order.
        const QList<QVariant> args = message.arguments();
        const QString session = args.value(0).value<QDBusObjectPath>().path();
        const QList<Shortcut> shortcuts = qdbus_cast<QList<Shortcut>>(args.value(1));
        const QVariantMap options = qdbus_cast<QVariantMap>(args.value(3));
        QStringList described;
        for (const Shortcut& shortcut : shortcuts)
            described << shortcut.id + QLatin1Char('[') + describe(shortcut.options) + QLatin1Char(']');
        record(QStringLiteral("BindShortcuts ") + session + QLatin1Char(' ') +
               described.join(QLatin1Char(' ')) + QStringLiteral(" parent=") + args.value(2).toString() +
               QLatin1Char(' ') + describe(options));
        // Error mode answers the method call itself with an error, so no request handle or
        // Response follows.
        if (options_.bind == QLatin1String("error")) {
            bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                               QStringLiteral("Sitzung unbekannt")));
            return;
        }
        const QString request = request_path(message.service(), options.value("handle_token").toString());
        reply(message, {QVariant::fromValue(QDBusObjectPath(request))});
        if (options_.bind == QLatin1String("silent"))
            return;
        // "silent" and "error" have returned by now; any other text that is not a number gives
        // code 0.
        const uint code = options_.bind.toUInt();
        // A bind to a session that was never created, was refused or was closed answers code 2
        // even when the configured code is 0. A configured --bind 1 answers 1.
        if (code != 0 || !sessions_.contains(session)) {
            respond(message.service(), request, code == 0 ? 2 : code, {});
            return;
        }
        // Rebinding replaces the session's earlier list rather than adding to it.
        QList<Shortcut>& bound = sessions_[session].shortcuts;
        bound.clear();
        for (const Shortcut& shortcut : shortcuts) {
            // Bound entries keep only description and trigger_description; preferred_trigger is
            // dropped. With id "shot", trigger "CTRL+SHIFT+s" and no --describe, the description
            // is "Ctrl+Shift+S".
            const QString preferred = shortcut.options.value("preferred_trigger").toString();
            QVariantMap described_options{
                {QStringLiteral("description"), shortcut.options.value("description")}};
            described_options.insert(QStringLiteral("trigger_description"),
                                     options_.describe.value(shortcut.id, readable(preferred)));
            bound << Shortcut{shortcut.id, described_options};
            if (options_.kglobalaccel)
                register_with_kde(shortcut.id, shortcut.options.value("description").toString(), preferred);
        }
        respond(message.service(), request, 0, {{QStringLiteral("shortcuts"), listed(session)}});
    }

    // An unknown session gives an empty list; the value marshals as a(sa{sv}).
    QVariant listed(const QString& session) const
    {
        return QVariant::fromValue(sessions_.value(session).shortcuts);
    }

    // Every session's owner gets the signals whether or not the id is bound there. With elsewhere,
    // the session path names no real session, so clients can be checked for ignoring it.
    void activate(const QString& id, bool elsewhere)
    {
        for (auto it = sessions_.cbegin(); it != sessions_.cend(); ++it) {
            const QString session =
                elsewhere ? DESKTOP + QStringLiteral("/session/other/elsewhere") : it.key();
            for (const char* member : {"Activated", "Deactivated"}) {
                QDBusMessage signal = QDBusMessage::createTargetedSignal(it.value().owner, DESKTOP, SHORTCUTS,
                                                                         QLatin1String(member));
                // Each signal carries (o session, s id, t timestamp in ms, a{sv} empty options).
                signal << QVariant::fromValue(QDBusObjectPath(session)) << id
                       << qulonglong(QDateTime::currentMSecsSinceEpoch()) << QVariantMap();
                bus_.send(signal);
            }
        }
    }

    void change(const QString& id, const QString& description)
    {
        // The description of each matching id is updated in every session. Every owner then gets
        // ShortcutsChanged with its full list, even when no shortcut matched.
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
            for (Shortcut& shortcut : it.value().shortcuts)
                if (shortcut.id == id)
                    shortcut.options.insert(QStringLiteral("trigger_description"), description);
            QDBusMessage signal = QDBusMessage::createTargetedSignal(it.value().owner, DESKTOP, SHORTCUTS,
                                                                     QStringLiteral("ShortcutsChanged"));
            signal << QVariant::fromValue(QDBusObjectPath(it.key()))
                   << QVariant::fromValue(it.value().shortcuts);
            bus_.send(signal);
        }
    }

    void control(const QDBusMessage& message)
    {
        const QList<QVariant> args = message.arguments();
        if (message.member() == QLatin1String("Activate"))
            activate(args.value(0).toString(), false);
        else if (message.member() == QLatin1String("ActivateElsewhere"))
            activate(args.value(0).toString(), true);
        else if (message.member() == QLatin1String("Change"))
            change(args.value(0).toString(), args.value(1).toString());
        // The empty reply is sent for any control member, known or not.
        reply(message, {});
    }

    QDBusMessage kde_call(const QString& method, const QList<QVariant>& args)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"),
                                                           QStringLiteral("/kglobalaccel"),
                                                           QStringLiteral("org.kde.KGlobalAccel"), method);
        call.setArguments(args);
        // Blocks up to 5000 ms. On an error or timeout the returned message has no usable
        // arguments, so getComponent's path then comes out empty.
        return bus_.call(call, QDBus::Block, 5000);
    }

    // What KDE's portal does with a bound shortcut: an action of the program's component with the
    // preferred key, present and grabbed.
    void register_with_kde(const QString& id, const QString& description, const QString& preferred)
    {
        // The component and its friendly name are both app_id_, and the action's friendly name is
        // the shortcut's description.
        const QStringList action{app_id_, id, app_id_, description};
        kde_call(QStringLiteral("doRegister"), {action});
        QList<KeySequence> keys;
        // The trigger goes through readable first so PortableText parsing sees
        // "Ctrl+Shift+S"-style text. Only the first key is kept, and an empty trigger leaves the
        // key list empty.
        const QKeySequence sequence =
            QKeySequence::fromString(readable(preferred), QKeySequence::PortableText);
        if (!preferred.isEmpty() && sequence.count() > 0)
            keys << KeySequence{{sequence[0], 0, 0, 0}};
        // SetPresent | NoAutoloading: take exactly this key and grab it now.
        kde_call(QStringLiteral("setShortcutKeys"), {action, QVariant::fromValue(keys), uint(6)});
        // Subscribes only once, after the first doRegister, because getComponent needs the
        // component to exist. A later Register with another id keeps the first component's path.
        if (!watching_) {
            const QDBusMessage component = kde_call(QStringLiteral("getComponent"), {app_id_});
            const QString path = component.arguments().value(0).value<QDBusObjectPath>().path();
            bus_.connect(QStringLiteral("org.kde.kglobalaccel"), path,
                         QStringLiteral("org.kde.kglobalaccel.Component"),
                         QStringLiteral("globalShortcutPressed"), this,
                         SLOT(on_pressed(QString, QString, qlonglong)));
            for (const char* signal : {"yourShortcutsChanged", "yourShortcutGotChanged"})
                bus_.connect(QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
                             QStringLiteral("org.kde.KGlobalAccel"), QLatin1String(signal), this,
                             SLOT(on_changed(QDBusMessage)));
            watching_ = true;
        }
    }

    Options options_;
    QDBusConnection bus_;
    // Empty until Register is called.
    QString app_id_;
    QMap<QString, Session> sessions_;
    bool watching_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Registers the types before app.exec, so both marshalling and qdbus_cast of shortcut and key
    // lists work from the first message on.
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    qDBusRegisterMetaType<KeySequence>();
    qDBusRegisterMetaType<QList<KeySequence>>();
    Options options;
    const QStringList args = app.arguments();
    // Flags with a value consume the next word, and a missing value becomes an empty string.
    // --describe "shot=Print" maps "shot" to "Print", and section(1) keeps any later '='.
    for (int i = 1; i < args.size(); ++i) {
        const QString value = i + 1 < args.size() ? args[i + 1] : QString();
        if (args[i] == QLatin1String("--record"))
            options.record = value, ++i;
        else if (args[i] == QLatin1String("--create"))
            options.create = value, ++i;
        else if (args[i] == QLatin1String("--bind"))
            options.bind = value, ++i;
        else if (args[i] == QLatin1String("--describe"))
            options.describe.insert(value.section(QLatin1Char('='), 0, 0),
                                    value.section(QLatin1Char('='), 1)),
                ++i;
        else if (args[i] == QLatin1String("--no-session-handle"))
            options.session_handle = false;
        else if (args[i] == QLatin1String("--session-handle-text"))
            options.session_handle_text = true;
        else if (args[i] == QLatin1String("--kglobalaccel"))
            options.kglobalaccel = true;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                                        QStringLiteral("portal"));
    // A record file is required, because every handled call writes a line to it.
    if (!bus.isConnected() || options.record.isEmpty()) {
        std::fprintf(stderr, "shortcuts_portal: no bus or no record file\n");
        return 2;
    }
    Portal portal(options, bus);
    // SubPath routes request and session paths, such as a Close on a session, to this same object.
    if (!bus.registerVirtualObject(DESKTOP, &portal, QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "shortcuts_portal: cannot own the portal's name\n");
        return 2;
    }
    // Flushed so a test waiting on the pipe sees "ready" once the name is owned.
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "shortcuts_portal.moc"
