// The hand-over to a downloaded version, and the two start-up steps that belong to it.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/logger.h"
#include "core/os.h"
#include "core/paths.h"
#include "core/utils_env.h"
#include "platform/platform.h"
#include "update/update.h"

namespace lumora::update {

namespace {

Logger log()
{
    return get_logger("update");
}

std::filesystem::path fs_path(const QString& path)
{
    return std::filesystem::u8path(path.toStdString());
}

// "{path}: {cause}" for the banner, the cause in German where it is a common one; the system's own words
// go to the log.
QString describe(const QString& path, const std::error_code& error)
{
    const QString system = QString::fromLocal8Bit(error.message().c_str());
    log().warning(QStringLiteral("Update nicht installiert: %1: %2").arg(path, system));
    QString cause = system;
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        cause = QStringLiteral("keine Berechtigung, die Datei zu ersetzen");
    else if (error == std::errc::read_only_file_system)
        cause = QStringLiteral("das Laufwerk ist schreibgeschützt");
    else if (error == std::errc::no_space_on_device)
        cause = QStringLiteral("kein Platz mehr auf dem Datenträger");
    else if (error == std::errc::text_file_busy)
        cause = QStringLiteral("die Datei ist in Benutzung");
    return QStringLiteral("%1: %2").arg(path, cause);
}

// The mode the new copy gets: the old copy's, so a copy the user kept private stays private, and always
// readable and runnable by its owner; 0755 when the old one cannot be read.
std::filesystem::perms copy_mode(const QString& current)
{
    using std::filesystem::perms;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(fs_path(current), error);
    if (error || status.permissions() == perms::unknown)
        return perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
               perms::others_exec;
    return (status.permissions() & perms::all) | perms::owner_read | perms::owner_exec;
}

void make_executable(const QString& path, std::filesystem::perms mode)
{
    std::error_code error;
    std::filesystem::permissions(fs_path(path), mode, std::filesystem::perm_options::replace, error);
    if (error)
        throw InstallError(describe(path, error));
}

// Moves from onto to, replacing it; across file systems by a copy beside the target that is then renamed.
void move_replacing(const QString& from, const QString& to)
{
    std::error_code error;
    std::filesystem::rename(fs_path(from), fs_path(to), error);
    if (!error)
        return;
    if (error != std::errc::cross_device_link)
        throw InstallError(describe(to, error));
    const QString copy = to + QStringLiteral(".new");
    std::filesystem::copy_file(fs_path(from), fs_path(copy),
                               std::filesystem::copy_options::overwrite_existing, error);
    if (!error)
        std::filesystem::rename(fs_path(copy), fs_path(to), error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(fs_path(copy), ignored);
        throw InstallError(describe(to, error));
    }
    std::filesystem::remove(fs_path(from), error);
}

bool same_file(const QString& a, const QString& b)
{
    const QString first = QFileInfo(a).canonicalFilePath();
    return !first.isEmpty() && first == QFileInfo(b).canonicalFilePath();
}

} // namespace

QStringList RUNTIME_VARIABLES()
{
    // The AppImage runtime mounts its image afresh at every start and sets these for the process it starts;
    // inherited, they would name the old copy's mount, which goes away with the old process.
    return {QStringLiteral("APPIMAGE"), QStringLiteral("APPDIR"), QStringLiteral("ARGV0"),
            QStringLiteral("OWD")};
}

QProcessEnvironment launch_env()
{
    QProcessEnvironment env = clean_subprocess_env();
    for (const QString& name : RUNTIME_VARIABLES())
        env.remove(name);
    return env;
}

QString installer_log()
{
    return QDir::toNativeSeparators(QDir(QDir::tempPath()).filePath(QStringLiteral("Lumora-Update.log")));
}

QStringList installer_command(const QString& path)
{
    return {QDir::toNativeSeparators(path),      QStringLiteral("/VERYSILENT"),
            QStringLiteral("/SUPPRESSMSGBOXES"), QStringLiteral("/NORESTART"),
            QStringLiteral("/update=1"),         QStringLiteral("/LOG=") + installer_log()};
}

void install(const QString& path)
{
    if (os::IS_WINDOWS) {
        const QStringList command = installer_command(path);
        log().info(QStringLiteral("Starte Installer: ") + command.join(QLatin1Char(' ')));
        std::vector<std::string> args;
        for (int i = 1; i < command.size(); ++i)
            args.push_back(command[i].toStdString());
        std::vector<std::string> environment;
        for (const QString& entry : launch_env().toStringList())
            environment.push_back(entry.toStdString());
        std::string error;
        if (!platform::start_installer(command.first().toStdString(), args, environment, error))
            throw InstallError(QString::fromStdString(error));
        return;
    }

    QString current = qEnvironmentVariable("APPIMAGE");
    if (current.isEmpty())
        current = paths::executable_path();
    log().info(QStringLiteral("Ersetze %1 durch %2 und starte neu").arg(current, QFileInfo(path).fileName()));
    // The download gets its mode before it takes the old copy's place, which it does in one rename.
    const std::filesystem::perms mode = copy_mode(current);
    if (same_file(path, current)) {
        make_executable(current, mode);
    } else {
        try {
            make_executable(path, mode);
            move_replacing(path, current);
        } catch (const InstallError&) {
            // The old copy stays as it was; the download goes, a new try fetches it again.
            std::error_code ignored;
            std::filesystem::remove(fs_path(path), ignored);
            throw;
        }
    }

    QProcessEnvironment env = launch_env();
    env.insert(QStringLiteral("LUMORA_WAIT_PID"), QString::number(QCoreApplication::applicationPid()));
    QString error;
    if (!start_detached(current, {}, env, &error))
        throw InstallError(error);
}

void hold_running_mutex()
{
    if (!os::IS_WINDOWS)
        return;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string error;
        if (!platform::hold_named_mutex(WINDOWS_MUTEX, error))
            log().warning(QStringLiteral("Mutex nicht angelegt: %1").arg(QString::fromStdString(error)));
    });
}

void pause_thread(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

void wait_for_previous(double timeout_s, const Now& now, const Pause& pause)
{
    const QString value = qEnvironmentVariable("LUMORA_WAIT_PID");
    // Gone before anything else, so no child of this process inherits it.
    qunsetenv("LUMORA_WAIT_PID");
    if (value.isEmpty() || platform_key() != QLatin1String("linux"))
        return;
    for (QChar c : value) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return;
    }
    bool ok = false;
    const qint64 pid = value.toLongLong(&ok);
    if (!ok || pid <= 0 || !platform::process_exists(pid))
        return;
    log().info(QStringLiteral("Warte auf das Ende von Prozess %1").arg(pid));
    const Clock::time_point end =
        now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
    while (now() < end) {
        pause(std::chrono::milliseconds(200));
        if (!platform::process_exists(pid)) {
            log().info(QStringLiteral("Prozess %1 beendet").arg(pid));
            return;
        }
    }
    log().warning(QStringLiteral("Prozess %1 läuft nach %2 s noch, Start ohne weiteres Warten")
                      .arg(pid)
                      .arg(timeout_s));
}

} // namespace lumora::update
