#pragma once

#include <QHash>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>
#include <utility>
#include <vector>

namespace lumora {

inline constexpr const char* SETTINGS_ORG = "Lumora";
inline constexpr const char* SETTINGS_APP = "Lumora Desktop";
// The predecessor program's store: read once for migration, never written.
inline constexpr const char* LEGACY_SETTINGS_ORG = "Vistrel";
inline constexpr const char* LEGACY_SETTINGS_APP = "Framewell";

// Opens the per-user settings store; on the very first open copies the predecessor's store into it.
std::unique_ptr<QSettings> settings();

// The same settings file for a thread that writes it. Qt keeps one cache per file path for all stores in a
// process, locked while any of them writes and waits for the disk: a store opened here does not share the
// user-interface thread's, so a write on another thread never holds up that thread's reads.
std::unique_ptr<QSettings> settings_for_writer(const QString& file, QSettings::Format format);

// The reading rules for stored values, which may come back as text after a restart.
// A flag is true when its value (or the default, when absent) reads "true" ignoring case.
bool to_flag(const QVariant& value);
// A whole number by integer conversion; the fallback when the value is no number.
int to_int(const QVariant& value, int fallback);

// The settings store every part of the program uses: typed reads with fallbacks, write-through sets.
class Config {
public:
    Config();
    explicit Config(std::unique_ptr<QSettings> store);

    QVariant get(const QString& key, const QVariant& fallback = {}) const;
    // Stores the value and writes the store through at once; a value the file already holds is not
    // written again.
    void set(const QString& key, const QVariant& value);
    // Stores the values for this store's readers at once and writes the changed ones to the file on a
    // thread of its own, so the caller never waits for the disk. Written in the order given, before any
    // later set or remove of this store.
    void set_in_background(const std::vector<std::pair<QString, QVariant>>& values);
    // Waits until every value handed to set_in_background (of any store) is in its file. Runs by itself
    // when the application is about to quit.
    static void flush_writes();
    bool contains(const QString& key) const;
    void remove(const QString& key);

    bool flag(const QString& key, const QVariant& fallback) const;
    int integer(const QString& key, int fallback) const;
    QString text(const QString& key, const QString& fallback = {}) const;

    // The store itself, with every value handed to set_in_background in it (waits for them).
    QSettings& store();

private:
    // Drops the values handed to the writer once they are in the file, which the store then reads.
    void settle() const;

    std::unique_ptr<QSettings> store_;
    mutable QHash<QString, QVariant> pending_;
    quint64 pending_until_ = 0;
};

} // namespace lumora
