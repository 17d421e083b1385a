/*
 * Lets a command-line screenshot hand its capture to the running instance over a local socket.
 * HandoverController listens on the socket, accepts connections from the same user up to
 * MAX_SESSIONS, and answers each request with ready, busy, signed out or other. Each connection is
 * a Session moving from Asking through Reserved, Waiting, Capturing and Uploading to Ended. It
 * must say start soon after "ready", waits out any delay, captures, then uploads on its own thread
 * while lines, log records and the exit code return as messages. Sessions are QObject children of
 * the controller and remove themselves from its list when deleted.
 */
#include "app/shell/handover_controller.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <thread>

#include "app/cli.h"
#include "app/handover.h"
#include "capture/capture.h"
#include "capture/capture_run.h"
#include "core/local_socket.h"
#include "core/logger.h"

namespace lumora {
namespace {

Logger log()
{
    return get_logger("handover");
}

// How long a connected command may take to ask, and to say "start" after the answer "ready".
constexpr int REQUEST_TIMEOUT_MS = 2000;
// How long a line to the command may wait for room in the socket before the command counts as gone.
constexpr int WRITE_TIMEOUT_MS = 2000;
// More commands at once than anyone types: the rest are closed unanswered and capture by themselves.
constexpr size_t MAX_SESSIONS = 16;

// A missing key or a non-string value gives an empty string.
QString text(const QJsonObject& message, const char* key)
{
    return message.value(QLatin1String(key)).toString();
}

} // namespace

// One command line's connection: its request, the answer, and the work done for it.
class HandoverController::Session : public QObject {
public:
    // Asking lasts until the request is answered, Reserved spans "ready" until "start", and
    // Waiting covers the delay and screen clearing. Capturing lasts while capture::start runs,
    // Uploading while the upload thread runs, and after Ended nothing more is sent.
    enum class State { Asking, Reserved, Waiting, Capturing, Uploading, Ended };

    // The timer starts at once, so a connection that never asks is dropped after
    // REQUEST_TIMEOUT_MS.
    Session(HandoverController& owner, int fd) : QObject(&owner), owner_(owner), fd_(fd)
    {
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { readable(); });
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] { timed_out(); });
        timer_.start(REQUEST_TIMEOUT_MS);
    }

    // Deletion, whether through deleteLater or the controller's destructor, cancels a running
    // capture, closes the socket and takes the session off the owner's list.
    ~Session() override
    {
        stop_work();
        os::close_socket(fd_);
        owner_.forget(this);
    }

    // These three states make a second command's request answer busy; a session that is only
    // uploading no longer blocks a new capture.
    bool holds_capture() const
    {
        return state_ == State::Reserved || state_ == State::Waiting || state_ == State::Capturing;
    }

    void send(const QJsonObject& message)
    {
        if (state_ == State::Ended)
            return;
        // A write that fails or times out ends the session, since the command can no longer be
        // reached.
        if (!os::write_all(fd_, handover::encode(message).toStdString(), WRITE_TIMEOUT_MS))
            end();
    }

    // The command's exit code: the last message, then the connection closes.
    void finish(int code)
    {
        // If that send failed, end has already run, and this second call returns at once.
        send(QJsonObject{{QStringLiteral("exit"), code}});
        end();
    }

