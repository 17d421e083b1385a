/*
 * Hands out one static table holding the command-line and graphical entry functions.
 */
#include "app/app_entry.h"

#include "app/command_dispatch.h"
#include "app/gui_start.h"

extern "C" __attribute__((visibility("default"))) const lumora::AppEntry* lumora_app_entry()
{
    static const lumora::AppEntry entry{&lumora::run_command, &lumora::run_gui};
    return &entry;
}
