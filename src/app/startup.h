#pragma once

// The process entry: logging, the command line, and dispatch to a command or the graphical start.
namespace lumora::startup {

// Runs the whole program for the given process arguments and returns the exit code.
int run(int argc, char** argv);

} // namespace lumora::startup
