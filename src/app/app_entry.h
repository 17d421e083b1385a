#pragma once

#include <QStringList>

#include "app/commandline.h"

// The boundary between the small start-up part of the executable and the rest of the program. On Linux the
// rest is a module loaded only when a path needs it, so --help and usage errors start without loading the
// graphics, network and keyring libraries.
namespace lumora {

struct AppEntry {
    int (*run_command)(const commandline::Arguments& args);
    int (*run_gui)(int argc, char** argv, const QStringList& args);
};

// The entry of the rest of the program; nullptr (after telling the user) when it cannot be loaded.
const AppEntry* load_app_entry();

} // namespace lumora

extern "C" const lumora::AppEntry* lumora_app_entry();
