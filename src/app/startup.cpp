/*
 * Parses the process arguments and decides in order: usage errors, help, argument checks, the
 * status command, hand-over of a screenshot to a running tray instance, and finally the loaded
 * module's command or graphical start.
 */
#include "app/startup.h"
#include "core/os.h"
#include "service/account_record.h"

#include <QStringList>

#include "app/app_entry.h"
#include "app/commandline.h"
#include "app/console.h"
#include "app/handover.h"
#include "app/status.h"
#include "core/logger.h"
#include "core/native_names.h"
#include "platform/platform.h"

namespace lumora::startup {

int run(int argc, char** argv)
{
    setup_logging();
    os::replace_missing_std_streams();

    QStringList args;
    // File names keep bytes that are not UTF-8 (Linux); Windows gives UTF-8.
    for (const std::string& arg : os::arguments(argc, argv))
        args << native_names::decode(QByteArray::fromStdString(arg));

    int code = 1;
    // Every branch inside sets code; when run_guarded reports that the body did not finish, the
    // exit code is 1.
    bool finished = run_guarded([&] {
        commandline::ParseResult parsed = commandline::parse(args);
        if (!parsed.arguments) {
            console::err(commandline::usage_error_text(parsed.error));
            // A command line that cannot be parsed exits with 2, the other usage mistakes below
            // with 1.
            code = 2;
            return;
        }
        const commandline::Arguments& arguments = *parsed.arguments;
        if (arguments.help) {
            console::out(commandline::help_text());
            code = 0;
            return;
        }
        // A command is either the cli flag or any named command.
        const bool is_command = arguments.cli || !arguments.command.isEmpty();
        if (arguments.command == QLatin1String("upload") && arguments.files.isEmpty()) {
            console::out_line(QStringLiteral("Verwendung: upload <datei> [<datei> ...]"));
            code = 1;
            return;
        }
        if (arguments.command == QLatin1String("edit") && arguments.files.size() != 1) {
            console::out_line(QStringLiteral("Verwendung: edit <datei>"));
            code = 1;
            return;
        }
        if (arguments.command == QLatin1String("status")) {
            // Only reads the account file: answered here, without the module's libraries.
            account::remove_stale_files();
            code = print_status() ? 0 : 1;
            return;
        }
        // A running tray instance takes the capture over with its warm overlay; else the module does it.
        if (is_command && (arguments.command.isEmpty() || arguments.command == QLatin1String("screenshot")))
            if (const std::optional<int> handed = handover::run_screenshot(arguments)) {
                code = *handed;
                return;
            }
        // The module is loaded only here, after every check that can be answered without it; the
        // graphical start gets the raw argc and argv as well as the decoded arguments.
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
