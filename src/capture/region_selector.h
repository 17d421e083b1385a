#pragma once

#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "capture/capture.h"

namespace lumora {
class Config;
}

namespace lumora::capture {

class ScreenOverlay;
using Overlays = QList<QPointer<ScreenOverlay>>;

// The area capture: one overlay per screen, shown without waiting for the user.
namespace region_selector {

// The selected image in device pixels, none for a cancel, or the failure's text; kept: the status text when
// the picture was copied or saved on the overlay instead (no image then).
using Finished = std::function<void(std::optional<QImage> image, const QString& error, const QString& kept)>;
// Shows the overlays (built here when none are given) and returns them; finished comes once, from the event
// loop, when one of them ends, and also when they are closed or destroyed from outside. Throws CaptureError
// when the screens cannot be read before the overlays are shown.
Overlays start(Overlays overlays, bool annotate, Config* config, const Source& source, bool live,
               Finished finished);
// Ends a selection under way as a cancel.
void cancel(const Overlays& overlays);
// One overlay per screen: live ones, deferred ones under Wayland, else frozen on a snapshot of every screen.
Overlays overlays(bool annotate, Config* config, const Source& source, bool live);
void show_on_screen(ScreenOverlay* overlay);
// Reads the screens behind the transparent overlays once they are on screen (after a moment to settle)
// through the Wayland sources and gives every deferred overlay its still image: for KWin, whose screenshots
// compose the windows on screen, transparent ones included. Closes the overlays and gives failed the text
// when the screens cannot be read.
void freeze_shown(const Overlays& overlays, std::function<void(const QString& error)> failed);
// The same before the overlays are shown: wlroots compositors (sway) draw nothing beneath a full-screen
// window, so grim or the portal would read black behind the overlays.
void freeze_waiting(const Overlays& overlays);

} // namespace region_selector
} // namespace lumora::capture
