#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

#include "service/account.h"
#include "service/outbox.h"

namespace lumora::outbox {

// Records a capture whose link came back in the history and takes it out of the outbox (any thread; the
// thumbnail is made from the PNG). history_path: empty for the data folder's.
void complete(Outbox& box, const Entry& entry, const QString& history_path = {});

// Delivers the outbox in the tray instance: one attempt at a time on a background thread, each waiting
// capture when its back-off has passed, all waiting ones at once at the start and right after any upload
// succeeded (the network is evidently back). A delivered capture goes into the history and leaves the
// outbox. Lives on the user-interface thread; its signals come there.
class Runner : public QObject {
    Q_OBJECT
public:
    using AccountSource = std::function<std::optional<account::Record>()>;

    // account: the signed-in account at the moment of each attempt (none: signed out).
    explicit Runner(AccountSource account, QString outbox_folder = {}, QString history_path = {},
                    QObject* parent = nullptr);
    ~Runner() override;

    // At the program's start: attempts cut off by the last process's end are due again, links that came
    // back before it ended are recorded, and every waiting capture is tried.
    void start();
    // Tries every waiting capture now (after a successful upload elsewhere).
    void retry_waiting();
    // "Jetzt erneut versuchen": the capture is tried now, whatever state it was in.
    void retry(const QString& id);
    // "Verwerfen": the capture leaves the outbox unsent.
    bool discard(const QString& id);
    // After a sign-in: captures that waited for one are tried again. Those made under another account
    // than `account` only when `other_accounts` is set (the user agreed to upload them there).
    void resume_after_sign_in(const QString& account, bool other_accounts);
    // Captures waiting for a sign-in that were made under another account than `account`.
    int waiting_for_other_account(const QString& account);
    // Plans the next try anew (after a capture was added to the outbox elsewhere).
    void schedule();

    std::vector<Entry> entries() { return box_.entries(); }
    int count() { return static_cast<int>(box_.count()); }
    // The next timed try among waiting captures; invalid when none waits for one.
    QDateTime next_try() { return Outbox::next_try(box_.entries()); }
    Outbox& box() { return box_; }

Q_SIGNALS:
    // The outbox changed: a capture came, went, or its state or next try changed.
    void changed();
    // A capture of the outbox was uploaded by a retry; captured: when it was taken.
    void delivered(const QString& id, const QString& link, const QDateTime& captured);

private:
    void attempt_next();
    void finished(Entry entry, const UploadResult& result);

    AccountSource account_;
    Outbox box_;
    QString history_path_;
    QTimer timer_;
    bool busy_ = false;
    bool again_ = false; // a retry of all waiting captures was asked for during an attempt
};

} // namespace lumora::outbox
