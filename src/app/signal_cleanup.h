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

} // namespace lumora
