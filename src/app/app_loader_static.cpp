#include "app/app_entry.h"

namespace lumora {

// Builds without the module link the whole program into the executable.
const AppEntry* load_app_entry()
{
    return lumora_app_entry();
}

} // namespace lumora
