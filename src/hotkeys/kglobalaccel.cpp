/*
 * Reads and sets the key of one of the program's shortcuts through the kglobalaccel service on the
 * session bus. Each public operation opens its own SessionBus connection and introspects the
 * service object to learn which method names it offers. It then uses the sequence-based method
 * (shortcutKeys, setForeignShortcutKeys) when offered, and otherwise the flat-list one (shortcut,
 * setForeignShortcut). Every action is addressed by the list from action_id. read_key and set_key
 * call register_types first, because the KeySequence lists must be registered before they can be
 * marshalled or cast.
 */
#include "hotkeys/kglobalaccel.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QXmlStreamReader>
#include <mutex>

#include "core/constants.h"
#include "core/logger.h"
#include "hotkeys/keynames.h"
#include "platform/dbus/session_bus.h"

// Always exactly four codes, padded with zeros: kglobalaccel crashes on a sequence of another length.
QDBusArgument& operator<<(QDBusArgument& argument, const lumora::kglobalaccel::KeySequence& sequence)
{
    // Worked example: five codes are cut to the first four, and {65} is sent as {65, 0, 0, 0}.
    QList<int> keys = sequence.keys.mid(0, 4);
    while (keys.size() < 4)
        keys << 0;
    argument.beginStructure();
    argument << keys;
    argument.endStructure();
    return argument;
}

// Reads however many codes the structure holds, without trimming or padding; first_codes uses only
// the first of them.
const QDBusArgument& operator>>(const QDBusArgument& argument, lumora::kglobalaccel::KeySequence& sequence)
{
    argument.beginStructure();
    argument >> sequence.keys;
    argument.endStructure();
    return argument;
}

namespace lumora::kglobalaccel {
namespace {

// Bounds each blocking call to the service. read_key and set_key each make two calls
// (introspection, then the query or set), so one of them can stall its caller for about six
// seconds.
constexpr int TIMEOUT_MS = 3000;

Logger log()
{
    return get_logger("kglobalaccel");
}

// Any error, time-out or empty reply yields an empty table. The callers treat that as "nothing
// offered": available returns false, read_key returns nothing and set_key returns false.
QHash<QString, QString> methods(QDBusConnection& bus)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(SERVICE), QString::fromLatin1(PATH),
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, TIMEOUT_MS);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return parse_methods(reply.arguments().first().toString());
}

// Errors and time-outs come back as an error-type reply, not as an exception, so every caller
// checks reply.type() itself.
QDBusMessage call_service(QDBusConnection& bus, const QString& method, const QList<QVariant>& args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(SERVICE), QString::fromLatin1(PATH), QString::fromLatin1(INTERFACE), method);
    call.setArguments(args);
    return bus.call(call, QDBus::Block, TIMEOUT_MS);
}

// The key codes of a shortcutKeys answer: the first code of every non-empty sequence.
QList<int> first_codes(const QVariant& value)
{
    QList<int> codes;
    const QList<KeySequence> sequences = qdbus_cast<QList<KeySequence>>(value);
    // Example: the answer [{65,0,0,0}, {}] gives [65]. The empty sequence is skipped, and the
    // padding after each first code is ignored.
    for (const KeySequence& sequence : sequences)
        if (!sequence.keys.isEmpty())
            codes << sequence.keys.first();
    return codes;
}

} // namespace

void register_types()
{
    // call_once makes the registration run exactly once, even when callers reach it concurrently.
    // Both the single structure and the list type are registered, since the service's methods
    // carry arrays of sequences.
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<KeySequence>();
        qDBusRegisterMetaType<QList<KeySequence>>();
    });
}

// read_key and set_key both build the action this way, so a key set for a shortcut_id and
// description is read back under the same list.
QStringList action_id(const QString& shortcut_id, const QString& description)
{
    return {QString::fromUtf8(APP_ID), shortcut_id, QString::fromUtf8(APP_NAME), description};
}

