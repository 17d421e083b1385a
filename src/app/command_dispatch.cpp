/*
 * Dispatches a parsed command line to the matching ScreenshotCLI operation and turns its result
 * into the exit code. Every command except diagnose first revokes stray tokens and removes stale
 * account files and stale captures. A command word that matches none of the branches, including an
 * empty one, takes a screenshot.
 */
#include "app/command_dispatch.h"

#include "app/cli.h"
#include "app/console.h"
#include "app/diagnose.h"
#include "app/signal_cleanup.h"
#include "core/paths.h"
#include "service/account.h"

namespace lumora {

int run_command(const commandline::Arguments& args)
{
    ignore_broken_pipe();
    // Only looks: no token is touched, no file cleaned.
    if (args.command == QLatin1String("diagnose"))
        return diagnose::run_command();
    account::revoke_stray_tokens();
    account::remove_stale_files();
    paths::remove_stale_captures();
    ScreenshotCLI cli;
    bool ok = false;
    if (args.command == QLatin1String("status"))
        ok = cli.status();
    else if (args.command == QLatin1String("login"))
        ok = cli.login(args.server, args.device_code);
    else if (args.command == QLatin1String("logout"))
        ok = cli.logout();
    else if (args.command == QLatin1String("upload"))
        ok = cli.upload_files(args.files); // without files the start-up answered with the usage line
    else if (args.command == QLatin1String("edit"))
        ok = cli.edit_file(args.files.value(0));
    else if (args.command == QLatin1String("history"))
        ok = cli.history(args.limit, args.json);
    else
        ok = cli.take_screenshot_cli(args.mode, args.delay, args.tool, args.save);
    // The exit code is 1 whenever a write to standard output failed, even if the command itself
    // succeeded.
    return console::command_exit_code(ok);
}

} // namespace lumora
