// The parts of the KWin source that are the same on every system: the permission entry. Decoding KWin's
// answer is in tool_answers.cpp.
#include "capture/kwin_screenshot.h"

#include "platform/platform.h"

namespace lumora::kwin_screenshot {

QString desktop_entry(const QString& executable, const QString& icon)
{
    return QString::fromStdString(platform::kwin_desktop_entry(executable.toStdString(), icon.toStdString()));
}

std::optional<QString> running_executable()
{
    if (std::optional<std::string> path = platform::running_executable())
        return QString::fromStdString(*path);
    return std::nullopt;
}

} // namespace lumora::kwin_screenshot
