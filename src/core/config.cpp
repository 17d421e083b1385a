#include "core/config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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

// Whether the store holds exactly this value already.
bool holds(const QSettings& store, const QString& key, const QVariant& value)
{
    if (store.status() != QSettings::NoError || !store.contains(key))
        return false;
    const QVariant stored = store.value(key);
    return written_as_text(stored) && written_as_text(value) && stored.toString() == value.toString();
}

} // namespace

std::unique_ptr<QSettings> settings_for_writer(const QString& file, QSettings::Format format)
{
    // The same file under another name (the process's view of its own root), which Qt caches apart. The
    // Windows store is the registry, which has no such cache.
    static const bool own_root = !os::IS_WINDOWS && QFileInfo(QStringLiteral("/proc/self/root")).isDir();
    if (own_root && file.startsWith(QLatin1Char('/')))
        return std::make_unique<QSettings>(QStringLiteral("/proc/self/root") + file, format);
    return std::make_unique<QSettings>(file, format);
}

namespace {

// One thread that writes the values handed to Config::set_in_background, batch by batch in order.
class BackgroundWriter {
public:
    struct Batch {
        QString file;
        QSettings::Format format;
        std::vector<std::pair<QString, QVariant>> values;
    };

    static BackgroundWriter& instance()
    {
        // Never destroyed: the thread may still wait on it while the process ends.
        static BackgroundWriter* writer = new BackgroundWriter;
        return *writer;
    }

    // The number the batch is written as: it is in the file once written() reaches it.
    quint64 add(Batch batch)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_) {
            std::thread([this] { work(); }).detach();
            started_ = true;
        }
        queue_.push_back(std::move(batch));
        ++queued_;
        wake_.notify_all();
        return queued_;
    }

    quint64 written()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }

    void flush()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return written_ == queued_; });
    }

private:
    void work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !queue_.empty(); });
            Batch batch = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            {
                const std::unique_ptr<QSettings> store = settings_for_writer(batch.file, batch.format);
                for (const auto& [key, value] : batch.values)
                    if (!holds(*store, key, value))
                        store->setValue(key, value);
                store->sync(); // only a look at the file when nothing changed
                if (store->status() != QSettings::NoError)
                    get_logger("config").warning(
                        QStringLiteral("Einstellungen nicht gespeichert: %1").arg(batch.file));
            }
            lock.lock();
            ++written_;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Batch> queue_;
    quint64 queued_ = 0;
    quint64 written_ = 0;
    bool started_ = false;
};

} // namespace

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

Config::Config() : store_(settings()) {}

Config::Config(std::unique_ptr<QSettings> store) : store_(std::move(store)) {}

QVariant Config::get(const QString& key, const QVariant& fallback) const
{
    settle();
    const auto pending = pending_.constFind(key);
    if (pending != pending_.cend())
        return *pending;
    return store_->value(key, fallback);
}

void Config::settle() const
{
    if (pending_.isEmpty() || BackgroundWriter::instance().written() < pending_until_)
        return;
    store_->sync(); // nothing of its own to write: takes in the file the writer left
    pending_.clear();
}

void Config::set_in_background(const std::vector<std::pair<QString, QVariant>>& values)
{
    // Not even compared here: a look at the file is disk work too. The writer leaves out what the file holds.
    if (values.empty())
        return;
    for (const auto& [key, value] : values)
        pending_.insert(key, value);
    pending_until_ = BackgroundWriter::instance().add({store_->fileName(), store_->format(), values});
    static std::once_flag hooked;
    std::call_once(hooked, [] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, &Config::flush_writes);
        qAddPostRoutine(&Config::flush_writes);
    });
}

QSettings& Config::store()
{
    if (!pending_.isEmpty()) {
        flush_writes();
        settle();
    }
    return *store_;
}

void Config::flush_writes()
{
    BackgroundWriter::instance().flush();
}

void Config::set(const QString& key, const QVariant& value)
{
    if (!pending_.isEmpty()) { // the background's values go first
        flush_writes();
        settle();
    }
    // Every write rewrites the whole file and waits for the disk, tens of milliseconds on a busy one, and
    // the window writes many keys at a time that mostly did not change. The first sync takes in what other
    // processes wrote (only a look at the file when nothing changed), so the value is compared with the file.
    store_->sync();
    if (holds(*store_, key, value))
        return;
    store_->setValue(key, value);
    store_->sync();
}

bool Config::contains(const QString& key) const
{
    settle();
    return pending_.contains(key) || store_->contains(key);
}

void Config::remove(const QString& key)
{
    if (!pending_.isEmpty()) {
        flush_writes();
        settle();
    }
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
