/*
 * Works out where the program's files live from the environment and the executable's location.
 * data_dir_for chooses the base folder from an environment function passed in, data_dir creates
 * that folder and restricts it to the owner, and log_path builds on it. Resource lookups try
 * install-tree folders beside the executable, falling back to the source tree compiled in as
 * LUMORA_SOURCE_DIR. remove_stale_captures deletes the program's own old capture files from a
 * folder.
 */
#include "core/paths.h"
#include "core/os.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtGlobal>

namespace lumora::paths {

// The environment comes in as a function, so either system's choice can be made with any
// environment. Example: not Windows, XDG_CONFIG_HOME empty, home "/home/u" gives
// "/home/u/.config/lumora".
QString data_dir_for(bool windows, const std::function<QString(const char*)>& env, const QString& home)
{
    if (windows) {
        QString base = env("APPDATA");
        if (base.isEmpty())
            base = QDir(home).filePath(QStringLiteral("AppData/Roaming"));
        return QDir(base).filePath(QStringLiteral("Lumora"));
    }
    QString base = env("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir(home).filePath(QStringLiteral(".config"));
    return QDir(base).filePath(QStringLiteral("lumora"));
}

QString data_dir()
{
    QString dir = data_dir_for(
        os::IS_WINDOWS, [](const char* name) { return qEnvironmentVariable(name); }, QDir::homePath());
    // mkpath's result is ignored; data_dir runs this on every call, so a folder removed meanwhile
    // comes back.
    QDir().mkpath(dir);
    // It holds the account record, the log and perhaps the token file: the owner's only.
    if (!os::IS_WINDOWS)
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir;
}

int remove_stale_captures(const QString& folder, std::chrono::seconds age)
{
    // Exactly six letters or digits after "lumora-" or "lumora_": "lumora-a1B2c3.png" matches,
    // "lumora-a1B2c3.png.bak" does not.
    static const QRegularExpression own(QStringLiteral("^lumora[-_][A-Za-z0-9]{6}\\.png$"));
    // Files modified at or after now minus age stay; with the default a file must be more than a
    // day old to go.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-age.count());
    int removed = 0;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (!own.match(entry.fileName()).hasMatch() || entry.isSymLink() ||
            entry.lastModified().toUTC() >= before ||
            !os::owned_by_user(QFile::encodeName(entry.filePath()).toStdString()))
            continue;
        if (QFile::remove(entry.filePath()))
            ++removed;
    }
    return removed;
}

int remove_stale_captures()
{
    return remove_stale_captures(QDir::tempPath(), std::chrono::hours(24));
}

QString log_path()
{
    return QDir(data_dir()).filePath(QStringLiteral("lumora.log"));
}

QString executable_path()
{
    // Asked of the system, not of QCoreApplication: paths are needed before any application object exists.
    return QString::fromStdString(os::executable_path());
}

namespace {
// Resources of an installed build: <prefix>/share/lumora-desktop beside <prefix>/bin, or "resources" beside
// the executable (Windows bundles).
QString installed_resource_dir()
{
    // Candidates are relative to the executable's folder; the first holding an "icons" folder
    // wins. Example: "/usr/bin/lumora" gives "/usr/share/lumora-desktop".
    QDir exe_dir = QFileInfo(executable_path()).absoluteDir();
    for (const QString& candidate :
         {QStringLiteral("../share/lumora-desktop"), QStringLiteral("resources")}) {
        QString dir = QDir::cleanPath(exe_dir.filePath(candidate));
        if (QFileInfo(QDir(dir).filePath(QStringLiteral("icons"))).isDir())
            return dir;
    }
    return {};
}
} // namespace

bool is_packaged()
{
    // Worked out once per process and kept: APPIMAGE set and not empty, a Flatpak sandbox, or an
    // installed resource folder.
    static const bool packaged =
        !qEnvironmentVariableIsEmpty("APPIMAGE") || os::in_flatpak() || !installed_resource_dir().isEmpty();
    return packaged;
}

QString resource_dir()
{
    QString installed = installed_resource_dir();
    if (!installed.isEmpty())
        return installed;
    // Reached only when no installed folder was found, as in a run from the build tree.
    return QDir(QStringLiteral(LUMORA_SOURCE_DIR)).filePath(QStringLiteral("resources"));
}

QString icon_path(const QString& name)
{
    return QDir(resource_dir()).filePath(QStringLiteral("icons/") + name);
}

std::pair<QString, QStringList> launch_command()
{
    // A development run starts the build-tree executable itself, exactly like an installed one.
    return {executable_path(), {}};
}

} // namespace lumora::paths
