#pragma once

#include <QSettings>
#include <QString>
#include <functional>
#include <mutex>

namespace lumora::pipeline {

// The one writer of the last link ("last_url"). Upload threads store their link here before they hand the
// result to the user-interface thread, one at a time, so the settings file ends with the link the window
// shows last, and the window never waits for the disk.
class LinkStore {
public:
    // The settings file and its format, as the window's store opened them.
    LinkStore(QString file, QSettings::Format format) : file_(std::move(file)), format_(format) {}

    // Writes link, then runs hand_on (which posts the result to the user-interface thread) before another
    // link can be written. Safe on any thread.
    void keep(const QString& link, const std::function<void()>& hand_on);

private:
    const QString file_;
    const QSettings::Format format_;
    std::mutex mutex_;
};

} // namespace lumora::pipeline
