// Autostart through the XDG autostart folder.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "core/logger.h"
#include "core/paths.h"
#include "platform/linux/desktop_integration.h"
#include "platform/platform.h"

namespace lumora::platform {

namespace linux_integration {

namespace {

Logger log()
{
    return get_logger("autostart");
}

QString legacy_path(const Context& context)
{
    // The legacy entry sits in the same autostart folder as the current one; calling
    // autostart_path also creates that folder.
    return QFileInfo(autostart_path(context)).dir().filePath(QString::fromLatin1(LEGACY_AUTOSTART_FILE));
}

// Deletes path when it exists; false with the cause when it stays.
bool remove_if_present(const QString& path, QString& error)
{
    QFile file(path);
    // A file that does not exist counts as removed.
    if (!file.exists() || file.remove())
        return true;
    error = QStringLiteral("%1: %2").arg(path, file.errorString());
    return false;
}

// The AppImage's copy in ~/.local/bin, made or refreshed when the running image is newer.
QString installed_appimage(const Context& context, QString& error)
{
    const QString bin = QDir(context.home).filePath(QStringLiteral(".local/bin"));
    const QString copy = QDir(bin).filePath(QStringLiteral("lumora-desktop.AppImage"));
    const QFileInfo source(context.appimage);
    const QFileInfo target(copy);
    // Copies only when no copy exists or the running image is newer. The copy is given the
    // source's modification time below, so an unchanged image is not copied again.
    if (!target.exists() || source.lastModified() > target.lastModified()) {
        log().info(QStringLiteral("Copying AppImage from %1 to %2").arg(context.appimage, copy));
        if (!QDir().mkpath(bin)) {
            error = QStringLiteral("Ordner %1 nicht anlegbar").arg(bin);
            return {};
        }
        // The copy goes to a .part file and is then renamed into place, so an interrupted copy
        // never leaves a half-written AppImage under the final name.
        const QString part = copy + QStringLiteral(".part");
        // QFile::copy does not overwrite, so a .part file left over from an earlier run is removed
        // first.
        QFile::remove(part);
        QFile out(part);
        // The copy is opened so its modification time can be set; its permissions become rwx for
        // the owner and r-x for group and others.
        if (!QFile::copy(context.appimage, part) || !out.open(QIODevice::ReadWrite) ||
            !out.setFileTime(source.lastModified(), QFileDevice::FileModificationTime) ||
            !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                QFileDevice::ExeOther)) {
            error = QStringLiteral("%1: %2").arg(copy, out.errorString());
            QFile::remove(part);
            return {};
        }
        out.close();
        // QFile::rename does not overwrite either, so the old copy is removed before the rename.
        QFile::remove(copy);
        if (!QFile::rename(part, copy)) {
            error = QStringLiteral("%1 nicht anlegbar").arg(copy);
            QFile::remove(part);
            return {};
        }
    } else {
        log().info(QStringLiteral("AppImage already installed at %1").arg(copy));
    }
    log().info(QStringLiteral("Autostart: Using installed AppImage: %1").arg(copy));
    return copy;
}

} // namespace

QString autostart_path(const Context& context)
{
    const QString folder = QDir(config_home(context)).filePath(QStringLiteral("autostart"));
    // Creating the folder here lets callers write to the returned path directly; a failed mkpath
    // is not reported and shows up later as a failed write.
    QDir().mkpath(folder);
    return QDir(folder).filePath(QString::fromLatin1(AUTOSTART_FILE));
}

QString autostart_command(const Context& context, QString& error)
{
    // Flatpak is checked first: the entry then starts the app through flatpak run with its id.
    if (!context.flatpak_id.isEmpty())
        return QStringLiteral("flatpak run ") + context.flatpak_id;
    // The AppImage is used only when its path names an existing file; the entry then points at the
    // copy in ~/.local/bin rather than at where the image currently lies.
    if (!context.appimage.isEmpty() && QFileInfo(context.appimage).isFile()) {
        const QString copy = installed_appimage(context, error);
        if (copy.isEmpty())
            return {};
        return exec_argument(copy, true);
    }
    // A development run, or an installed build that is neither Flatpak nor AppImage: it starts itself.
    const auto [program, args] = paths::launch_command();
    // The current executable replaces the launch program when it is known; the launch arguments
    // are kept either way.
    QStringList parts{context.executable.isEmpty() ? program : context.executable};
    parts += args;
    log().info(QStringLiteral("Autostart: development command %1").arg(parts.join(' ')));
    QStringList quoted;
    // Each part is quoted on its own and the parts are joined with spaces, so the Exec key gets
    // separate arguments.
    for (const QString& part : parts)
        quoted << exec_argument(part);
    // No display is forced: the session that starts the entry gives its own.
    return quoted.join(' ');
}

QString autostart_entry(const QString& command)
{
    // %1 is the command, already quoted by autostart_command.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Lumora Desktop\n"
                          "Comment=Screenshot tool with upload functionality\n"
                          "Exec=%1\n"
                          "Icon=camera-photo\n"
                          "Terminal=false\n"
                          "Categories=Utility;Graphics;\n"
                          "StartupNotify=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(command);
}

bool is_autostart_enabled(const Context& context)
{
    // Either the current file or the legacy file counts as enabled.
    return QFileInfo::exists(autostart_path(context)) || QFileInfo::exists(legacy_path(context));
}

bool enable_autostart(const Context& context)
{
    const QString path = autostart_path(context);
    QString error;
    const QString command = autostart_command(context, error);
    if (command.isEmpty()) {
        log().error(QStringLiteral("Failed to enable autostart: ") + error);
        return false;
    }
    const QByteArray content = autostart_entry(command).toUtf8();
    // QSaveFile replaces path only on commit, so a failed write leaves any earlier entry as it
    // was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        log().error(QStringLiteral("Failed to enable autostart: %1: %2").arg(path, file.errorString()));
        return false;
    }
    // The entry is made executable: rwx for the owner, r-x for group and others.
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                         QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                         QFileDevice::ExeOther)) {
        log().error(QStringLiteral("Failed to enable autostart: %1: Rechte nicht setzbar").arg(path));
        return false;
    }
    // The legacy file is removed only once the new entry is in place; a failure here still returns
    // false, although the new entry has been written.
    if (!remove_if_present(legacy_path(context), error)) {
        log().error(QStringLiteral("Failed to enable autostart: ") + error);
        return false;
    }
    log().info(QStringLiteral("Autostart enabled: ") + path);
    return true;
}

bool disable_autostart(const Context& context)
{
    // Both files are handled in turn and a missing one is skipped. The first removal that fails
    // returns false, and any file after it stays.
    for (const QString& path : {autostart_path(context), legacy_path(context)}) {
        if (!QFileInfo::exists(path))
            continue;
        QString error;
        if (!remove_if_present(path, error)) {
            log().error(QStringLiteral("Failed to disable autostart: ") + error);
            return false;
        }
        log().info(QStringLiteral("Autostart disabled: ") + path);
    }
    return true;
}

} // namespace linux_integration

bool AutostartManager::is_autostart_enabled()
{
    // Each of these methods works on whatever context current_context() gives at the time of the
    // call.
    return linux_integration::is_autostart_enabled(linux_integration::current_context());
}

bool AutostartManager::enable_autostart()
{
    return linux_integration::enable_autostart(linux_integration::current_context());
}

bool AutostartManager::disable_autostart()
{
    return linux_integration::disable_autostart(linux_integration::current_context());
}

bool AutostartManager::toggle_autostart(bool enable)
{
    // true enables and false disables; the result is that of the chosen call.
    return enable ? enable_autostart() : disable_autostart();
}

} // namespace lumora::platform
