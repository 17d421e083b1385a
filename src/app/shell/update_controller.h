#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "update/update_worker.h"

class QTimer;

namespace lumora {

// The program's updates: the check a few seconds after start and every twelve hours, the manual check, the
// download of an offered release with its progress, and the hand-over to the installer. It shows nothing
// itself; the banner and the message boxes follow its signals.
class UpdateController : public QObject {
    Q_OBJECT
public:
    static constexpr int FIRST_CHECK_MS = 5000;
    // How long the end of the program waits for a running check or download.
    static constexpr unsigned long STOP_WAIT_MS = 3000;

    explicit UpdateController(QObject* parent = nullptr);
    ~UpdateController() override;

    // Keys the manifests must be signed with.
    QStringList keys = update::PUBLIC_KEYS();

    // The channel the checks ask (an empty one asks the default channel).
    void set_channel(const QString& channel);
    // Whether an offer that the program can install itself is installed without asking.
    void set_auto_install(bool on);
    // The first check after FIRST_CHECK_MS, then one every CHECK_INTERVAL_MS; nothing when the program's
    // updates are managed outside it.
    void start_schedule();
    // One check unless one runs; manual: the user asked, so "nothing newer" and failures are told.
    void check(bool manual = false);
    // The channel changed: the offer of the old channel goes, and the new one is checked as if asked.
    void change_channel(const QString& channel);
    // The offered release: downloaded and installed where the program can replace itself, else its file's
    // address opened in the browser.
    void install();
    // Ends a running check or download (the program is ending).
    void stop();

    const update::OptionalRelease& pending_release() const { return pending_; }
    bool running() const { return worker_ != nullptr; }

Q_SIGNALS:
    // A newer release; ptb: of the test channel; installable: the program can replace itself.
    void offered(const QString& version, bool ptb, bool installable, bool manual);
    // After a manual check that found nothing newer, with the text to show.
    void up_to_date(const QString& text);
    void check_failed(const QString& message, bool manual);
    // The offer of a channel no longer chosen is gone.
    void withdrawn();
    void download_started();
    void progress(qint64 done, qint64 total);
    void installing();
    void failed(const QString& message);
    // The installer has taken over: the program ends.
    void quit_requested();
    // A check or download has ended, whatever its outcome.
    void work_ended();

private:
    UpdateWorker* new_worker(const update::OptionalRelease& release, const QString& channel);
    void on_found(const update::OptionalRelease& release, bool manual);
    void on_downloaded(const QString& path);
    void on_finished(UpdateWorker* worker);
    QString channel() const;

    QString channel_;
    bool auto_install_ = false;
    QTimer* timer_ = nullptr;
    QPointer<UpdateWorker> worker_;
    update::OptionalRelease pending_;
};

} // namespace lumora
