/*
 * Writes each link to the "last_url" key and runs hand_on under one lock, so writes and hand-offs
 * keep the same order. The store is closed before hand_on runs.
 */
#include "app/pipeline/link_store.h"

#include "core/config.h"

namespace lumora::pipeline {

void LinkStore::keep(const QString& link, const std::function<void()>& hand_on)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    {
        const std::unique_ptr<QSettings> store = settings_for_writer(file_, format_);
        store->setValue(QStringLiteral("last_url"), link);
        store->sync();
    }
    hand_on();
}

} // namespace lumora::pipeline
