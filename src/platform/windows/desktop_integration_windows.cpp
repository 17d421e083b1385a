// Autostart through the "Run" value, and uploading from Explorer: the verb on images and the "Senden an"
// shortcut, made by PowerShell's WScript.Shell.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include "core/logger.h"
#include "core/paths.h"
#include "core/utils_env.h"
#include "platform/platform.h"
#include "platform/windows/user_registry.h"

namespace lumora::platform {

namespace {

Logger log()
{
    return get_logger("desktop");
}

QString quoted(const QString& part)
{
    return '"' + part + '"';
}

// The start command with extra arguments, every part in double quotes.
QString quoted_command(const QStringList& extra = {})
{
    const auto [program, args] = paths::launch_command();
    QStringList parts;
    for (const QString& part : QStringList{program} + args + extra)
        parts << quoted(part);
    return parts.join(' ');
}

QString shortcut_path()
{
    return QDir(qEnvironmentVariable("APPDATA"))
        .filePath(QStringLiteral("Microsoft/Windows/SendTo/") + QString::fromUtf8(APP_TITLE) +
                  QStringLiteral(".lnk"));
}

constexpr char MENU_TEXT[] = "Mit Lumora hochladen";
constexpr char SHORTCUT_SCRIPT[] = "$s = (New-Object -ComObject WScript.Shell).CreateShortcut($env:LM_LINK); "
                                   "$s.TargetPath = $env:LM_TARGET; "
                                   "$s.Arguments = $env:LM_ARGS; $s.IconLocation = $env:LM_ICON; "
                                   "$s.Description = 'Mit Lumora Desktop hochladen'; $s.Save()";

bool install_menu(QString& message)
{
    const auto [program, args] = paths::launch_command();
    const QString icon = args.isEmpty() ? quoted(program) + QStringLiteral(",0") : paths::icon_path();
    const QString command = quoted_command({QStringLiteral("upload")}) + QStringLiteral(" \"%1\"");
    std::string error;
    if (!user_registry::set_menu(MENU_TEXT, icon.toStdString(), command.toStdString(), error)) {
        message = QStringLiteral("Rechtsklick-Eintrag konnte nicht angelegt werden: ") +
                  QString::fromStdString(error);
        return false;
    }
    return true;
}

// The values travel in the child's environment, never in the command text.
bool install_sendto(QString& message)
{
    const auto [program, args] = paths::launch_command();
    QStringList arguments;
    for (const QString& part : args + QStringList{QStringLiteral("upload")})
        arguments << quoted(part);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LM_LINK"), QDir::toNativeSeparators(shortcut_path()));
    env.insert(QStringLiteral("LM_TARGET"), QDir::toNativeSeparators(program));
    env.insert(QStringLiteral("LM_ARGS"), arguments.join(' '));
    env.insert(QStringLiteral("LM_ICON"), QDir::toNativeSeparators(paths::icon_path()));
    // A program without a console gets no console window for its children from QProcess.
    const ProcessResult result =
        run_process(QStringLiteral("powershell"),
                    {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                     QStringLiteral("-Command"), QString::fromLatin1(SHORTCUT_SCRIPT)},
                    20000, env);
    const QString prefix = QStringLiteral("Verknüpfung konnte nicht angelegt werden: ");
    if (!result.started || result.timed_out) {
        message = prefix + result.error;
        return false;
    }
    if (result.exit_code != 0 || !QFileInfo::exists(shortcut_path())) {
        message = prefix + QString::fromLocal8Bit(result.err).trimmed();
        return false;
    }
    return true;
}

} // namespace

bool AutostartManager::is_autostart_enabled()
{
    return user_registry::run_value_present();
}

bool AutostartManager::enable_autostart()
{
    std::string error;
    if (!user_registry::set_run_value(quoted_command().toStdString(), error)) {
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
    return !qEnvironmentVariableIsEmpty("APPDATA");
}

bool FileManagerIntegration::is_installed()
{
    return user_registry::menu_present() || QFileInfo::exists(shortcut_path());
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