private:
    void readable()
    {
        char chunk[4096];
        for (;;) {
            bool again = false;
            // A positive count is appended and reading goes on. A non-positive count with again
            // set means nothing more for now; without again, the peer closed or reading failed.
            const long n = os::read_some(fd_, chunk, sizeof chunk, again);
            if (n > 0) {
                buffer_.add(chunk, n);
                continue;
            }
            if (!again) {
                // The command went away (Ctrl-C, a closed terminal): its capture ends as a cancel would.
                if (state_ != State::Ended)
                    log().info(QStringLiteral("Kommandozeile getrennt, ihre Aufnahme endet"));
                end();
                return;
            }
            break;
        }
        // Complete lines are handled one at a time until none is left or a handler ended the
        // session. A single line that fails to decode ends the connection.
        while (state_ != State::Ended) {
            const std::optional<QByteArray> line = buffer_.next();
            if (!line)
                break;
            const std::optional<QJsonObject> message = handover::decode(*line);
            if (!message) {
                end();
                return;
            }
            handle(*message);
        }
        // Checked after the complete lines are consumed, so only the leftover partial data counts
        // toward overfull.
        if (buffer_.overfull())
            end();
    }

    void handle(const QJsonObject& message)
    {
        // The first message is the request, and any answer but ready is sent back before the
        // connection closes. answer only gives ready when the account source yields a record, so
        // the dereference relies on that. The account is copied here, so this session keeps it
        // even if the account changes later.
        if (state_ == State::Asking) {
            const QString answer = owner_.answer(message);
            if (answer != QLatin1String(handover::READY)) {
                log().info(QStringLiteral("Übergabe nicht angenommen: %1").arg(answer));
                send(QJsonObject{{QStringLiteral("answer"), answer}});
                end();
                return;
            }
            request_ = message;
            account_ = *owner_.account_();
            state_ = State::Reserved;
            send(QJsonObject{{QStringLiteral("answer"), answer}});
            // Restarting the timer gives the command REQUEST_TIMEOUT_MS from the answer to send
            // start.
            timer_.start(REQUEST_TIMEOUT_MS);
            return;
        }
        if (state_ == State::Reserved && message.value(QStringLiteral("start")).toBool()) {
            timer_.stop();
            start();
            return;
        }
        // Any other message, or start outside Reserved, ends the connection.
        end(); // nothing else is said on this connection
    }

    // One timer serves three waits: in Asking and Reserved its firing ends the session, while in
    // Waiting it marks the end of the delay.
    void timed_out()
    {
        if (state_ == State::Asking || state_ == State::Reserved) {
            log().info(QStringLiteral("Kommandozeile fragt nicht weiter, Übergabe verworfen"));
            end();
        } else if (state_ == State::Waiting) {
            begin_capture();
        }
    }

    void start()
    {
        const QString mode = text(request_, "mode");
        log().info(QStringLiteral("Aufnahme für die Kommandozeile übernommen (%1)")
                       .arg(capture::mode_word(ScreenshotCLI::mode_of(mode))));
        // For a delay of 3, the waiting line is sent and the timer runs 3000 ms before timed_out
        // begins the capture. A delay of zero, a negative one or none at all captures at once.
        const int delay = request_.value(QStringLiteral("delay")).toInt();
        state_ = State::Waiting;
        if (delay > 0) {
            send(QJsonObject{{QStringLiteral("out"), ScreenshotCLI::waiting_line(delay)}});
            timer_.start(delay * 1000);
            return;
        }
        begin_capture();
    }

    void begin_capture()
    {
        // Ignores a late clear_screen_ callback or timer once the session has moved on.
        if (state_ != State::Waiting)
            return;
        // The screen is cleared only once: the callback re-enters with screen_cleared_ set. The
        // QPointer drops the callback if the session was deleted in the meantime.
        if (owner_.clear_screen_ && !screen_cleared_) {
            screen_cleared_ = true;
            owner_.clear_screen_([self = QPointer<Session>(this)] {
                if (self)
                    self->begin_capture();
            });
            return;
        }
        // While tap lives, log records from making the file go to the command as log messages.
        LogTap tap(forward_log());
        try {
            file_ = ScreenshotCLI::make_capture_file();
        } catch (const std::exception& e) {
            log().error(QStringLiteral("Screenshot-Fehler: %1").arg(QString::fromUtf8(e.what())));
            finish(1);
            return;
        }
        state_ = State::Capturing;
        // The outcome returns through the callback; the QPointer keeps a deleted session from
        // being touched.
        run_ = capture::start(ScreenshotCLI::capture_request(text(request_, "mode"), text(request_, "tool")),
                              nullptr, [self = QPointer<Session>(this)](const capture::Outcome& outcome) {
                                  if (self)
                                      self->captured(outcome);
                              });
    }

    void captured(const capture::Outcome& outcome)
    {
        // run_ is cleared first, so stop_work never cancels a run that has already finished. An
        // outcome arriving after the session left Capturing is ignored.
        run_.clear();
        if (state_ != State::Capturing)
            return;
        LogTap tap(forward_log());
        if (outcome.failed()) {
            log().error(QStringLiteral("Screenshot-Fehler: %1").arg(outcome.error));
            ScreenshotCLI::remove_capture_file(file_);
            finish(1);
            return;
        }
        // A missing or null image means the capture was cancelled: the command gets the cancelled
        // line and exit code 1, and the file is removed.
        if (!outcome.image || outcome.image->isNull()) {
            send(QJsonObject{{QStringLiteral("out"), ScreenshotCLI::cancelled_line()}});
            ScreenshotCLI::remove_capture_file(file_);
            finish(1);
            return;
        }
        state_ = State::Uploading;
        upload(*outcome.image);
    }

    // The command line's own upload road on a thread of its own; its lines and log records come back
    // through the event loop, in order.
    void upload(const QImage& image)
    {
        // Forward turns the upload's output into queued sends on the event loop, each dropped if
        // the session is gone. exit is queued after every line and record the upload produced, so
        // finish runs last.
        class Forward : public CommandLines {
        public:
            explicit Forward(QPointer<Session> session) : session_(std::move(session)) {}
            void out(const QString& line) override { post({{QStringLiteral("out"), line}}); }
            void err(const QString& line) override { post({{QStringLiteral("err"), line}}); }
            void log(const std::string& record)
            {
                post({{QStringLiteral("log"), QString::fromStdString(record)}});
            }
            void exit(int code)
            {
                QMetaObject::invokeMethod(
                    qApp,
                    [session = session_, code] {
                        if (session)
                            session->finish(code);
                    },
                    Qt::QueuedConnection);
            }

        private:
            void post(const QJsonObject& message)
            {
                QMetaObject::invokeMethod(
                    qApp,
                    [session = session_, message] {
                        if (session)
                            session->send(message);
                    },
                    Qt::QueuedConnection);
            }
            QPointer<Session> session_;
        };

        const QString mode = capture::mode_word(ScreenshotCLI::mode_of(text(request_, "mode")));
        const bool save = request_.value(QStringLiteral("save")).toBool();
        // The thread holds its own copies of image, file name, mode, account and save flag. The
        // shared Forward lives as long as the thread's lambda.
        std::thread([image, file = file_, mode, account = account_, save,
                     forward = std::make_shared<Forward>(QPointer<Session>(this))] {
            bool ok = false;
            {
                // The tap's scope closes before exit is posted, so no forwarded log record can
                // follow the exit message.
                LogTap tap([forward](const std::string& record) { forward->log(record); });
                run_guarded([&] {
                    ScreenshotCLI cli(forward.get());
                    // ok stays false unless upload_capture returns true inside run_guarded.
                    ok = cli.upload_capture(image, file, mode, account, save);
                });
                // The file is removed whether or not the upload succeeded.
                ScreenshotCLI::remove_capture_file(file);
            }
            forward->exit(ok ? 0 : 1);
        }).detach();
        // The file is the thread's now.
        file_.clear();
    }

    std::function<void(const std::string&)> forward_log()
    {
        return [self = QPointer<Session>(this)](const std::string& record) {
            if (self)
                self->send(QJsonObject{{QStringLiteral("log"), QString::fromStdString(record)}});
        };
    }

    // Ends a capture in progress; the file goes with it. An upload under way goes on: its link is kept in
    // the history, only the command no longer hears of it.
    void stop_work()
    {
        // run_ and file_ are cleared, so a later call from end or the destructor finds no run to
        // cancel.
        timer_.stop();
        if (run_)
            run_->cancel();
        run_.clear();
        ScreenshotCLI::remove_capture_file(file_);
        file_.clear();
    }

    // end only marks the session and schedules its deletion; the destructor closes the socket and
    // unregisters it. Disabling the notifier stops further reads before that happens.
    void end()
    {
        if (state_ == State::Ended)
            return;
        state_ = State::Ended;
        stop_work();
        notifier_->setEnabled(false);
        deleteLater();
    }

    HandoverController& owner_;
    bool screen_cleared_ = false;
    int fd_;
    QSocketNotifier* notifier_ = nullptr;
    handover::LineBuffer buffer_;
    State state_ = State::Asking;
    QTimer timer_;
    QJsonObject request_;
    account::Record account_;
    QString file_;
    QPointer<capture::Run> run_;
};

