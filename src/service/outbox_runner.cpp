/*
 * Runs the outbox on the user-interface thread. schedule either starts the first due entry or sets
 * a single-shot timer for the earliest next_try. attempt_next hands that entry to a detached
 * thread that uses its own Outbox on the same folder. busy_ keeps one runner to a single attempt
 * at a time; the result comes back through a queued call to finished, which clears busy_ and
 * schedules again, while again_ remembers a retry_waiting request that arrived while busy.
 * complete notes a delivered entry in the history and only then removes its files.
 */
#include "service/outbox_runner.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <limits>
#include <thread>

#include "core/logger.h"
#include "service/history.h"

namespace lumora::outbox {
namespace {

Logger log()
{
    return get_logger("outbox");
}

} // namespace

void complete(Outbox& box, const Entry& entry, const QString& history_path)
{
    // describe_file reads the PNG, so the files can be removed only after this. They are removed
    // even if the history add fails, so the capture is not uploaded a second time.
    history::Record record = history::describe_file(box.png_path(entry.id), entry.link, entry.mode);
    record.time = QDateTime::currentDateTimeUtc();
    record.local_path = entry.local_copy;
    record.outbox_id = entry.id;
    history::History db(history_path);
    if (db.add(record) <= 0)
        log().warning(QStringLiteral("Upload nicht im Verlauf vermerkt: %1").arg(entry.link));
    box.remove(entry.id);
}

Runner::Runner(AccountSource account, QString outbox_folder, QString history_path, QObject* parent)
    : QObject(parent), account_(std::move(account)), box_(std::move(outbox_folder)),
      history_path_(std::move(history_path))
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &Runner::schedule);
}

Runner::~Runner() = default;

void Runner::start()
{
    // First, interrupted attempts are made due. Then captures uploaded before the last process
    // ended are completed. Last, every waiting entry is made due at once.
    box_.recover_interrupted();
    for (const Entry& entry : box_.entries()) {
        if (!entry.link.isEmpty())
            complete(box_, entry, history_path_);
    }
    retry_waiting();
}

void Runner::retry_waiting()
{
    // While an attempt runs, only the wish is kept; finished calls retry_waiting once the attempt
    // ends.
    if (busy_) {
        again_ = true;
        return;
    }
    for (Entry& entry : box_.entries()) {
        // Clearing next_try makes each waiting entry due at once and skips its back-off; its
        // attempts count stays.
        if (entry.state == State::Waiting && entry.next_try.isValid()) {
            entry.next_try = QDateTime();
            box_.save(entry);
        }
    }
    schedule();
}

void Runner::retry(const QString& id)
{
    std::optional<Entry> entry = box_.find(id);
    // An entry in flight is left to its thread; any other entry becomes due, even one in Failed or
    // SignIn.
    if (!entry || entry->in_flight)
        return;
    entry->state = State::Waiting;
    entry->next_try = QDateTime();
    box_.save(*entry);
    Q_EMIT changed();
    schedule();
}

bool Runner::discard(const QString& id)
{
    std::optional<Entry> entry = box_.find(id);
    // Under way: its outcome decides.
    if (!entry || entry->in_flight)
        return false;
    const bool removed = box_.remove(id);
    if (removed)
        log().info(QStringLiteral("Aufnahme aus der Warteschlange verworfen: %1").arg(id));
    Q_EMIT changed();
    schedule();
    return removed;
}

int Runner::waiting_for_other_account(const QString& account)
{
    const auto list = box_.entries();
    return static_cast<int>(std::count_if(list.begin(), list.end(), [&](const Entry& entry) {
        // Counts entries waiting for a sign-in under a different, known account; entries without
        // an account do not count.
        return entry.state == State::SignIn && !entry.account.isEmpty() && entry.account != account;
    }));
}

void Runner::resume_after_sign_in(const QString& account, bool other_accounts)
{
    for (Entry& entry : box_.entries()) {
        if (entry.state != State::SignIn)
            continue;
        // Entries with no account or with this account always resume. Others resume only with
        // other_accounts and are then moved to this account.
        const bool same = entry.account.isEmpty() || entry.account == account;
        if (!same && !other_accounts)
            continue;
        entry.state = State::Waiting;
        entry.next_try = QDateTime();
        entry.account = account;
        box_.save(entry);
    }
    Q_EMIT changed();
    schedule();
}

void Runner::schedule()
{
    if (busy_)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto list = box_.entries();
    const auto due =
        std::find_if(list.begin(), list.end(), [&](const Entry& entry) { return entry.due(now); });
    if (due != list.end()) {
        attempt_next();
        return;
    }
    const QDateTime next = Outbox::next_try(list);
    if (next.isValid()) {
        // The extra 50 ms makes the timer fire after next_try rather than just before it. The
        // clamp keeps the wait within QTimer's int range and turns a time already past into 0.
        const qint64 wait = std::clamp<qint64>(now.msecsTo(next) + 50, 0, std::numeric_limits<int>::max());
        timer_.start(static_cast<int>(wait));
    } else {
        timer_.stop();
    }
    Q_EMIT changed();
}

void Runner::attempt_next()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::optional<Entry> next;
    // The list is read again here, and the first due entry in capture order is taken.
    for (Entry& entry : box_.entries()) {
        if (entry.due(now)) {
            next = std::move(entry);
            break;
        }
    }
    if (!next)
        return;
    busy_ = true;
    timer_.stop();
    // The account is fetched on this thread before the upload thread starts, and the thread gets
    // only copies.
    const std::optional<account::Record> account = account_();
    const QString folder = box_.folder();
    const QString history_path = history_path_;
    QPointer<Runner> self(this);
    // Detached like every upload thread: it ends with the process, whose next start finds the attempt
    // marked in the metadata.
    std::thread([entry = *next, account, folder, history_path, self]() mutable {
        // A separate Outbox on the same folder; the runner's own box_ is never touched from this
        // thread.
        Outbox box(folder);
        const UploadResult result = box.attempt(entry, account);
        if (result.ok()) {
            log().info(QStringLiteral("Nachträglich hochgeladen: %1").arg(result.link));
            complete(box, entry, history_path);
        } else {
            log().warning(
                QStringLiteral("Upload aus der Warteschlange fehlgeschlagen: %1").arg(result.message));
        }
        // Queued to the application object, so finished runs on the thread that owns qApp and
        // busy_ is cleared there.
        QMetaObject::invokeMethod(
            qApp,
            [self, entry, result] {
                // Checked on the user-interface thread, where the runner is deleted.
                if (!self)
                    return;
                self->finished(entry, result);
            },
            Qt::QueuedConnection);
    }).detach();
    Q_EMIT changed();
}

void Runner::finished(Entry entry, const UploadResult& result)
{
    // The runner becomes free before it rereads the folder, so schedule and retry_waiting below
    // can start the next attempt.
    busy_ = false;
    if (result.ok()) {
        Q_EMIT delivered(entry.id, entry.link, entry.time);
        // The service answers again: the others need not wait out their back-off.
        again_ = true;
    }
    if (again_) {
        again_ = false;
        retry_waiting();
        return;
    }
    schedule();
}

} // namespace lumora::outbox
