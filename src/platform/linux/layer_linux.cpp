// The Linux variant's constants, Qt settings, desktop entries and dependency check.
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "core/constants.h"
#include "core/logger.h"
#include "core/os.h"
#include "core/paths.h"
#include "core/utils_env.h"
#include "platform/linux/linux_desktop.h"
#include "platform/platform.h"

namespace lumora::platform {

const char* const DEPENDENCY_HELP =
    "\n\nInstallation (Ubuntu/Debian):\nsudo apt install libnotify-bin xclip\n\n"
    "Unter Wayland: KWin oder das Screenshot-Portal.";
const char* const PRINT_KEY_HINT = "";

std::vector<std::string> SCREENSHOT_TOOLS_UI()
{
    return {"Auto", "KWin", "Portal", "spectacle", "grim", "gnome-screenshot"};
}

const std::vector<ProgramEntry>& REQUIRED_COMMANDS()
{
    static const std::vector<ProgramEntry> table{
        {"notify-send", "libnotify-bin", "Desktop-Benachrichtigungen"}};
    return table;
}

const std::vector<ProgramEntry>& OPTIONAL_COMMANDS()
{
    static const std::vector<ProgramEntry> table{{"xclip", "xclip", "Zwischenablage (xclip)"},
                                                 {"xsel", "xsel", "Zwischenablage (xsel)"}};
    return table;
}

void configure_qt()
{
    // Nothing here draws with OpenGL; without this Qt's X11 platform loads the GL driver (with a software
    // renderer that is LLVM, some 45 MB resident and a slower start) for every window.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
}

namespace {

Logger log()
{
    return get_logger("platform");
}

QString utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Writes content to path when the file is missing or differs. Returns whether it was written; on failure
// cause says why.
bool write_if_changed(const QString& path, const QByteArray& content, bool& failed, QString& cause)
{
    failed = false;
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == content)
        return false;
    existing.close();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        failed = true;
        cause = QStringLiteral("Ordner %1 nicht anlegbar").arg(folder);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        failed = true;
        cause = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace

std::string desktop_data_dir()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty())
        data = QDir::home().filePath(QStringLiteral(".local/share"));
    return data.toStdString();
}

