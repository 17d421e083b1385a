/*
 * Runs update checks and downloads, one at a time, on UpdateWorker threads and reports each step
 * as a signal. A check stores a found release in pending_. install hands that release to a
 * downloading worker or, where the program cannot replace itself, opens its file's address. A
 * finished download goes to the installer, after which the program is asked to end. worker_ marks
 * the running worker until its thread finishes.
 */
#include "app/shell/update_controller.h"

#include <QTimer>

#include "app/utils.h"
#include "core/constants.h"
#include "core/logger.h"
#include "update/manifest.h"
#include "update/update.h"

namespace lumora {
namespace {

Logger log()
{
    return get_logger("update");
}

} // namespace

UpdateController::UpdateController(QObject* parent) : QObject(parent), timer_(new QTimer(this))
{
    connect(timer_, &QTimer::timeout, this, [this] { check(); });
}

UpdateController::~UpdateController()
{
    stop();
}

void UpdateController::set_channel(const QString& channel)
{
    channel_ = channel;
}

void UpdateController::set_auto_install(bool on)
{
    auto_install_ = on;
}

QString UpdateController::channel() const
{
    return channel_.isEmpty() ? update::default_channel() : channel_;
}

void UpdateController::start_schedule()
{
    if (update::managed_externally())
        return;
    // The first check runs apart from the timer; if it is still running when the timer fires,
    // check returns at once.
    QTimer::singleShot(FIRST_CHECK_MS, this, [this] { check(); });
    timer_->setInterval(static_cast<int>(update::CHECK_INTERVAL_MS));
    timer_->start();
}

UpdateWorker* UpdateController::new_worker(const update::OptionalRelease& release, const QString& channel)
{
    auto* worker = new UpdateWorker(release, channel, this);
    worker->keys = keys;
    // worker_ is a QPointer; it is set here and cleared in on_finished when this worker's thread
    // ends.
    worker_ = worker;
    connect(worker, &QThread::finished, this, [this, worker] { on_finished(worker); });
    return worker;
}

void UpdateController::check(bool manual)
{
    // While any worker runs, a new check is dropped without a signal, a manual one too.
    if (worker_ || update::managed_externally())
        return;
    UpdateWorker* worker = new_worker(std::nullopt, channel());
    connect(worker, &UpdateWorker::found, this,
            [this, manual](const update::OptionalRelease& release) { on_found(release, manual); });
    connect(worker, &UpdateWorker::failed, this, [this, manual](const QString& message) {
        log().warning(QStringLiteral("Update-Prüfung: %1").arg(message));
        Q_EMIT check_failed(message, manual);
    });
    worker->start();
}

void UpdateController::change_channel(const QString& channel)
{
    channel_ = channel;
    // The old offer is dropped before the new channel is asked, and the check counts as manual so
    // that "nothing newer" is reported.
    pending_.reset();
    Q_EMIT withdrawn();
    check(true);
}

void UpdateController::on_found(const update::OptionalRelease& release, bool manual)
{
    if (!release) {
        if (manual)
            Q_EMIT up_to_date(QStringLiteral("Keine neuere Version im Kanal %1. Du nutzt %2.")
                                  .arg(update::channel_label(channel()), QString::fromUtf8(APP_VERSION)));
        return;
    }
    pending_ = release;
    log().info(QStringLiteral("Update verfügbar: %1").arg(release->version));
    const bool installable = update::can_install();
    // Auto-install applies only to scheduled checks; a manual check always shows the offer.
    if (auto_install_ && installable && !manual) {
        install();
        return;
    }
    Q_EMIT offered(release->version, release->channel == QLatin1String("ptb"), installable, manual);
}

void UpdateController::install()
{
    if (!pending_)
        return;
    if (!update::can_install()) {
        try {
            open_url(update::file_entry(*pending_).url);
        } catch (const std::exception& e) {
            Q_EMIT failed(QString::fromUtf8(e.what()));
        }
        return;
    }
    Q_EMIT download_started();
    // The download asks the release's own channel, not the one chosen now.
    UpdateWorker* worker = new_worker(pending_, pending_->channel);
    connect(worker, &UpdateWorker::progress, this, &UpdateController::progress);
    connect(worker, &UpdateWorker::downloaded, this, &UpdateController::on_downloaded);
    connect(worker, &UpdateWorker::failed, this, &UpdateController::failed);
    worker->start();
}

void UpdateController::on_downloaded(const QString& path)
{
    log().info(QStringLiteral("Update geladen: %1").arg(path));
    Q_EMIT installing();
    try {
        update::install(path);
    } catch (const std::exception& e) {
        Q_EMIT failed(
            QStringLiteral("Update konnte nicht gestartet werden: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    // The end is asked for 300 ms after the installer was started.
    QTimer::singleShot(300, this, &UpdateController::quit_requested);
}

void UpdateController::stop()
{
    timer_->stop();
    UpdateWorker* worker = worker_;
    if (!worker || worker->isFinished())
        return;
    // A download stops before its next block; a check waits for its server at most until its time-out.
    // A thread object must not go while its thread runs, so one that does not end soon is left to the
    // process's exit.
    worker->cancelled = true;
    if (!worker->wait(STOP_WAIT_MS)) {
        log().warning(QStringLiteral("Update-Vorgang läuft beim Beenden noch"));
        // Cut loose: no signal of the worker reaches this object any more, and dropping the parent
        // keeps the running thread object from being deleted with the controller.
        worker->disconnect(this);
        worker->setParent(nullptr);
    }
}

void UpdateController::on_finished(UpdateWorker* worker)
{
    // Only the current worker clears worker_; the thread object is deleted later, once its
    // finished signal has been handled.
    if (worker_ == worker)
        worker_ = nullptr;
    worker->deleteLater();
    Q_EMIT work_ended();
}

} // namespace lumora
