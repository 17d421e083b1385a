/*
 * Makes environment changes and the settings path reversible for one test, and gives file helpers
 * that report failure as an empty result or false. ScopedEnv saves each variable's value before
 * its first change and restores it on destruction; FreshHome uses it to point HOME and the XDG
 * folders at a temporary folder.
 */
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <cstdlib>

namespace lumora::test {

ScopedEnv::~ScopedEnv()
{
    // A variable that was set gets its old value back; one that was unset is removed again.
    for (const auto& [name, value] : saved_) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

void ScopedEnv::set(const char* name, const std::optional<QString>& value)
{
    QByteArray key(name);
    // Only the first change of a name saves its value, so setting it twice still restores the
    // value from before the object.
    if (saved_.find(key) == saved_.end())
        saved_[key] =
            qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
    if (value)
        qputenv(name, value->toUtf8());
    else
        qunsetenv(name);
}

FreshHome::FreshHome()
{
    for (const char* sub : {".config", ".local/share", ".cache"})
        QDir(dir_.path()).mkpath(QString::fromLatin1(sub));
    env_.set("HOME", dir_.path());
    env_.set("XDG_CONFIG_HOME", config());
    env_.set("XDG_DATA_HOME", data());
    env_.set("XDG_CACHE_HOME", dir_.filePath(QStringLiteral(".cache")));
    // QSettings keeps its user-scope path per process, so it is redirected together with
    // XDG_CONFIG_HOME; the destructor points it back at process_home()'s .config.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config());
}

FreshHome::~FreshHome()
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       process_home() + QStringLiteral("/.config"));
}

QString process_log_path()
{
    return process_home() + QStringLiteral("/.config/lumora/lumora.log");
}

QString process_log()
{
    return QString::fromUtf8(read_file(process_log_path()));
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    // Missing parent folders are created first; the write counts as done only when every byte was
    // written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QStringList read_lines(const QString& path)
{
    return QString::fromUtf8(read_file(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList files_matching(const QString& folder, const QString& pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden);
}

} // namespace lumora::test
