/*
 * Lookups, reads and writes over the header's schema tables. find picks a table by the key's
 * prefix: EDITOR, EDITOR_LOCAL or KEYS, with the prefix cut off, or PROGRAM for any other key.
 * read then uses the entry's type and default to choose Config's reader. write refuses keys that
 * find does not know. synced_keys joins each prefix to the key of every synced entry. Table
 * lookups scan linearly and compare each key as UTF-8 text.
 */
#include "core/settings_schema.h"

#include <QDir>
#include <algorithm>

#include "core/config.h"
#include "core/logger.h"

namespace lumora::settings_schema {

QVariant Entry::default_value() const
{
    // The index follows Default's order of alternatives (const char*, int, bool, Computed). A
    // Computed default is called anew on every read.
    switch (value.index()) {
    case 0: return QString::fromUtf8(std::get<const char*>(value));
    case 1: return std::get<int>(value);
    case 2: return std::get<bool>(value);
    case 3: return std::get<Computed>(value)();
    }
    return {};
}

int Entry::clamp(int number) const
{
    // Equal bounds mean no range, so the number is returned unchanged. For pen_width (1 to 120),
    // 200 gives 120 and 0 gives 1.
    if (minimum == maximum)
        return number;
    return std::clamp(number, minimum, maximum);
}

QString default_save_folder()
{
    return QDir(QDir::homePath()).filePath(QStringLiteral("Pictures"));
}

namespace {

template <typename Table> const Entry* find_in(const Table& table, const QString& name)
{
    for (const Entry& entry : table) {
        if (name == QString::fromUtf8(entry.key))
            return &entry;
    }
    return nullptr;
}

} // namespace

const Entry* find_editor(const QString& name)
{
    return find_in(EDITOR, name);
}

const Entry* find(const QString& key)
{
    // sizeof counts the closing NUL, so minus one is the prefix length: "editor/pen_width" becomes
    // "pen_width".
    if (key.startsWith(QLatin1String(EDITOR_PREFIX)))
        return find_in(EDITOR, key.mid(int(sizeof EDITOR_PREFIX) - 1));
    if (key.startsWith(QLatin1String(EDITOR_LOCAL_PREFIX)))
        return find_in(EDITOR_LOCAL, key.mid(int(sizeof EDITOR_LOCAL_PREFIX) - 1));
    if (key.startsWith(QLatin1String(KEYS_PREFIX)))
        return find_in(KEYS, key.mid(int(sizeof KEYS_PREFIX) - 1));
    // A key with no known prefix, "sync/enabled" included, is looked up whole in PROGRAM.
    return find_in(PROGRAM, key);
}

QStringList synced_keys()
{
    QStringList keys;
    for (const Entry& entry : KEYS) {
        if (entry.synced)
            keys << QLatin1String(KEYS_PREFIX) + QLatin1String(entry.key);
    }
    for (const Entry& entry : EDITOR) {
        if (entry.synced)
            keys << QLatin1String(EDITOR_PREFIX) + QLatin1String(entry.key);
    }
    return keys;
}

QVariant read(const Config& config, const QString& key)
{
    const Entry* entry = find(key);
    if (!entry) {
        get_logger("settings").warning(QStringLiteral("Unbekannter Schlüssel gelesen: %1").arg(key));
        return {};
    }
    const QVariant fallback = entry->default_value();
    switch (entry->type()) {
    case Type::Flag: return config.flag(key, fallback);
    case Type::Integer: return config.integer(key, fallback.toInt());
    // Text breaks out to the shared final return; a Computed default also has this type.
    case Type::Text: break;
    }
    return config.text(key, fallback.toString());
}

void write(Config& config, const QString& key, const QVariant& value)
{
    if (!find(key)) {
        get_logger("settings")
            .warning(QStringLiteral("Unbekannter Schlüssel nicht gespeichert: %1").arg(key));
        return;
    }
    config.set(key, value);
}

} // namespace lumora::settings_schema
