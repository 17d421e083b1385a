#include "app/shell/idle_trim.h"

#include <QPixmapCache>
#include <QThreadPool>
#include <thread>

#include "core/os.h"

namespace lumora {

IdleTrim::IdleTrim(QObject* parent) : QObject(parent)
{
    timer_.setSingleShot(true);
    timer_.setInterval(QUIET_MS);
    connect(&timer_, &QTimer::timeout, this, &IdleTrim::trim);
    QThreadPool::globalInstance()->setExpiryTimeout(POOL_THREAD_KEPT_MS);
}

void IdleTrim::soon()
{
    timer_.start();
}

void IdleTrim::trim()
{
    timer_.stop();
    // Emptied, the cache stops its timer; the next paint fills it again.
    QPixmapCache::clear();
    // Takes milliseconds; a thread of its own ends with it (a pooled one would linger and wake to expire).
    std::thread([] { os::release_free_memory(); }).detach();
    Q_EMIT trimmed();
}

} // namespace lumora
