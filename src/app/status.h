#pragma once

namespace lumora {

// The "status" command: the signed-in account on standard output; true when one is signed in. It only
// reads the account file, so the start-up answers it without loading the program's main part.
bool print_status();

} // namespace lumora
