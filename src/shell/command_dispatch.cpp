/*
 * Reports on standard error that the requested command is not available and returns exit code 1;
 * an empty command is named as "screenshot".
 */
#include "shell/command_dispatch.h"

#include "shell/console.h"

namespace lumora {

int run_command(const commandline::Arguments& args)
{
    QString command = args.command.isEmpty() ? QStringLiteral("screenshot") : args.command;
    console::err_line(
        QStringLiteral("Der Befehl „%1“ ist in dieser Version noch nicht verfügbar.").arg(command));
    return 1;
}

} // namespace lumora
