#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>

namespace lumora {

inline constexpr const char* SETTINGS_ORG = "Lumora";
inline constexpr const char* SETTINGS_APP = "Lumora Desktop";
// The predecessor program's store: read once for migration, never written.
inline constexpr const char* LEGACY_SETTINGS_ORG = "Vistrel";
inline constexpr const char* LEGACY_SETTINGS_APP = "Framewell";

// Opens the per-user settings store; on the very first open copies the predecessor's store into it.
std::unique_ptr<QSettings> settings();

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
    bool contains(const QString& key) const;
    void remove(const QString& key);

    bool flag(const QString& key, const QVariant& fallback) const;
    int integer(const QString& key, int fallback) const;
    QString text(const QString& key, const QString& fallback = {}) const;

    QSettings& store() { return *store_; }

private:
    std::unique_ptr<QSettings> store_;
};

} // namespace lumora
