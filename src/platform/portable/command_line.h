#pragma once

#include <string>
#include <vector>

namespace lumora::platform {

// One Windows command line from separate arguments (UTF-8), quoted so that the C runtime's parser (and
// installers that follow it) gets back exactly these arguments.
std::string windows_command_line(const std::vector<std::string>& args);

} // namespace lumora::platform
