/*
 * Checks the command-line parser against a table of argument lists, then checks the help text and
 * the usage-error text. Each row gives the arguments and either the expected command, files, mode
 * and delay or a refusal, and a refusal must carry a non-empty error. A second test sets every
 * switch and value in one call. The help test requires the argument descriptions in a fixed order
 * and an exact closing example block.
 */
#include <gtest/gtest.h>

#include "app/commandline.h"

using lumora::commandline::parse;

namespace {

// One table row; when ok is false only the error is checked, so the remaining fields stay empty or
// zero.
struct ParseCase {
    const char* name;
    QStringList args;
    bool ok;
    QString command;
    QStringList files;
    QString mode;
    int delay;
};

TEST(CommandLine, ParsesTheTable)
{
    // The "nothing" row shows the defaults: mode "area", delay 0, no files. Options may come
    // before or after the command, in both "--x=v" and "--x v" forms, and unknown options are
    // passed over. "b c.png" after --save becomes a file because --save is a switch that takes no
    // value. After -- every word is a file, even one starting with dashes.
    const std::vector<ParseCase> cases = {
        {"nothing", {}, true, "", {}, "area", 0},
        {"command with options after it",
         {"screenshot", "--mode", "window", "--delay", "3"},
         true,
         "screenshot",
         {},
         "window",
         3},
        {"options before the command",
         {"--delay=2", "--mode=fullscreen", "screenshot"},
         true,
         "screenshot",
         {},
         "fullscreen",
         2},
        {"upload with files",
         {"upload", "a.png", "--save", "b c.png"},
         true,
         "upload",
         {"a.png", "b c.png"},
         "area",
         0},
        {"unknown option ignored", {"--frobnicate", "status"}, true, "status", {}, "area", 0},
        {"diagnose is a command", {"diagnose"}, true, "diagnose", {}, "area", 0},
        {"negative delay is a whole number",
         {"screenshot", "--delay", "-3"},
         true,
         "screenshot",
         {},
         "area",
         -3},
        {"free word that is no command", {"bild.png"}, false, "", {}, "", 0},
        {"mode outside its list", {"screenshot", "--mode", "region"}, false, "", {}, "", 0},
        {"delay not a whole number", {"screenshot", "--delay", "1.5"}, false, "", {}, "", 0},
        {"delay without a value", {"screenshot", "--delay"}, false, "", {}, "", 0},
        {"value given to a switch", {"--save=yes", "screenshot"}, false, "", {}, "", 0},
        {"files after --", {"upload", "--", "--odd-name.png"}, true, "upload", {"--odd-name.png"}, "area", 0},
    };
    for (const ParseCase& c : cases) {
        // All rows share one loop, so the trace tags any failure with the row's name.
        SCOPED_TRACE(c.name);
        auto result = parse(c.args);
        // ASSERT returns from the whole test body, so a mismatch here stops all later rows, and
        // the streamed error shows why the parser refused.
        ASSERT_EQ(result.arguments.has_value(), c.ok) << result.error.toStdString();
        if (!c.ok) {
            // A refused parse has no arguments, and continue skips the field checks that would
            // dereference the empty optional.
            EXPECT_FALSE(result.error.isEmpty());
            continue;
        }
        EXPECT_EQ(result.arguments->command, c.command);
        EXPECT_EQ(result.arguments->files, c.files);
        EXPECT_EQ(result.arguments->mode, c.mode);
        EXPECT_EQ(result.arguments->delay, c.delay);
    }
}

TEST(CommandLine, ReadsEverySwitchAndValue)
{
    // A single call sets every switch and value; -h still sets help even though login is given as
    // the command.
    auto result = parse({"login", "--cli", "--tool", "grim", "--save", "--server", "https://x.example",
                         "--device-code", "-h"});
    ASSERT_TRUE(result.arguments);
    const auto& a = *result.arguments;
    EXPECT_TRUE(a.cli);
    EXPECT_EQ(a.tool, "grim");
    EXPECT_TRUE(a.save);
    EXPECT_EQ(a.server, "https://x.example");
    EXPECT_TRUE(a.device_code);
    EXPECT_TRUE(a.help);
    // An empty list parses successfully, as the "nothing" row shows, so the dereference holds; the
    // tool defaults to "Auto".
    EXPECT_EQ(parse({}).arguments->tool, "Auto");
}

TEST(CommandLine, HelpListsArgumentsInOrderAndEndsWithTheExamples)
{
    QString help = lumora::commandline::help_text();
    EXPECT_TRUE(help.contains("\nLumora Desktop\n"));
    QStringList in_order = {"Befehl",
                            "Dateien zum Hochladen (für upload)",
                            "wie \"screenshot\" (veraltet)",
                            "Screenshot-Modus",
                            "Verzögerung in Sekunden",
                            "Screenshot-Tool",
                            "Lokal speichern",
                            "Vistrel-Adresse für login",
                            "login mit Code auf einem anderen Gerät",
                            "Hilfe anzeigen"};
    // at keeps the previous match position, so each text must be found at or after it, which
    // enforces the order. EXPECT_GT(found, 0) rejects -1 when a text is missing.
    int at = 0;
    for (const QString& text : in_order) {
        int found = help.indexOf(text, at);
        EXPECT_GT(found, 0) << text.toStdString();
        at = found;
    }
    // endsWith compares exact characters, so the spacing that aligns the example comments is part
    // of what is checked.
    EXPECT_TRUE(help.endsWith("\n\nBeispiele:\n"
                              "  lumora-desktop login                # Bei Vistrel anmelden (Browser)\n"
                              "  lumora-desktop login --device-code  # Mit Code auf einem anderen Gerät\n"
                              "  lumora-desktop status               # Angemeldetes Konto anzeigen\n"
                              "  lumora-desktop screenshot --mode fullscreen --delay 3\n"
                              "  lumora-desktop upload bild.png      # Bild hochladen\n"
                              "  lumora-desktop edit bild.png        # Bild markieren, dann hochladen\n"
                              "  lumora-desktop logout               # Abmelden und Gerät trennen\n"
                              "  lumora-desktop diagnose             # Prüfen, was Aufnahme und Tastenkürzel "
                              "hier nutzen\n"));
}

TEST(CommandLine, UsageErrorNamesTheUsageAndTheFault)
{
    // "bild.png" is not a command, so the parse fails. The usage-error text must start with the
    // usage line plus a newline and then quote the offending word.
    auto result = parse({"bild.png"});
    QString text = lumora::commandline::usage_error_text(result.error);
    EXPECT_TRUE(text.startsWith(lumora::commandline::usage_line() + "\n"));
    EXPECT_TRUE(text.contains("'bild.png'"));
}

} // namespace