// window_busy and account may be empty. answer treats an empty busy source as not busy and an
// empty account source as signed out.
HandoverController::HandoverController(BusySource window_busy, AccountSource account, QObject* parent)
    : QObject(parent), window_busy_(std::move(window_busy)), account_(std::move(account))
{
    path_ = os::handover_socket_path();
    // This text is what gets logged when handover_socket_path gives no path.
    std::string error = "kein privater Ordner";
    if (!path_.empty())
        listen_fd_ = os::listen_local(path_, file_id_, error);
    // Without a listening socket the controller has no notifier, accepts nothing, and its
    // destructor skips the socket cleanup.
    if (listen_fd_ < 0) {
        log().warning(QStringLiteral("Keine Übergabe von der Kommandozeile möglich: %1")
                          .arg(QString::fromStdString(error)));
        return;
    }
    notifier_ = new QSocketNotifier(listen_fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &HandoverController::accept_waiting);
    log().info(QStringLiteral("Nimmt Aufnahmen der Kommandozeile an: %1").arg(QString::fromStdString(path_)));
}

// Iterates over a copy, because each deleted session erases itself from sessions_ through forget.
HandoverController::~HandoverController()
{
    // A command whose capture is under way hears that the instance has gone.
    for (Session* session : std::vector<Session*>(sessions_))
        delete session;
    if (listen_fd_ >= 0) {
        os::remove_local(path_, file_id_);
        os::close_socket(listen_fd_);
    }
}

