// Uploading from Dolphin's context menu: a KDE service menu for this user.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "core/logger.h"
#include "core/utils_env.h"
#include "platform/linux/desktop_integration.h"
#include "platform/platform.h"

namespace lumora::platform {

namespace linux_integration {

namespace {

Logger log()
{
    return get_logger("filemanager");
}

// The entry and its predecessor's file share one folder, so install can replace the old file and
// uninstall can remove both.
QString menu_path(const Context& context)
{
    return QDir(service_menu_dir(context)).filePath(QString::fromLatin1(DESKTOP_FILE_NAME));
}

QString legacy_menu_path(const Context& context)
{
    return QDir(service_menu_dir(context)).filePath(QString::fromLatin1(LEGACY_FILE_NAME));
}

} // namespace

QString service_menu_dir(const Context& context)
{
    return QDir(data_home(context)).filePath(QStringLiteral("kio/servicemenus"));
}

// The order of precedence is Flatpak, then AppImage, then the executable. The Flatpak id is used
// unquoted. A path with a space is put in quotes by exec_argument; for example, /home/x/My
// Apps/l.AppImage becomes "/home/x/My Apps/l.AppImage".
QString executable_command(const Context& context)
{
    if (!context.flatpak_id.isEmpty())
        return QStringLiteral("flatpak run --file-forwarding ") + context.flatpak_id;
    if (!context.appimage.isEmpty())
        return exec_argument(context.appimage);
    // A C++ build has no separate development start file: a development run is the executable itself.
    return exec_argument(context.executable);
}

// Prefers icons/lumora.ico in the AppImage's folder, then the program icon. Each is used only if
// the file exists; otherwise the result is empty, and service_menu_entry falls back to the theme
// icon camera-photo.
QString menu_icon(const Context& context)
{
    if (!context.appimage.isEmpty()) {
        const QString beside = QFileInfo(context.appimage).dir().filePath(QStringLiteral("icons/lumora.ico"));
        if (QFileInfo::exists(beside))
            return beside;
    }
    if (!context.icon.isEmpty() && QFileInfo::exists(context.icon))
        return context.icon;
    return {};
}

QString service_menu_entry(const Context& context)
{
    const QString icon = menu_icon(context);
    // Under Flatpak, --file-forwarding expects the file arguments between @@ markers so they are
    // passed into the sandbox; outside it, %F stands alone.
    const QString files = context.flatpak_id.isEmpty() ? QStringLiteral("%F") : QStringLiteral("@@ %F @@");
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Service\n"
                          "ServiceTypes=KonqPopupMenu/Plugin\n"
                          "MimeType=image/png;image/jpeg;image/jpg;image/gif;image/webp;image/bmp;\n"
                          "Actions=UploadToVistrel;\n"
                          "X-KDE-StartupNotify=false\n"
                          "\n"
                          "[Desktop Action UploadToVistrel]\n"
                          "Name=Upload to Vistrel\n"
                          "Name[de]=Zu Vistrel hochladen\n") +
           QStringLiteral("Icon=") + (icon.isEmpty() ? QStringLiteral("camera-photo") : icon) + '\n' +
           QStringLiteral("Exec=") + executable_command(context) + QStringLiteral(" upload ") + files + '\n';
}

// Matches the Exec line built from the current context. An entry written for another way of
// starting, such as an AppImage since moved, counts as not installed, and so does a missing or
// unreadable file.
bool is_installed(const Context& context)
{
    QFile file(menu_path(context));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString text = QString::fromUtf8(file.readAll());
    return text.contains(QStringLiteral("Exec=") + executable_command(context) + QStringLiteral(" upload"));
}

// The steps run in order, and only the first failure is recorded: create the folder, write through
// QSaveFile so the entry is replaced only when commit succeeds, set mode 0755, and only then
// delete the predecessor's file.
std::pair<bool, QString> install(const Context& context)
{
    const QString path = menu_path(context);
    QString cause;
    if (!QDir().mkpath(service_menu_dir(context))) {
        cause = QStringLiteral("Ordner %1 nicht anlegbar").arg(service_menu_dir(context));
    } else {
        const QByteArray content = service_menu_entry(context).toUtf8();
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
            cause = QStringLiteral("%1: %2").arg(path, file.errorString());
        } else if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                    QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                    QFileDevice::ExeOther)) {
            cause = QStringLiteral("%1: Rechte nicht setzbar").arg(path);
        } else {
            QFile legacy(legacy_menu_path(context));
            if (legacy.exists() && !legacy.remove())
                cause = QStringLiteral("%1: %2").arg(legacy.fileName(), legacy.errorString());
        }
    }
    if (!cause.isEmpty()) {
        log().error(QStringLiteral("Fehler beim Installieren des Kontextmenüs: ") + cause);
        return {false, QStringLiteral("Fehler: ") + cause};
    }
    log().info(QStringLiteral("Dolphin-Kontextmenü installiert: ") + path);
    return {true, QStringLiteral("Kontextmenü erfolgreich installiert")};
}

// Deletes the current and the predecessor's file and stops at the first deletion that fails. When
// neither exists, it still reports success, with its own message.
std::pair<bool, QString> uninstall(const Context& context)
{
    bool removed = false;
    for (const QString& path : {menu_path(context), legacy_menu_path(context)}) {
        QFile file(path);
        if (!file.exists())
            continue;
        if (!file.remove()) {
            const QString cause = QStringLiteral("%1: %2").arg(path, file.errorString());
            log().error(QStringLiteral("Fehler beim Deinstallieren des Kontextmenüs: ") + cause);
            return {false, QStringLiteral("Fehler: ") + cause};
        }
        log().info(QStringLiteral("Dolphin-Kontextmenü deinstalliert: ") + path);
        removed = true;
    }
    return {true, removed ? QStringLiteral("Kontextmenü erfolgreich deinstalliert")
                          : QStringLiteral("Kontextmenü war nicht installiert")};
}

} // namespace linux_integration

const char* const FileManagerIntegration::LABEL = "Dolphin (KDE)";
const char* const FileManagerIntegration::RESTART_HINT =
    "Erscheint beim nächsten Rechtsklick auf ein Bild, sonst Dolphin neu starten.";

bool FileManagerIntegration::is_available()
{
    // Offered where Dolphin is installed, and where an entry of ours waits to be removed.
    return !find_program(QStringLiteral("dolphin")).isEmpty() || is_installed();
}

bool FileManagerIntegration::is_installed()
{
    return linux_integration::is_installed(linux_integration::current_context());
}

namespace {
// Carries the success flag over unchanged and turns the message into a std::string.
FileManagerIntegration::Result to_result(const std::pair<bool, QString>& outcome)
{
    return {outcome.first, outcome.second.toStdString()};
}
} // namespace

// The context is read from the environment at each call, so install and uninstall use the paths
// that hold at that moment.
FileManagerIntegration::Result FileManagerIntegration::install()
{
    return to_result(linux_integration::install(linux_integration::current_context()));
}

FileManagerIntegration::Result FileManagerIntegration::uninstall()
{
    return to_result(linux_integration::uninstall(linux_integration::current_context()));
}

} // namespace lumora::platform
