// Qt-free: built into both variants; tested on Linux.
#include "platform/portable/command_line.h"

namespace lumora::platform {

namespace {

void append_quoted(std::string& out, const std::string& arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        out += arg;
        return;
    }
    // Backslashes are literal except before a quote, where each one must be doubled.
    out += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
}

} // namespace

std::string windows_command_line(const std::vector<std::string>& args)
{
    std::string out;
    for (const std::string& arg : args) {
        if (!out.empty())
            out += ' ';
        append_quoted(out, arg);
    }
    return out;
}

} // namespace lumora::platform
