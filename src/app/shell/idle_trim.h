#pragma once

#include <QObject>
#include <QTimer>

namespace lumora {

// What the tray instance gives back once it has been left alone for a moment after some work (the start,
// a capture's road, an update check, a hidden window): Qt's pixmap cache, whose flush timer would otherwise
// wake the idle program every 30 s for as long as it holds anything, and the memory the allocator keeps
// free. Every call of soon() moves the trim on, so a burst of work ends in one trim.
class IdleTrim : public QObject {
    Q_OBJECT
public:
    static constexpr int QUIET_MS = 3000;
    // Threads of Qt's pool (image conversions, the editor's clean-up) end this long after their last task
    // instead of 30 s: the idle program holds no waiting threads that would wake only to end.
    static constexpr int POOL_THREAD_KEPT_MS = 2000;

    // Made before anything uses Qt's pool.
    explicit IdleTrim(QObject* parent = nullptr);

    // Work has just ended: the trim follows QUIET_MS after the last call.
    void soon();
    // The trim itself, at once.
    void trim();
    bool pending() const { return timer_.isActive(); }

Q_SIGNALS:
    // The trim has run (the allocator's part may still be under way on its own thread).
    void trimmed();

private:
    QTimer timer_;
};

} // namespace lumora
