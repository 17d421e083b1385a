/*
 * Connects an outbox::Runner, which this controller owns, to the shell. Each path that changes the
 * waiting entries (start, an upload's end, sign-out, sign-in, the runner's own changed signal)
 * ends in refresh(). refresh() recounts the entries and emits summary_changed only when the
 * combined status line differs from the one last shown. A delivered retry is stored as last_url
 * and kept for copy_late_link, and it goes to the clipboard only while the capture is recent.
 */
#include "app/shell/outbox_controller.h"

#include "app/pipeline/capture_job.h"
#include "app/utils.h"
#include "core/config.h"
#include "core/logger.h"
#include "service/outbox_runner.h"

namespace lumora {

OutboxController::OutboxController(Config& config, AccountSource account, QString outbox_folder,
                                   QString history_path, QObject* parent)
    : QObject(parent), config_(config),
      runner_(std::make_unique<outbox::Runner>(std::move(account), std::move(outbox_folder),
                                               std::move(history_path)))
{
    // Every change the runner reports is recounted here, so waiting_, next_try_ and error_ follow
    // the runner's entries.
    connect(runner_.get(), &outbox::Runner::changed, this, &OutboxController::refresh);
    // The signal's first argument is dropped; only the link and the capture time are used.
    connect(runner_.get(), &outbox::Runner::delivered, this,
            [this](const QString&, const QString& link, const QDateTime& captured) {
                delivered(link, captured);
            });
}

OutboxController::~OutboxController() = default;

void OutboxController::start()
{
    runner_->start();
    // Refreshed after start, so the summary counts the entries the runner holds from the start on.
    refresh();
}

void OutboxController::upload_ended(bool ok, bool kept)
{
    // Success retries the rest at once; a failure whose capture was kept is scheduled; a failure
    // not kept only refreshes.
    if (ok) {
        // The service answers again: the others need not wait out their back-off.
        runner_->retry_waiting();
    } else if (kept) {
        runner_->schedule();
    }
    refresh();
}

QString OutboxController::summary() const
{
    if (waiting_ == 0)
        return {};
    // For example, 2 waiting with a next try at 14:05:30 local time gives "Upload wartet: 2,
    // nächster Versuch 14:05:30".
    QString text = QStringLiteral("Upload wartet: %1").arg(waiting_);
    if (next_try_.isValid())
        text += QStringLiteral(", nächster Versuch %1")
                    .arg(next_try_.toLocalTime().toString(QStringLiteral("HH:mm:ss")));
    return text;
}

QString OutboxController::status_line() const
{
    // The error is shown only while something waits, and only in front of the summary.
    if (waiting_ == 0 || error_.isEmpty())
        return summary();
    return error_ + QStringLiteral(" – ") + summary();
}

void OutboxController::refresh()
{
    const auto entries = runner_->entries();
    waiting_ = static_cast<int>(entries.size());
    next_try_ = outbox::Outbox::next_try(entries);
    // The last entry's error is taken; with no entries the error is cleared.
    error_ = entries.empty() ? QString() : entries.back().error;
    const QString line = status_line();
    // The comparison covers the error too, so a changed error alone re-emits an unchanged summary
    // and listeners read status_line again.
    if (line == shown_)
        return;
    shown_ = line;
    Q_EMIT summary_changed(summary());
}

void OutboxController::delivered(const QString& link, const QDateTime& captured)
{
    config_.set(QStringLiteral("last_url"), link);
    late_link_ = link;
    Q_EMIT late_link(link);
    refresh();
    const QString title = QStringLiteral("Nachträglich hochgeladen");
    // Long after the capture the user's clipboard holds something else by now: it stays untouched.
    const bool late = !captured.isValid() ||
                      captured.secsTo(QDateTime::currentDateTimeUtc()) > pipeline::CLIPBOARD_WINDOW_S;
    // A capture with no valid time counts as late as well.
    if (late) {
        Q_EMIT status(QStringLiteral("Nachträglich hochgeladen."), QStringLiteral("ok"));
        Q_EMIT notification(title, QStringLiteral("%1 – Link kopieren: auf die Nachricht klicken").arg(link));
        return;
    }
    // The status and the notification wait for the clipboard's answer; without a copy the body
    // tells how to copy the link.
    ClipboardManager::set_clipboard_async(link, true, this, [this, link, title](bool copied) {
        Q_EMIT status(copied ? QStringLiteral("Nachträglich hochgeladen, Link kopiert.")
                             : QStringLiteral("Nachträglich hochgeladen."),
                      QStringLiteral("ok"));
        Q_EMIT notification(
            title, copied ? link : QStringLiteral("%1 – Link kopieren: auf die Nachricht klicken").arg(link));
    });
}

void OutboxController::signed_out()
{
    outbox::Outbox& box = runner_->box();
    for (outbox::Entry& entry : box.entries()) {
        // One under way finds out by its own answer.
        if (entry.state != outbox::State::Waiting || entry.in_flight)
            continue;
        // Moved to SignIn with no next try, so only a later sign-in brings it back; each entry is
        // saved on its own.
        entry.state = outbox::State::SignIn;
        entry.next_try = QDateTime();
        box.save(entry);
    }
    // Scheduled after every entry is saved, so the runner works from the changed states.
    runner_->schedule();
    refresh();
}

int OutboxController::signed_in(const QString& account)
{
    runner_->resume_after_sign_in(account, false);
    refresh();
    // The count is read after the resume.
    return runner_->waiting_for_other_account(account);
}

void OutboxController::upload_here(const QString& account)
{
    runner_->resume_after_sign_in(account, true);
    refresh();
}

void OutboxController::copy_late_link()
{
    // Before any late link there is nothing to copy.
    if (late_link_.isEmpty())
        return;
    ClipboardManager::set_clipboard_async(late_link_, true, this, [this](bool copied) {
        if (copied)
            Q_EMIT status(QStringLiteral("Link kopiert."), QStringLiteral("ok"));
    });
}

} // namespace lumora
