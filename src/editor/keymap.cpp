/*
 * Loads, stores and queries the editor's key map. Values is a small ordered list from names to
 * texts. load starts from the schema defaults, overlays what the store holds, then unbinds default
 * tool keys that collide with keys the user set. Shortcuts are stored as portable key text and
 * compared through QKeySequence, so differences in spelling and case do not count.
 */
#include "editor/keymap.h"

#include <QKeyEvent>
#include <algorithm>

#include "core/config.h"
#include "core/settings_schema.h"

namespace lumora::keymap {

namespace {

// Looks up the schema default of a modifier entry under the keys prefix; empty when the schema has
// no such entry.
QString default_of(const char* name)
{
    const settings_schema::Entry* entry =
        settings_schema::find(QLatin1String(settings_schema::KEYS_PREFIX) + QLatin1String(name));
    return entry ? entry->default_value().toString() : QString();
}

} // namespace

// A linear search in order; set keeps names unique, so at most one entry matches.
std::optional<QString> Values::get(const QString& name) const
{
    for (const Entry& entry : entries_) {
        if (entry.name == name)
            return entry.value;
    }
    return std::nullopt;
}

// An existing name keeps its position; a new one goes to the end, which keeps the map's fixed
// order.
void Values::set(const QString& name, const QString& value)
{
    for (Entry& entry : entries_) {
        if (entry.name == name) {
            entry.value = value;
            return;
        }
    }
    entries_.push_back({name, value});
}

QString settings_key(const QString& name)
{
    return QStringLiteral("keys/") + name;
}

Values defaults()
{
    Values values;
    for (const settings_schema::Entry& entry : settings_schema::KEYS)
        values.set(QLatin1String(entry.key), entry.default_value().toString());
    return values;
}

Values load(const Config* config)
{
    Values values = defaults();
    if (!config)
        return values;
    // Iterates a fresh defaults(), so only known names are read from the store and any other
    // stored keys are ignored.
    for (const Values::Entry& entry : defaults()) {
        // Present but empty is a removed shortcut, which must stay removed.
        const QVariant stored = config->get(settings_key(entry.name));
        if (stored.isValid())
            values.set(entry.name, stored.toString());
    }
    // A drawing tool's default key that the user has already given to another action stays unbound, so an
    // older key map keeps working as it did (both shortcuts would otherwise block each other).
    for (const settings_schema::Entry& entry : settings_schema::KEYS) {
        const QString name = QLatin1String(entry.key);
        // Only entries that are not synced and that the user never stored are candidates. Such an
        // entry is cleared when another action's key was stored and equals this entry's default.
        // For example, a tool defaulting to Ctrl+P is cleared if the user stored Ctrl+P for
        // another action.
        if (entry.synced || config->get(settings_key(name)).isValid())
            continue;
        const QString key = sequence(values, name).toString(QKeySequence::PortableText);
        for (const Action& other : ACTIONS) {
            const QString other_name = QLatin1String(other.name);
            if (other_name != name && !key.isEmpty() &&
                sequence(values, other_name).toString(QKeySequence::PortableText) == key &&
                config->get(settings_key(other_name)).isValid()) {
                values.set(name, QString());
                break;
            }
        }
    }
    return values;
}

void save(Config& config, const Values& values)
{
    for (const Values::Entry& entry : values)
        config.set(settings_key(entry.name), entry.value);
}

QKeySequence sequence(const Values& values, const QString& action)
{
    // A name missing from the map gives an empty text, and so an empty sequence.
    return QKeySequence::fromString(values.get(action).value_or(QString()), QKeySequence::PortableText);
}

QString label(const Values& values, const QString& action)
{
    // Native text first, then German names by plain replacement, so "Ctrl+Shift+Del" becomes
    // "Strg+Umschalt+Entf".
    QString text = sequence(values, action).toString(QKeySequence::NativeText);
    text.replace(QLatin1String("Ctrl"), QLatin1String("Strg"));
    text.replace(QLatin1String("Shift"), QLatin1String("Umschalt"));
    text.replace(QLatin1String("Del"), QLatin1String("Entf"));
    return text;
}

namespace {

const Modifier* find_modifier(const Values& values, const QString& key)
{
    const std::optional<QString> name = values.get(key);
    if (!name)
        return nullptr;
    for (const Modifier& entry : MODIFIERS) {
        if (*name == QLatin1String(entry.name))
            return &entry;
    }
    return nullptr;
}

} // namespace

Qt::KeyboardModifier modifier(const Values& values, const QString& key)
{
    if (const Modifier* entry = find_modifier(values, key))
        return entry->flag;
    // With no known name stored, the wheel falls back to Control and every other key to Alt.
    return key == QLatin1String(WHEEL_MODIFIER) ? Qt::ControlModifier : Qt::AltModifier;
}

QString modifier_label(const Values& values, const QString& key)
{
    if (const Modifier* entry = find_modifier(values, key))
        return QString::fromUtf8(entry->label);
    return values.get(key).value_or(QString());
}

QStringList conflicts(const Values& values)
{
    QStringList found;
    // Each key is reported against the first action that claimed it, so three actions on one key
    // give two entries.
    std::vector<std::pair<QString, const Action*>> claimed; // normalised key text -> first action
    for (const Action& action : ACTIONS) {
        const QString name = QLatin1String(action.name);
        // Through a sequence and back, so "ctrl+z" and "Ctrl+Z" are one key.
        const QString key = sequence(values, name).toString(QKeySequence::PortableText);
        if (key.isEmpty())
            continue;
        const auto first = std::find_if(claimed.begin(), claimed.end(),
                                        [&](const auto& claim) { return claim.first == key; });
        if (first == claimed.end()) {
            claimed.emplace_back(key, &action);
            continue;
        }
        found << label(values, name) + QStringLiteral(": ") + QString::fromUtf8(first->second->label) +
                     QStringLiteral(" und ") + QString::fromUtf8(action.label);
    }
    // An absent modifier means its default, as in modifier().
    if (values.get(QLatin1String(WHEEL_MODIFIER)).value_or(default_of(WHEEL_MODIFIER)) ==
        values.get(QLatin1String(DRAG_MODIFIER)).value_or(default_of(DRAG_MODIFIER)))
        found << QStringLiteral("Mausrad und Ziehen nutzen dieselbe Taste");
    return found;
}

bool matches(const Values& values, const QString& action, const QKeyEvent& event)
{
    const QKeySequence shortcut = sequence(values, action);
    if (shortcut.isEmpty())
        return false;
    // Modifiers and key form a single-key sequence, so only an exact match counts; a multi-key
    // shortcut is at best a partial match and never matches here.
    const QKeySequence pressed(int(event.modifiers()) | event.key());
    return pressed.matches(shortcut) == QKeySequence::ExactMatch;
}

QStringList all_actions()
{
    QStringList names;
    for (const Action& action : ACTIONS)
        names << QLatin1String(action.name);
    return names;
}

std::optional<QString> text_for(const QString& action)
{
    for (const Action& entry : ACTIONS) {
        if (action == QLatin1String(entry.name))
            return QString::fromUtf8(entry.label);
    }
    return std::nullopt;
}

} // namespace lumora::keymap
