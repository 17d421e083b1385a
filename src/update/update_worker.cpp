/*
 * Runs one update step on its own thread, a channel check when no release was given or else that
 * release's download, and reports only through found, progress, downloaded or failed; the
 * user-interface thread sets keys before start() and may set cancelled during a download.
 */
#include "update/update_worker.h"

#include "core/logger.h"

namespace lumora {

UpdateWorker::UpdateWorker(const update::OptionalRelease& release, const QString& channel, QObject* parent)
    : QThread(parent), release_(release), channel_(channel)
{
    // Queued to the user-interface thread, the signal's argument needs a registered type.
    static const int registered =
        qRegisterMetaType<update::OptionalRelease>("lumora::update::OptionalRelease");
    (void)registered;
}

void UpdateWorker::run()
{
    run_guarded([this] {
        try {
            if (!release_) {
                Q_EMIT found(update::fetch_latest(channel_, {}, keys));
                return;
            }
            // Progress is emitted from this thread, so receivers in the user-interface thread get
            // it queued.
            const QString path = update::download(
                *release_, [this](qint64 done, qint64 total) { Q_EMIT progress(done, total); }, &cancelled);
            Q_EMIT downloaded(path);
        } catch (const update::UpdateError& error) {
            Q_EMIT failed(error.text());
        } catch (const std::exception& error) {
            // Only errors other than UpdateError are logged here; their cause gets a prefix before
            // it is shown.
            const QString cause = QString::fromUtf8(error.what());
            get_logger("update").error(QStringLiteral("Update-Fehler: %1").arg(cause));
            Q_EMIT failed(QStringLiteral("Update fehlgeschlagen: %1").arg(cause));
        }
    });
}

} // namespace lumora
