// Windows has no KWin: the source is never available there.
#include "capture/kwin_screenshot.h"

namespace lumora::kwin_screenshot {

bool available()
{
    return false;
}

QImage capture(const QString&, const QString&, int)
{
    throw KWinError(QStringLiteral("KWin ist unter Windows nicht verfügbar."));
}

} // namespace lumora::kwin_screenshot
