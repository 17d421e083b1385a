#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <optional>

#include "update/update.h"

namespace lumora {

namespace update {
// The result of a check: a newer release, or nothing.
using OptionalRelease = std::optional<Release>;
} // namespace update

// One update step off the user-interface thread: without a release a check of the channel, with one its
// download. It reports only through its signals.
class UpdateWorker : public QThread {
    Q_OBJECT
public:
    explicit UpdateWorker(const update::OptionalRelease& release = std::nullopt,
                          const QString& channel = update::default_channel(), QObject* parent = nullptr);

    // Set by the user-interface thread to stop a running download before its next block.
    std::atomic<bool> cancelled{false};
    // Keys a manifest must be signed with; set before start().
    QStringList keys = update::PUBLIC_KEYS();

Q_SIGNALS:
    void found(const lumora::update::OptionalRelease& release);
    void progress(qint64 done, qint64 total);
    void downloaded(const QString& path);
    void failed(const QString& message);

protected:
    void run() override;

private:
    update::OptionalRelease release_;
    QString channel_;
};

} // namespace lumora

Q_DECLARE_METATYPE(lumora::update::OptionalRelease)
