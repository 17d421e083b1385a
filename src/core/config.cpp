#include "core/config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/logger.h"
#include "core/os.h"
#include "core/settings_schema.h"

namespace lumora {

namespace {

// The settings name the last upload link and the save folder: the owner's only. Qt rewrites the file
// through a temporary file that takes over the permissions of the file it replaces, so a file that exists
// with them keeps them; an older, readable one is tightened.
void keep_private(const QString& path)
{
    if (os::IS_WINDOWS || path.isEmpty())
        return;
    const QFileDevice::Permissions owner_only = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(path);
    if (!file.exists()) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            file.close();
    }
    if (QFileInfo(path).isFile() && !QFileInfo(path).isSymLink() &&
        (file.permissions() & ~(owner_only | QFileDevice::ReadUser | QFileDevice::WriteUser)))
        file.setPermissions(owner_only);
}

} // namespace

std::unique_ptr<QSettings> settings()
{
    auto store =
        std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                    QString::fromLatin1(SETTINGS_ORG), QString::fromLatin1(SETTINGS_APP));
    keep_private(store->fileName());
    // The marker is itself a key, so this runs once and never over a store that already holds anything.
    if (store->allKeys().isEmpty()) {
        QSettings legacy(QSettings::NativeFormat, QSettings::UserScope,
                         QString::fromLatin1(LEGACY_SETTINGS_ORG), QString::fromLatin1(LEGACY_SETTINGS_APP));
        const QStringList keys = legacy.allKeys();
        for (const QString& key : keys)
            store->setValue(key, legacy.value(key));
        store->setValue(QStringLiteral("migration_checked"), true);
        store->sync();
        if (!keys.isEmpty())
            get_logger("config").info(QStringLiteral("Einstellungen übernommen: %1 Werte").arg(keys.size()));
    }
    return store;
}

bool to_flag(const QVariant& value)
{
    return value.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

int to_int(const QVariant& value, int fallback)
{
    bool ok = false;
    int number = value.toString().trimmed().toInt(&ok);
    return ok ? number : fallback;
}

namespace {

// Values the store writes as their plain text, so that equal texts mean an identical file.
bool written_as_text(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double: return true;
    default: return false;
    }
}

} // namespace

Config::Config() : store_(settings()) {}

Config::Config(std::unique_ptr<QSettings> store) : store_(std::move(store)) {}

QVariant Config::get(const QString& key, const QVariant& fallback) const
{
    return store_->value(key, fallback);
}

void Config::set(const QString& key, const QVariant& value)
{
    // Every write rewrites the whole file and waits for the disk, tens of milliseconds on a busy one, and
    // the window writes many keys at a time that mostly did not change. The first sync takes in what other
    // processes wrote (only a look at the file when nothing changed), so the value is compared with the file.
    store_->sync();
    if (store_->status() == QSettings::NoError && store_->contains(key)) {
        const QVariant stored = store_->value(key);
        if (written_as_text(stored) && written_as_text(value) && stored.toString() == value.toString())
            return;
    }
    store_->setValue(key, value);
    store_->sync();
}

bool Config::contains(const QString& key) const
{
    return store_->contains(key);
}

void Config::remove(const QString& key)
{
    store_->remove(key);
    store_->sync();
}

bool Config::flag(const QString& key, const QVariant& fallback) const
{
    return to_flag(get(key, fallback));
}

int Config::integer(const QString& key, int fallback) const
{
    QVariant value = get(key);
    const int number = value.isValid() ? to_int(value, fallback) : fallback;
    // The file may hold anything: a number outside its control's range would break what uses it.
    const settings_schema::Entry* entry = settings_schema::find(key);
    return entry ? entry->clamp(number) : number;
}

QString Config::text(const QString& key, const QString& fallback) const
{
    return get(key, fallback).toString();
}

} // namespace lumora
