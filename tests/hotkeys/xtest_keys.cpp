// XTEST input of single key events, for cases xdotool cannot express exactly (a modifier held before a
// listener starts: xdotool's own modifier handling may release it).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace lumora::test {

// Declared in hotkeys_support.h, which is not included: Xlib's macros break Qt's headers.
bool fake_key(const char* keysym, bool down);

bool fake_key(const char* keysym, bool down)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const KeySym symbol = XStringToKeysym(keysym);
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    const bool sent = code != 0 && XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

} // namespace lumora::test
