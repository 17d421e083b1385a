#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "capture/capture.h"
#include "capture/region_selector.h"

namespace lumora::capture {

// What a capture ended with: the image, none when the user cancelled, or the failure's text.
struct Outcome {
    std::optional<QImage> image;
    QString error; // not empty: no image could be obtained
    QString kept;  // not empty: the picture was copied or saved on the overlay; the status text

    bool failed() const { return !error.isEmpty(); }
};

// One capture under way, for callers whose event loop runs on meanwhile (the tray instance): the grabs of
// the whole screen and of the window end within start, a region when the user leaves the overlays. The
// result always arrives through the event loop, never inside start.
class Run : public QObject {
public:
    using Done = std::function<void(const Outcome&)>;
    explicit Run(Done done) : done_(std::move(done)) {}

    // Ends the capture as a cancel: the overlays close. Nothing happens when it has ended already.
    void cancel();
    bool ended() const { return ended_; }

private:
    friend QPointer<Run> start(const Request& request, Config* config, Done done);
    // The capture with the source decided (and the portal's picture read where it serves).
    void begin(const Request& request, Config* config, const Source& source);
    // Window mode through the portal's dialog, the screen under the pointer when that gives nothing.
    void choose_window(Source source);
    // The active window, the screen under the pointer when none can be determined.
    void window(Source source);
    using Grab = std::function<std::optional<QImage>(const Source&)>;
    // Ends with read's picture; where read wants the portal, its picture is asked for through the event
    // loop and read runs again with it.
    void grab(Source source, Grab read);
    // The portal's picture of all screens, through the event loop: then gets the source holding it; a
    // failure ends the run with the portal's text.
    void read_portal(Source source, std::function<void(Source)> then);
    void end(Outcome outcome);

    Done done_;
    Overlays overlays_;
    bool ended_ = false;
};

// Starts a capture; done is called once from the event loop. The run deletes itself after done.
QPointer<Run> start(const Request& request, Config* config, Run::Done done);

} // namespace lumora::capture
