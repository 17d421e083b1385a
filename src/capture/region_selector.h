#pragma once

#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <optional>

#include "capture/capture.h"

namespace lumora {
class Config;
}

namespace lumora::capture {

class ScreenOverlay;
using Overlays = QList<QPointer<ScreenOverlay>>;

// The area capture: one overlay per screen, a nested event loop until one of them finishes.
namespace region_selector {

// The selected image in device pixels, or none for a cancel. Builds the overlays when none are given.
// Throws CaptureError when a deferred freeze cannot read the screens.
std::optional<QImage> select(Overlays overlays = {}, bool annotate = false, Config* config = nullptr,
                             const Source& source = {}, bool live = false);
// One overlay per screen: live ones, deferred ones under Wayland, else frozen on a snapshot of every screen.
Overlays overlays(bool annotate, Config* config, const Source& source, bool live);
void show_on_screen(ScreenOverlay* overlay);
// Waits until the transparent overlays are on screen, then reads the screens behind them through the
// Wayland sources and gives every deferred overlay its still image: for KWin, whose screenshots compose the
// windows on screen, transparent ones included. Closes the overlays and throws CaptureError when the
// screens cannot be read.
void freeze_shown(const Overlays& overlays);
// The same before the overlays are shown: wlroots compositors (sway) draw nothing beneath a full-screen
// window, so grim or the portal would read black behind the overlays.
void freeze_waiting(const Overlays& overlays);

} // namespace region_selector
} // namespace lumora::capture
