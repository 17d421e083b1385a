// Facts and quoting shared by the autostart entry and the service menu.
#include <QDir>

#include "core/paths.h"
#include "platform/linux/desktop_integration.h"

namespace lumora::platform::linux_integration {

namespace {

// A base folder from the environment; the XDG rules ignore one that is not absolute.
QString xdg_folder(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    return QDir::isAbsolutePath(value) ? value : QString();
}

} // namespace

Context current_context()
{
    Context context;
    context.home = QDir::homePath();
    context.config_home = xdg_folder("XDG_CONFIG_HOME");
    context.data_home = xdg_folder("XDG_DATA_HOME");
    context.flatpak_id = qEnvironmentVariable("FLATPAK_ID");
    context.appimage = qEnvironmentVariable("APPIMAGE");
    context.executable = paths::executable_path();
    context.icon = paths::icon_path();
    return context;
}

QString config_home(const Context& context)
{
    return context.config_home.isEmpty() ? QDir(context.home).filePath(QStringLiteral(".config"))
                                         : context.config_home;
}

QString data_home(const Context& context)
{
    return context.data_home.isEmpty() ? QDir(context.home).filePath(QStringLiteral(".local/share"))
                                       : context.data_home;
}

QString exec_argument(const QString& argument, bool quote)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needs_quotes = quote || argument.isEmpty();
    for (QChar c : argument)
        needs_quotes = needs_quotes || reserved.contains(c);
    QString text;
    for (QChar c : argument) {
        // Inside quotes these four are escaped with a backslash.
        if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\'))
            text += '\\';
        text += c;
    }
    if (needs_quotes)
        text = '"' + text + '"';
    // "%" starts a field code, and the value itself is a string whose backslashes are escaped once more.
    text.replace('%', QStringLiteral("%%"));
    text.replace('\\', QStringLiteral("\\\\"));
    return text;
}

} // namespace lumora::platform::linux_integration
