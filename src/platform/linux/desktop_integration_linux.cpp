// Facts and quoting shared by the autostart entry and the service menu.
#include <QDir>

#include "core/paths.h"
#include "platform/linux/desktop_integration.h"

namespace lumora::platform::linux_integration {

Context current_context()
{
    Context context;
    context.home = QDir::homePath();
    context.flatpak_id = qEnvironmentVariable("FLATPAK_ID");
    context.appimage = qEnvironmentVariable("APPIMAGE");
    context.executable = paths::executable_path();
    context.icon = paths::icon_path();
    return context;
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