std::optional<std::string> running_executable()
{
    QString path = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

void ensure_desktop_entry()
{
    linux_desktop::ensure_desktop_entry(linux_desktop::desktop_context());
}

bool ensure_kwin_entry(const std::string& data)
{
    linux_desktop::DesktopContext context = linux_desktop::desktop_context();
    context.data = utf8(data);
    return linux_desktop::ensure_kwin_entry(context);
}

namespace linux_desktop {

DesktopContext desktop_context()
{
    DesktopContext c;
    c.data = utf8(desktop_data_dir());
    c.packaged = paths::is_packaged();
    c.appimage = qEnvironmentVariable("APPIMAGE");
    c.flatpak = os::in_flatpak();
    c.current_desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    if (auto exe = running_executable())
        c.executable = utf8(*exe);
    c.resource_dir = paths::resource_dir();
    return c;
}

std::optional<QString> install_icon(const DesktopContext& context)
{
    const QString source = QDir(context.resource_dir).filePath(QStringLiteral("icons/lumora.svg"));
    const QString target = QDir(context.data)
                               .filePath(QStringLiteral("icons/hicolor/scalable/apps/") +
                                         QString::fromUtf8(APP_ID) + QStringLiteral(".svg"));
    QFile in(source);
    if (in.open(QIODevice::ReadOnly)) {
        bool failed = false;
        QString cause;
        write_if_changed(target, in.readAll(), failed, cause);
        if (failed)
            log().warning(QStringLiteral("Symbol nicht abgelegt: ") + cause);
    }
    if (QFileInfo(target).isFile())
        return target;
    return std::nullopt;
}

QString app_desktop_entry(const QString& appimage, const QString& icon)
{
    const QString id = QString::fromUtf8(APP_ID);
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "GenericName=Framewell\n"
                          "Comment=Bildschirmfotos aufnehmen und zu Vistrel hochladen\n"
                          "Exec=\"%2\"\n"
                          "Icon=%3\n"
                          "Terminal=false\n"
                          "Categories=Utility;Graphics;\n"
                          "Keywords=screenshot;upload;vistrel;lumora;\n"
                          "StartupWMClass=%4\n")
        .arg(QString::fromUtf8(APP_NAME), appimage, icon.isEmpty() ? id : icon, id);
}

bool ensure_kwin_entry(const DesktopContext& context)
{
    if (!context.packaged || !context.current_desktop.toUpper().contains(QStringLiteral("KDE")))
        return false;
    if (context.executable.isEmpty())
        return false;
    const QString path = QDir(context.data).filePath(QStringLiteral("applications/") + utf8(KWIN_ENTRY()));
    std::optional<QString> icon = install_icon(context);
    const std::string entry =
        kwin_desktop_entry(context.executable.toStdString(), icon ? icon->toStdString() : std::string());
    bool failed = false;
    QString cause;
    // Compared at every start: an AppImage is mounted at a new place each time.
    if (write_if_changed(path, QByteArray::fromStdString(entry), failed, cause))
        rebuild_app_cache();
    if (failed) {
        log().warning(QStringLiteral("Freigabe fuer KWin nicht angelegt: ") + cause);
        return false;
    }
    return true;
}

void ensure_desktop_entry(const DesktopContext& context)
{
    if (context.flatpak)
        return;
    ensure_kwin_entry(context);
    if (context.appimage.isEmpty())
        return;
    std::optional<QString> icon = install_icon(context);
    const QString path =
        QDir(context.data).filePath(QStringLiteral("applications/") + QString::fromUtf8(APP_ID) + ".desktop");
    bool failed = false;
    QString cause;
    if (write_if_changed(path, app_desktop_entry(context.appimage, icon.value_or(QString())).toUtf8(), failed,
                         cause)) {
        log().info(QStringLiteral("Desktop-Eintrag angelegt: ") + path);
        rebuild_app_cache();
    }
    if (failed)
        log().warning(QStringLiteral("Desktop-Eintrag nicht angelegt: ") + cause);
}

bool rebuild_app_cache()
{
    const QProcessEnvironment env = clean_subprocess_env();
    for (const char* tool : {"kbuildsycoca6", "kbuildsycoca5"}) {
        const QString program = QString::fromLatin1(tool);
        if (find_program(program, env).isEmpty())
            continue;
        // Only the first one found is tried.
        return start_detached(program, {}, env);
    }
    return false;
}

} // namespace linux_desktop

bool is_wayland()
{
    return qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) ==
               0 ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

Dependencies check_dependencies()
{
    using namespace linux_desktop;
    Dependencies result;
    result.available.push_back("Eigene Aufnahme");
    const QProcessEnvironment env = clean_subprocess_env();
    auto on_path = [&env](const char* command) {
        return !find_program(QString::fromLatin1(command), env).isEmpty();
    };
    const bool flatpak = os::in_flatpak();

    if (!flatpak) {
        for (const ProgramEntry& entry : REQUIRED_COMMANDS()) {
            if (on_path(entry.command))
                result.available.push_back(entry.display_name);
            else
                result.missing.push_back(std::string(entry.display_name) + " (" + entry.package + ")");
        }
    }
    bool clipboard_tool = false;
    for (const ProgramEntry& entry : OPTIONAL_COMMANDS()) {
        if (on_path(entry.command)) {
            result.available.push_back(entry.display_name);
            clipboard_tool = true;
        }
    }
    if (!clipboard_tool && !flatpak)
        result.missing.push_back("Zwischenablage-Tool (xclip oder xsel) - empfohlen");
    return result;
}

} // namespace lumora::platform
