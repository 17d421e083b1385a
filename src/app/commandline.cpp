/*
 * Parses the program's arguments by hand against one option table, which also drives the help
 * text. parse walks the arguments once. Words without a leading dash, and every word after "--",
 * are collected as free words. Options are looked up in the table, get their value from "=value"
 * or from the next argument, and are applied to an Arguments by apply, which validates mode, delay
 * and limit. At the end the first free word must be a known command and the rest become files.
 * Errors come back as text for usage_error_text; nothing is printed here.
 */
#include "app/commandline.h"

#include <QRegularExpression>

#include "core/constants.h"

namespace lumora::commandline {

QStringList commands()
{
    return {QStringLiteral("screenshot"), QStringLiteral("upload"), QStringLiteral("login"),
            QStringLiteral("logout"),     QStringLiteral("status"), QStringLiteral("history"),
            QStringLiteral("diagnose"),   QStringLiteral("edit")};
}

QStringList modes()
{
    return {QStringLiteral("area"), QStringLiteral("fullscreen"), QStringLiteral("window")};
}

namespace {

enum class Kind { Switch, Value };

// names holds every spelling of one option. apply identifies the option by its last spelling, so
// "-h" and "--help" reach the same branch.
struct Option {
    QStringList names;
    Kind kind;
    QString metavar;
    QString help;
};

// In the order the help lists them.
const QList<Option>& options()
{
    // Built once on the first call; its order is the order of the option rows in the help text.
    static const QList<Option> table = {
        {{QStringLiteral("--cli")}, Kind::Switch, {}, QStringLiteral("wie \"screenshot\" (veraltet)")},
        {{QStringLiteral("--mode")},
         Kind::Value,
         QStringLiteral("{area,fullscreen,window}"),
         QStringLiteral("Screenshot-Modus")},
        {{QStringLiteral("--delay")},
         Kind::Value,
         QStringLiteral("DELAY"),
         QStringLiteral("Verzögerung in Sekunden")},
        {{QStringLiteral("--tool")}, Kind::Value, QStringLiteral("TOOL"), QStringLiteral("Screenshot-Tool")},
        {{QStringLiteral("--save")}, Kind::Switch, {}, QStringLiteral("Lokal speichern")},
        {{QStringLiteral("--server")},
         Kind::Value,
         QStringLiteral("SERVER"),
         QStringLiteral("Vistrel-Adresse für login")},
        {{QStringLiteral("--device-code")},
         Kind::Switch,
         {},
         QStringLiteral("login mit Code auf einem anderen Gerät")},
        {{QStringLiteral("--json")}, Kind::Switch, {}, QStringLiteral("history als JSON-Zeilen")},
        {{QStringLiteral("--limit")},
         Kind::Value,
         QStringLiteral("N"),
         QStringLiteral("Anzahl der Einträge für history (Standard 20)")},
        {{QStringLiteral("-h"), QStringLiteral("--help")},
         Kind::Switch,
         {},
         QStringLiteral("Hilfe anzeigen")},
    };
    return table;
}

// Exact-name linear search over the table; it returns null for unknown names, which parse skips.
const Option* find_option(const QString& name)
{
    for (const Option& option : options())
        if (option.names.contains(name))
            return &option;
    return nullptr;
}

// Wraps each word in single quotes and joins them with comma and space, so {"a","b"} gives 'a',
// 'b'.
QString quoted_list(const QStringList& words)
{
    QStringList quoted;
    for (const QString& word : words)
        quoted << QLatin1Char('\'') + word + QLatin1Char('\'');
    return quoted.join(QStringLiteral(", "));
}

// Applies one option; returns an error text or an empty string.
QString apply(Arguments& out, const Option& option, const QString& value)
{
    // Switches ignore value, which parse leaves empty for them.
    const QString& name = option.names.last();
    if (name == QLatin1String("--cli"))
        out.cli = true;
    else if (name == QLatin1String("--save"))
        out.save = true;
    else if (name == QLatin1String("--device-code"))
        out.device_code = true;
    else if (name == QLatin1String("--help"))
        out.help = true;
    else if (name == QLatin1String("--json"))
        out.json = true;
    else if (name == QLatin1String("--mode")) {
        if (!modes().contains(value))
            return QStringLiteral("Argument --mode: ungültige Auswahl: '%1' (möglich: %2)")
                .arg(value, quoted_list(modes()));
        out.mode = value;
    } else if (name == QLatin1String("--delay")) {
        // The pattern allows only an optional sign and surrounding whitespace, so "3s" and "1.5"
        // are rejected. toInt then clears ok on overflow, so "99999999999" is an error. "-2"
        // passes and is stored as it is.
        static const QRegularExpression whole(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
        bool ok = whole.match(value).hasMatch();
        int seconds = ok ? value.trimmed().toInt(&ok) : 0;
        if (!ok)
            return QStringLiteral("Argument --delay: keine ganze Zahl: '%1'").arg(value);
        out.delay = seconds;
    } else if (name == QLatin1String("--limit")) {
        // Zero and negative counts are rejected: "0" and "-5" are errors, " 7 " gives 7.
        bool ok = false;
        const int count = value.trimmed().toInt(&ok);
        if (!ok || count < 1)
            return QStringLiteral("Argument --limit: keine positive ganze Zahl: '%1'").arg(value);
        out.limit = count;
    } else if (name == QLatin1String("--tool"))
        out.tool = value;
    else if (name == QLatin1String("--server"))
        out.server = value;
    return {};
}

} // namespace

ParseResult parse(const QStringList& args)
{
    Arguments out;
    QStringList free_words;
    bool options_ended = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // A lone "-" counts as a word, not an option.
        if (options_ended || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            free_words << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            options_ended = true;
            continue;
        }
        QString name = arg;
        std::optional<QString> inline_value;
        int eq = arg.indexOf(QLatin1Char('='));
        // Only long options may use "=value": "--mode=window" splits into "--mode" and "window",
        // while "-h=x" stays one unknown name and is skipped.
        if (arg.startsWith(QLatin1String("--")) && eq > 0) {
            name = arg.left(eq);
            inline_value = arg.mid(eq + 1);
        }
        const Option* option = find_option(name);
        if (!option)
            continue; // unknown options are ignored
        QString value;
        // A value option takes the next argument unless that argument looks like a long option. So
        // "--delay -3" takes "-3" and "--delay --save" is an error. A bare "--" is only two
        // characters long, so "--delay --" takes "--" as its value.
        if (option->kind == Kind::Value) {
            if (inline_value) {
                value = *inline_value;
            } else if (i + 1 < args.size() &&
                       !(args[i + 1].startsWith(QLatin1String("--")) && args[i + 1].size() > 2)) {
                value = args[++i];
            } else {
                return {std::nullopt, QStringLiteral("Argument %1: erwartet einen Wert").arg(name)};
            }
        } else if (inline_value) {
            return {std::nullopt, QStringLiteral("Argument %1: erwartet keinen Wert").arg(name)};
        }
        QString error = apply(out, *option, value);
        if (!error.isEmpty())
            return {std::nullopt, error};
    }
    // Without free words command stays empty, which run_command treats as a screenshot.
    if (!free_words.isEmpty()) {
        // Only the first free word is checked; all the others become files as they are.
        if (!commands().contains(free_words.first()))
            return {std::nullopt, QStringLiteral("Argument command: ungültige Auswahl: '%1' (möglich: %2)")
                                      .arg(free_words.first(), quoted_list(commands()))};
        out.command = free_words.takeFirst();
        out.files = free_words;
    }
    return {out, {}};
}

QString usage_line()
{
    QString line = QStringLiteral("Verwendung: lumora-desktop [-h] [--cli] [--mode {area,fullscreen,window}] "
                                  "[--delay DELAY] [--tool TOOL] [--save] [--server SERVER] [--device-code] "
                                  "[--json] [--limit N] [{%1}] [files ...]")
                       .arg(commands().join(QLatin1Char(',')));
    return line;
}

namespace {
QString help_row(const QString& left, const QString& help)
{
    // The left part, with its two-space indent, is padded to 24 columns. A left part of 23
    // characters or more gets a line of its own, and its help starts on the next line at column
    // 24. So "  --mode {area,fullscreen,window}" wraps, while "  --delay DELAY" stays on one row.
    constexpr int column = 24;
    QString row = QStringLiteral("  ") + left;
    if (row.size() >= column - 1)
        return row + QLatin1Char('\n') + QString(column, QLatin1Char(' ')) + help + QLatin1Char('\n');
    return row.leftJustified(column, QLatin1Char(' ')) + help + QLatin1Char('\n');
}
} // namespace

QString help_text()
{
    // The help begins with the same usage line that usage_error_text prints.
    QString text =
        usage_line() + QStringLiteral("\n\n") + QString::fromUtf8(APP_NAME) + QStringLiteral("\n\n");
    text += QStringLiteral("Argumente:\n");
    text += help_row(QStringLiteral("{%1}").arg(commands().join(QLatin1Char(','))), QStringLiteral("Befehl"));
    text += help_row(QStringLiteral("files"), QStringLiteral("Dateien zum Hochladen (für upload)"));
    text += QStringLiteral("\nOptionen:\n");
    for (const Option& option : options()) {
        QString left = option.names.join(QStringLiteral(", "));
        if (option.kind == Kind::Value)
            left += QLatin1Char(' ') + option.metavar;
        text += help_row(left, option.help);
    }
    text +=
        QStringLiteral("\nBeispiele:\n"
                       "  lumora-desktop login                # Bei Vistrel anmelden (Browser)\n"
                       "  lumora-desktop login --device-code  # Mit Code auf einem anderen Gerät\n"
                       "  lumora-desktop status               # Angemeldetes Konto anzeigen\n"
                       "  lumora-desktop screenshot --mode fullscreen --delay 3\n"
                       "  lumora-desktop upload bild.png      # Bild hochladen\n"
                       "  lumora-desktop edit bild.png        # Bild markieren, dann hochladen\n"
                       "  lumora-desktop logout               # Abmelden und Gerät trennen\n"
                       "  lumora-desktop diagnose             # Prüfen, was Aufnahme und Tastenkürzel hier "
                       "nutzen\n");
    return text;
}

QString usage_error_text(const QString& error)
{
    return usage_line() + QStringLiteral("\nlumora-desktop: Fehler: ") + error + QLatin1Char('\n');
}

} // namespace lumora::commandline
