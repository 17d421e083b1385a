#include "app/console.h"

#include <cstdio>

namespace lumora::console {
namespace {
void write(std::FILE* stream, const QString& text)
{
    QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}
} // namespace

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
