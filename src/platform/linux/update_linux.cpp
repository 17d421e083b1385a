// Process probes and the Windows-only update operations, Linux side.
#include <csignal>
#include <sys/types.h>

#include "platform/platform.h"

namespace lumora::platform {

bool process_exists(std::int64_t pid)
{
    if (pid <= 0)
        return false;
    return kill(static_cast<pid_t>(pid), 0) == 0;
}

bool hold_named_mutex(const std::string&, std::string&)
{
    return true;
}

bool start_installer(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&,
                     std::string& error)
{
    error = "Installer werden nur unter Windows gestartet";
    return false;
}

} // namespace lumora::platform
