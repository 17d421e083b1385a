#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The program's command line: a command word and files, and the options of the table below.
namespace lumora::commandline {

struct Arguments {
    QString command; // empty, or one of COMMANDS
    QStringList files;
    bool cli = false;
    QString mode = QStringLiteral("area");
    int delay = 0;
    QString tool = QStringLiteral("Auto");
    bool save = false;
    QString server; // empty: the service's default address
    bool device_code = false;
    bool help = false;
    bool json = false; // "history": JSON lines
    int limit = 20;    // "history": how many entries
};

struct ParseResult {
    std::optional<Arguments> arguments; // absent on a malformed command line
    QString error;                      // the parser's error message then
};

QStringList commands();
QStringList modes();

// Options may stand anywhere; options the table does not know are ignored.
ParseResult parse(const QStringList& args);

QString usage_line();
// The full help text, ending with the examples.
QString help_text();
// What a malformed command line prints on standard error: the usage line and the error.
QString usage_error_text(const QString& error);

} // namespace lumora::commandline