bool HandoverController::capturing() const
{
    return std::any_of(sessions_.begin(), sessions_.end(),
                       [](const Session* session) { return session->holds_capture(); });
}

// Drains every waiting connection in one activation. A connection from another user is logged with
// its uid and dropped, and once MAX_SESSIONS sessions exist, further connections are closed
// unanswered.
void HandoverController::accept_waiting()
{
    for (;;) {
        long refused_uid = -1;
        const int fd = os::accept_local(listen_fd_, refused_uid);
        if (fd == os::NONE_WAITING)
            return;
        if (fd == os::REFUSED) {
            log().warning(
                QStringLiteral("Übergabe eines anderen Benutzers abgewiesen (uid %1)").arg(refused_uid));
            continue;
        }
        if (sessions_.size() >= MAX_SESSIONS) {
            os::close_socket(fd);
            continue;
        }
        // The controller owns the session as its QObject parent, and the session removes itself
        // from the list when deleted.
        sessions_.push_back(new Session(*this, fd));
    }
}

void HandoverController::forget(Session* session)
{
    sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
}

// The checks run in order: a wrong request or protocol gives other, and a different context gives
// other. A capture in progress or a busy window gives busy, and no account gives signed out; only
// then comes ready. For example, a busy window with no account answers busy.
QString HandoverController::answer(const QJsonObject& request) const
{
    if (text(request, "request") != QLatin1String("screenshot") ||
        request.value(QStringLiteral("protocol")).toInt() != handover::PROTOCOL)
        return QString::fromLatin1(handover::OTHER);
    // Another display, desktop, set of folders or version: the command's own capture is the right one.
    if (request.value(QStringLiteral("context")).toObject() != handover::context())
        return QString::fromLatin1(handover::OTHER);
    if (capturing() || (window_busy_ && window_busy_()))
        return QString::fromLatin1(handover::BUSY);
    if (!account_ || !account_())
        return QString::fromLatin1(handover::SIGNED_OUT);
    return QString::fromLatin1(handover::READY);
}

} // namespace lumora
