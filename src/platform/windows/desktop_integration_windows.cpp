// Autostart through the "Run" value, and uploading from Explorer: the verb on images and the "Senden an"
// shortcut. The Win32 work is in the Qt-free units user_registry and shell_integration; this is the glue to
// the program's paths and log.
#include <QDir>
#include <QFile>

#include "core/logger.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "platform/portable/command_line.h"
#include "platform/windows/shell_integration.h"
#include "platform/windows/user_registry.h"

namespace lumora::platform {

namespace {

Logger log()
{
    return get_logger("desktop");
}

std::string native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdString();
}

// How this copy of the program starts: its executable and the arguments before the command (UTF-8).
std::pair<std::string, std::vector<std::string>> start()
{
    const auto [program, args] = paths::launch_command();
    std::vector<std::string> list;
    for (const QString& arg : args)
        list.push_back(arg.toStdString());
    return {native(program), list};
}

constexpr char MENU_TEXT[] = "Mit Lumora hochladen";

bool install_menu(QString& message)
{
    const auto [program, args] = start();
    const std::string icon = args.empty() ? "\"" + program + "\",0" : native(paths::icon_path());
    std::string error;
    if (!user_registry::set_menu(MENU_TEXT, icon, shell_integration::upload_command(program, args), error)) {
        message = QStringLiteral("Rechtsklick-Eintrag konnte nicht angelegt werden: ") +
                  QString::fromStdString(error);
        return false;
    }
    return true;
}

bool install_sendto(QString& message)
{
    const auto [program, args] = start();
    std::vector<std::string> arguments = args;
    arguments.push_back("upload");
    shell_integration::Shortcut shortcut;
    shortcut.target = program;
    shortcut.arguments = windows_command_line(arguments);
    shortcut.icon = native(paths::icon_path());
    shortcut.description = "Mit Lumora Desktop hochladen";
    std::string error;
    const std::string path = shell_integration::sendto_shortcut_path();
    if (path.empty() || !shell_integration::write_shortcut(path, shortcut, error)) {
        message = QStringLiteral("Verknüpfung konnte nicht angelegt werden: ") +
                  QString::fromStdString(path.empty() ? "kein Ordner \"Senden an\"" : error);
        return false;
    }
    return true;
}

QString shortcut_path()
{
    return QString::fromStdString(shell_integration::sendto_shortcut_path());
}

} // namespace

bool AutostartManager::is_autostart_enabled()
{
    return user_registry::run_value_present();
}

bool AutostartManager::enable_autostart()
{
    std::string error;
    const auto [program, args] = start();
    if (!user_registry::set_run_value(shell_integration::start_command(program, args), error)) {
        log().error(QStringLiteral("Autostart konnte nicht eingetragen werden: ") +
                    QString::fromStdString(error));
        return false;
    }
    log().info(QStringLiteral("Autostart eingetragen"));
    return true;
}

bool AutostartManager::disable_autostart()
{
    std::string error;
    if (!user_registry::delete_run_value(error)) {
        log().error(QStringLiteral("Autostart konnte nicht entfernt werden: ") +
                    QString::fromStdString(error));
        return false;
    }
    return true;
}

bool AutostartManager::toggle_autostart(bool enable)
{
    return enable ? enable_autostart() : disable_autostart();
}

const char* const FileManagerIntegration::LABEL = "Explorer (Rechtsklick und \"Senden an\")";
const char* const FileManagerIntegration::RESTART_HINT = "";

bool FileManagerIntegration::is_available()
{
    return !shortcut_path().isEmpty();
}

bool FileManagerIntegration::is_installed()
{
    return user_registry::menu_present() || QFile::exists(shortcut_path());
}

FileManagerIntegration::Result FileManagerIntegration::install()
{
    QString message;
    if (!install_menu(message))
        return {false, message.toStdString()};
    QString sendto_error;
    const bool shortcut = install_sendto(sendto_error);
    if (!shortcut)
        log().warning(sendto_error);
    const QString text =
        QStringLiteral("Eingerichtet: Rechtsklick auf ein Bild > Mit Lumora hochladen") +
        (shortcut ? QStringLiteral(" (auch unter \"Senden an\").") : QStringLiteral(".")) +
        QStringLiteral(
            " Unter Windows 11 steht der Eintrag im neuen Menü unter \"Weitere Optionen anzeigen\".");
    return {true, text.toStdString()};
}

FileManagerIntegration::Result FileManagerIntegration::uninstall()
{
    user_registry::delete_menu();
    QFile link(shortcut_path());
    if (link.exists() && !link.remove())
        return {false,
                QString(QStringLiteral("Verknüpfung konnte nicht entfernt werden: ") + link.errorString())
                    .toStdString()};
    return {true, QStringLiteral("Rechtsklick-Eintrag und \"Senden an\" entfernt.").toStdString()};
}

} // namespace lumora::platform
