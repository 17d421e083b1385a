#pragma once

#include <QString>

// Printing for the command-line face of the program: UTF-8, flushed at once, so lines reach a pipe in order
// and before a long wait.
namespace lumora::console {

void out(const QString& text);
void err(const QString& text);
// The same with a line break appended.
void out_line(const QString& text);
void err_line(const QString& text);

// Whether a write to standard output failed (a pipe whose reader has gone, a full disk).
bool output_failed();

// A command's exit code: 0 when it succeeded, 1 when not, and 1 with a line on standard error when its
// output could not be written.
int command_exit_code(bool ok);

} // namespace lumora::console
