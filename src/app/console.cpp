/*
 * Writes UTF-8 text to standard output or standard error and flushes after every write. A
 * file-wide flag records whether any write to standard output has failed. The flag is never reset,
 * so command_exit_code at the end of a command also reports a failure from an earlier write.
 */
#include "app/console.h"

#include <cstdio>

namespace lumora::console {
namespace {
bool g_out_failed = false;

void write(std::FILE* stream, const QString& text)
{
    QByteArray bytes = text.toUtf8();
    // A short write or a failed flush counts as a failure. Failures on standard error are not
    // recorded.
    const bool written = std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream) ==
                             static_cast<size_t>(bytes.size()) &&
                         std::fflush(stream) == 0;
    if (!written && stream == stdout) {
        g_out_failed = true;
        // Nothing more can reach a closed pipe; what is left in the buffer must not be retried forever.
        std::clearerr(stream);
    }
}
} // namespace

bool output_failed()
{
    return g_out_failed;
}

int command_exit_code(bool ok)
{
    if (output_failed()) {
        err_line(QStringLiteral("Ausgabe nicht möglich: die Standardausgabe ist geschlossen."));
        return 1;
    }
    return ok ? 0 : 1;
}

void out(const QString& text)
{
    write(stdout, text);
}

void err(const QString& text)
{
    write(stderr, text);
}

void out_line(const QString& text)
{
    write(stdout, text + QLatin1Char('\n'));
}

void err_line(const QString& text)
{
    write(stderr, text + QLatin1Char('\n'));
}

} // namespace lumora::console
