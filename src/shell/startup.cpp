/*
 * Runs the program from main: sets up logging and the standard streams, converts the arguments,
 * then inside run_guarded parses them and hands over to the loaded app entry's command or GUI
 * path. Exit codes: 2 for a usage error, 0 for help, 1 for an upload without files, a missing
 * entry or a guarded run that did not finish, else the entry's own.
 */
#include "shell/startup.h"

#include <QStringList>

#include "platform/platform.h"
#include "shell/app_entry.h"
#include "shell/commandline.h"
#include "shell/console.h"
#include "shell/logger.h"
#include "shell/native_names.h"

namespace lumora::startup {

int run(int argc, char** argv)
{
    setup_logging();
    platform::replace_missing_std_streams();

    QStringList args;
    // argv[0] is skipped; run_gui still receives the untouched argc and argv next to this list.
    for (int i = 1; i < argc; ++i)
#ifdef _WIN32
        args << QString::fromLocal8Bit(argv[i]);
#else
        args << native_names::decode(QByteArray(argv[i])); // file names keep bytes that are not UTF-8
#endif

    int code = 1;
    bool finished = run_guarded([&] {
        commandline::ParseResult parsed = commandline::parse(args);
        if (!parsed.arguments) {
            console::err(commandline::usage_error_text(parsed.error));
            code = 2;
            return;
        }
        const commandline::Arguments& arguments = *parsed.arguments;
        if (arguments.help) {
            console::out(commandline::help_text());
            code = 0;
            return;
        }
        const bool is_command = arguments.cli || !arguments.command.isEmpty();
        if (arguments.command == QLatin1String("upload") && arguments.files.isEmpty()) {
            console::out_line(QStringLiteral("Verwendung: upload <datei> [<datei> ...]"));
            code = 1;
            return;
        }
        const AppEntry* entry = load_app_entry();
        if (!entry)
            code = 1;
        else if (is_command)
            code = entry->run_command(arguments);
        else
            code = entry->run_gui(argc, argv, args);
    });
    return finished ? code : 1;
}

} // namespace lumora::startup
