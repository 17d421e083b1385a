// Windows has no Wayland: overlays stay ordinary windows.
#include "capture/layer_shell.h"

namespace lumora::capture::layer_shell {

void request() {}

bool active()
{
    return false;
}

bool place_overlay(QWindow*, QScreen*)
{
    return false;
}

} // namespace lumora::capture::layer_shell
