// The Windows variant's constants, Qt settings and desktop operations, written with Qt.
#include <QCoreApplication>
#include <QString>

#include "core/os.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "platform/portable/qt_desktop.h"

namespace lumora::platform {

const char* const DEPENDENCY_HELP = "";

bool is_wayland()
{
    return false;
}
const char* const PRINT_KEY_HINT =
    "Windows 11 belegt die Druck-Taste mit dem Snipping Tool. Abschalten unter "
    "Einstellungen > Barrierefreiheit > Tastatur.";

std::vector<std::string> SCREENSHOT_TOOLS_UI()
{
    return {"Auto"};
}

const std::vector<ProgramEntry>& REQUIRED_COMMANDS()
{
    static const std::vector<ProgramEntry> none;
    return none;
}

const std::vector<ProgramEntry>& OPTIONAL_COMMANDS()
{
    return REQUIRED_COMMANDS();
}

void configure_qt()
{
    // Per-screen scaling; without it the region selection is misplaced at 125 % or 150 %.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
}

void ensure_desktop_entry() {}

bool ensure_kwin_entry(const std::string&)
{
    return false;
}

std::string desktop_data_dir()
{
    return {};
}

std::optional<std::string> running_executable()
{
    std::string path = os::executable_path();
    if (path.empty())
        return std::nullopt;
    return path;
}

Dependencies check_dependencies()
{
    return {{}, {"Eigene Aufnahme"}};
}

bool clipboard_fallback(const std::string& text)
{
    return qt::clipboard_set(QString::fromStdString(text));
}

bool clipboard_png(const std::string& png)
{
    return qt::clipboard_set_png(QByteArray(png.data(), int(png.size())));
}

bool notify_system(const std::string& title, const std::string& message, int timeout_ms)
{
    return qt::tray_notify(QString::fromStdString(title), QString::fromStdString(message), timeout_ms);
}

bool open_url_with_openers(const std::string&)
{
    return false;
}

OpenerOutcome open_url_with_openers_checked(const std::string& url, int)
{
    // The shell answers at once whether it could hand the address on.
    return open_url_with_system(url) ? OpenerOutcome::Opened : OpenerOutcome::Failed;
}

} // namespace lumora::platform
