#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>

class QDBusArgument;
class QDBusConnection;

// KDE's global accelerator service, which stores the keys the shortcut portal grants: the exact key of
// each of the program's shortcuts can be read and set. Each operation uses its own short-lived connection.
namespace lumora::kglobalaccel {

inline constexpr const char* SERVICE = "org.kde.kglobalaccel";
inline constexpr const char* PATH = "/kglobalaccel";
inline constexpr const char* INTERFACE = "org.kde.KGlobalAccel";

// One key sequence as the service marshals it: (ai). The service crashes on anything but four codes.
struct KeySequence {
    QList<int> keys;
};

// Component id, shortcut id, component name, action name: the same entries the portal binds.
QStringList action_id(const QString& shortcut_id, const QString& description);
// Method name → the concatenated D-Bus types of its input arguments, from introspection XML.
QHash<QString, QString> parse_methods(const QString& xml);

bool available();
// The key name of the action; empty when it has no key; nothing when the service cannot be asked.
std::optional<QString> read_key(const QString& shortcut_id, const QString& description = {});
// True when the service took the key; an empty key name removes the key.
bool set_key(const QString& shortcut_id, const QString& description, const QString& key_name);

// Registers the D-Bus types above once.
void register_types();

} // namespace lumora::kglobalaccel

QDBusArgument& operator<<(QDBusArgument& argument, const lumora::kglobalaccel::KeySequence& sequence);
const QDBusArgument& operator>>(const QDBusArgument& argument, lumora::kglobalaccel::KeySequence& sequence);

Q_DECLARE_METATYPE(lumora::kglobalaccel::KeySequence)
