#pragma once

#include <QString>

namespace lumora {

// While an object lives, an interrupt, a termination request or a hang-up (SIGINT, SIGTERM, SIGHUP) first
// removes the named file and then ends the process as the signal would have. One at a time. On Windows it
// does nothing.
class RemoveOnSignal {
public:
    explicit RemoveOnSignal(const QString& path);
    ~RemoveOnSignal();
    RemoveOnSignal(const RemoveOnSignal&) = delete;
    RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;
};

// A reader that goes away (`| head -1`) makes writes fail instead of ending the process with SIGPIPE, so
// the work and the clean-up still run. Nothing on Windows.
void ignore_broken_pipe();

} // namespace lumora
