#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "service/account.h"

namespace lumora {

class Config;

namespace outbox {
class Runner;
} // namespace outbox

// The window's captures that wait for their upload: it runs the retries (at the start, by their back-off,
// after each success), tells how many wait and when the next try comes, and hands on a link that a retry
// brought. Knows nothing of the window or the tray; the shell connects its signals to them.
class OutboxController : public QObject {
    Q_OBJECT
public:
    using AccountSource = std::function<std::optional<account::Record>()>;

    // config: where a late link is stored as the last link. outbox_folder, history_path: empty for the data
    // folder's.
    OutboxController(Config& config, AccountSource account, QString outbox_folder = {},
                     QString history_path = {}, QObject* parent = nullptr);
    ~OutboxController() override;

    // Once the program stands: cut-off attempts of the last run and every waiting capture are tried.
    void start();
    // The road's upload ended; kept: its capture waits in the outbox.
    void upload_ended(bool ok, bool kept);
    // Signed out or revoked: every waiting capture waits for the next sign-in instead of its timer.
    void signed_out();
    // Signed in as account: its captures are tried again; returns how many of another account wait, which
    // go to this one only by upload_here after the user agreed.
    int signed_in(const QString& account);
    void upload_here(const QString& account);
    // "Link kopieren" of the late link's message.
    void copy_late_link();

    int waiting() const { return waiting_; }
    // "Upload wartet: {n}" with the next try; empty when nothing waits.
    QString summary() const;
    // For the status line: the newest waiting capture's failure, then the summary.
    QString status_line() const;
    outbox::Runner& runner() const { return *runner_; }

Q_SIGNALS:
    // The summary changed (empty: nothing waits any more).
    void summary_changed(const QString& text);
    // A retry brought a link: already stored as the last link and in the history.
    void late_link(const QString& url);
    // A tray message about a late link.
    void notification(const QString& title, const QString& body);
    // The status line after a late link.
    void status(const QString& text, const QString& state);

private:
    void refresh();
    void delivered(const QString& link, const QDateTime& captured);

    Config& config_;
    std::unique_ptr<outbox::Runner> runner_;
    int waiting_ = 0;
    QDateTime next_try_;
    QString error_;
    QString shown_;
    QString late_link_;
};

} // namespace lumora
