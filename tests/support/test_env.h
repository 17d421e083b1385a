#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <map>
#include <optional>

namespace lumora::test {

// The private folder the test process was given as HOME at start.
QString process_home();
// The program's log file in this test process (set up at start, under process_home()), and its whole text.
QString process_log_path();
QString process_log();

// Sets (or, with nullopt, unsets) environment variables for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const char* name, const std::optional<QString>& value) { set(name, value); }
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const char* name, const std::optional<QString>& value);

private:
    std::map<QByteArray, std::optional<QByteArray>> saved_;
};

// A fresh HOME with its own XDG configuration, data and cache folders, for one test case. Qt's settings
// store takes its folder once per process, so it is pointed at the new folder too, and back at the end.
class FreshHome {
public:
    FreshHome();
    ~FreshHome();
    FreshHome(const FreshHome&) = delete;
    FreshHome& operator=(const FreshHome&) = delete;
    QString home() const { return dir_.path(); }
    QString config() const { return dir_.filePath(QStringLiteral(".config")); }
    QString data() const { return dir_.filePath(QStringLiteral(".local/share")); }
    QString path(const QString& relative) const { return dir_.filePath(relative); }

private:
    QTemporaryDir dir_;
    ScopedEnv env_;
};

// Reads a whole file; empty when it cannot be read.
QByteArray read_file(const QString& path);
bool write_file(const QString& path, const QByteArray& bytes);
// A text file's lines (UTF-8), without empty ones; none when it cannot be read.
QStringList read_lines(const QString& path);
// Names of the files (hidden ones too) in folder that match pattern.
QStringList files_matching(const QString& folder, const QString& pattern);

} // namespace lumora::test