// Walks the XML as a flat token stream and remembers the current method. Example: a method named
// setForeignShortcut with in-args of types "as" and "ai" maps to "asai". Out-args are skipped, so
// a method with only out-args is listed with an empty string.
QHash<QString, QString> parse_methods(const QString& xml)
{
    QHash<QString, QString> table;
    QXmlStreamReader reader(xml);
    QString current;
    bool in_method = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("method")) {
            const auto attributes = reader.attributes();
            // A method element without a name switches in_method off, so its args are not added to
            // the previous method's entry.
            in_method = attributes.hasAttribute(QStringLiteral("name"));
            if (in_method) {
                current = attributes.value(QStringLiteral("name")).toString();
                // The empty entry lists a method even when it has no input args. A repeated name
                // resets the entry, so only the last overload's signature is kept.
                table.insert(current, QString());
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("method")) {
            in_method = false;
        } else if (in_method && reader.isStartElement() && reader.name() == QLatin1String("arg")) {
            const auto attributes = reader.attributes();
            const QString direction = attributes.value(QStringLiteral("direction")).toString();
            // An arg with no direction attribute counts as an input, matching the D-Bus
            // introspection default for method arguments.
            if (direction.isEmpty() || direction == QLatin1String("in"))
                table[current] += attributes.value(QStringLiteral("type")).toString();
        }
    }
    return table;
}

// Only the two setting methods are checked, so read_key can still return nothing where this
// returns true.
bool available()
{
    platform::SessionBus connection("kglobalaccel");
    if (!connection.connected())
        return false;
    const QHash<QString, QString> offered = methods(connection.connection());
    return offered.contains(QStringLiteral("setForeignShortcutKeys")) ||
           offered.contains(QStringLiteral("setForeignShortcut"));
}

std::optional<QString> read_key(const QString& shortcut_id, const QString& description)
{
    register_types();
    platform::SessionBus connection("kglobalaccel");
    if (!connection.connected()) {
        log().debug(QStringLiteral("kglobalaccel lesen: ") + connection.error());
        return std::nullopt;
    }
    const QHash<QString, QString> offered = methods(connection.connection());
    const QStringList action = action_id(shortcut_id, description);
    QList<int> codes;
    if (offered.contains(QStringLiteral("shortcutKeys"))) {
        const QDBusMessage reply =
            call_service(connection.connection(), QStringLiteral("shortcutKeys"), {action});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            log().debug(QStringLiteral("kglobalaccel lesen: ") + platform::error_detail(reply));
            return std::nullopt;
        }
        codes = first_codes(reply.arguments().first());
    } else if (offered.contains(QStringLiteral("shortcut"))) {
        const QDBusMessage reply =
            call_service(connection.connection(), QStringLiteral("shortcut"), {action});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            log().debug(QStringLiteral("kglobalaccel lesen: ") + platform::error_detail(reply));
            return std::nullopt;
        }
        codes = qdbus_cast<QList<int>>(reply.arguments().first());
    } else {
        log().debug(QStringLiteral("kglobalaccel lesen: der Dienst bietet keine Abfrage der Tasten"));
        return std::nullopt;
    }
    // An action with no key gives an empty string rather than nothing. A code that
    // keynames::from_qt cannot name also gives an empty string.
    if (codes.isEmpty())
        return QString();
    return keynames::from_qt(codes.first()).value_or(QString());
}

bool set_key(const QString& shortcut_id, const QString& description, const QString& key_name)
{
    // An empty key_name leaves code unset, which sends an empty list and so removes the key. A
    // name that to_qt cannot map fails before the bus is touched.
    std::optional<int> code;
    if (!key_name.isEmpty()) {
        code = keynames::to_qt(key_name);
        if (!code)
            return false;
    }
    register_types();
    platform::SessionBus connection("kglobalaccel");
    if (!connection.connected()) {
        log().warning(QStringLiteral("kglobalaccel setzen: ") + connection.error());
        return false;
    }
    const QHash<QString, QString> offered = methods(connection.connection());
    const QStringList action = action_id(shortcut_id, description);
    QDBusMessage reply;
    if (offered.contains(QStringLiteral("setForeignShortcutKeys"))) {
        QList<KeySequence> sequences;
        if (code)
            sequences << KeySequence{{*code, 0, 0, 0}};
        reply = call_service(connection.connection(), QStringLiteral("setForeignShortcutKeys"),
                             {action, QVariant::fromValue(sequences)});
    } else if (offered.contains(QStringLiteral("setForeignShortcut"))) {
        QList<int> codes;
        if (code)
            codes << *code;
        reply = call_service(connection.connection(), QStringLiteral("setForeignShortcut"),
                             {action, QVariant::fromValue(codes)});
    } else {
        log().warning(QStringLiteral("kglobalaccel setzen: der Dienst bietet kein Setzen der Tasten"));
        return false;
    }
    // Only the reply type decides success; the reply's arguments are not read.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        log().warning(QStringLiteral("kglobalaccel lehnt ab: ") + platform::error_detail(reply));
        return false;
    }
    return true;
}

} // namespace lumora::kglobalaccel
