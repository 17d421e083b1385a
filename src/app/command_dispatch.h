#pragma once

#include "app/commandline.h"

namespace lumora {

// Runs a command-line command (a command word, or --cli meaning "screenshot") and returns the exit code.
int run_command(const commandline::Arguments& args);

} // namespace lumora
