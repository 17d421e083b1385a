#include "app/pipeline/capture_controller.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QThreadPool>
#include <QWidget>
#include <thread>

#include "app/utils.h"
#include "capture/capture_run.h"
#include "core/config.h"
#include "core/constants.h"
#include "core/logger.h"
#include "core/os.h"
#include "core/settings_schema.h"
#include "editor/editor_window.h"
#include "editor/picture_import.h"

namespace lumora::pipeline {
namespace {

Logger log()
{
    return get_logger("window");
}

const char* state_name(CaptureController::State state)
{
    switch (state) {
    case CaptureController::State::Idle: return "idle";
    case CaptureController::State::Waiting: return "Wartezeit";
    case CaptureController::State::Capturing: return "Auswahl";
    case CaptureController::State::Editing: return "Editor";
    }
    return "";
}

} // namespace

CaptureController::CaptureController(Config& config, SettingsSource settings, AccountSource account,
                                     QObject* parent)
    : QObject(parent), config_(config), settings_(std::move(settings)), account_(std::move(account)),
      links_(std::make_shared<LinkStore>(config.store().fileName(), config.store().format()))
{
    delay_.setSingleShot(true);
    connect(&delay_, &QTimer::timeout, this, &CaptureController::begin_capture);
}

CaptureController::~CaptureController()
{
    if (run_)
        run_->cancel();
    if (editor_)
        editor_->deleteLater();
    if (closed_editor_)
        closed_editor_->deleteLater();
}

void CaptureController::set_state(State state)
{
    const bool was_busy = busy();
    state_ = state;
    if (busy() != was_busy)
        Q_EMIT busy_changed(busy());
}

void CaptureController::request()
{
    if (busy()) {
        log().info(QStringLiteral("Aufnahme läuft schon (%1), Anfrage übergangen")
                       .arg(QString::fromLatin1(state_name(state_))));
        return;
    }
    if (!account_()) {
        Q_EMIT sign_in_needed();
        return;
    }
    current_ = settings_();
    Q_EMIT status(QStringLiteral("Aufnahme …"), {});
    view_was_visible_ = view_shown();
    if (view_was_visible_)
        Q_EMIT hide_view();
    const bool region = current_.mode == capture::Mode::Area;
    int delay_ms = current_.delay_s * 1000;
    // The window needs a moment to leave the screen, except under a live selection that shows it anyway.
    if (view_was_visible_ && !(region && current_.live))
        delay_ms += 250;
    set_state(State::Waiting);
    delay_.start(delay_ms);
}

void CaptureController::open_picture(QWidget* dialog_parent)
{
    if (busy())
        return;
    if (!account_()) {
        Q_EMIT sign_in_needed();
        return;
    }
    if (chooser_ && chooser_->isVisible()) { // asked again while the dialog is up: it comes forward
        chooser_->raise();
        chooser_->activateWindow();
        return;
    }
    // Answered by its signal, not in a loop of its own: a capture or the end of the program meanwhile
    // finds no waiting caller.
    auto* dialog = new QFileDialog(dialog_parent, QStringLiteral("Bild öffnen"),
                                   settings_schema::default_save_folder(), picture_import::dialog_filter());
    dialog->setObjectName(QStringLiteral("openPictureDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, &CaptureController::edit_picture);
    chooser_ = dialog;
    dialog->open();
}

void CaptureController::edit_picture(const QString& path)
{
    chooser_.clear();
    if (path.isEmpty() || busy())
        return;
    QImage image;
    try {
        image = picture_import::read(path);
    } catch (const picture_import::ImportError& e) {
        Q_EMIT status(QString::fromUtf8(e.what()), QStringLiteral("error"));
        return;
    }
    set_state(State::Editing);
    editor_ = ImageEditor::open(
        image, &config_, [self = QPointer<CaptureController>(this)](std::optional<EditedImage> picture) {
            if (self)
                self->edited(std::move(picture));
        });
}

void CaptureController::begin_capture()
{
    set_state(State::Capturing);
    capture::Request request;
    request.mode = current_.mode;
    request.annotate = request.mode == capture::Mode::Area;
    request.source = current_.source;
    request.live = current_.live;
    const bool annotated = request.annotate;
    run_ = capture::start(
        request, &config_,
        [self = QPointer<CaptureController>(this), annotated](const capture::Outcome& outcome) {
            if (self)
                self->captured(outcome, annotated);
        });
}

void CaptureController::captured(const capture::Outcome& outcome, bool annotated)
{
    run_.clear();
    if (outcome.failed()) {
        const QString text = QStringLiteral("Aufnahme fehlgeschlagen: %1").arg(outcome.error);
        log().error(text);
        fail(text);
    }
    if (view_was_visible_)
        Q_EMIT show_view();
    if (!outcome.kept.isEmpty()) { // copied or saved on the overlay: no upload
        Q_EMIT status(outcome.kept, QStringLiteral("ok"));
        set_state(State::Idle);
        return;
    }
    if (!outcome.image || outcome.image->isNull()) {
        log().info(QStringLiteral("Aufnahme abgebrochen"));
        Q_EMIT status(QStringLiteral("Aufnahme abgebrochen."), {});
        set_state(State::Idle);
        return;
    }
    if (annotated) {
        CaptureJob job;
        job.image = *outcome.image;
        job.write_failure = QStringLiteral("Screenshot konnte nicht gespeichert werden");
        set_state(State::Idle);
        hand_on(std::move(job));
        return;
    }
    set_state(State::Editing);
    editor_ =
        ImageEditor::open(*outcome.image, &config_,
                          [self = QPointer<CaptureController>(this)](std::optional<EditedImage> picture) {
                              if (self)
                                  self->edited(std::move(picture));
                          });
}

void CaptureController::edited(std::optional<EditedImage> picture)
{
    if (closed_editor_) // the last capture's upload is still under way
        retire_editor();
    closed_editor_ = editor_;
    editor_.clear();
    set_state(State::Idle);
    if (picture && !picture->kept.isEmpty()) { // copied or saved in the editor: no upload
        Q_EMIT status(picture->kept, QStringLiteral("ok"));
        retire_editor();
        return;
    }
    if (!picture || picture->base.isNull()) {
        Q_EMIT status(QStringLiteral("Aufnahme verworfen."), {});
        retire_editor();
        return;
    }
    CaptureJob job;
    job.edited = std::move(picture);
    job.write_failure = QStringLiteral("Bearbeitete Aufnahme konnte nicht gespeichert werden");
    hand_on(std::move(job));
}

void CaptureController::hand_on(CaptureJob job)
{
    QTimer::singleShot(1000, this, &CaptureController::sync_due);
    Q_EMIT status(QStringLiteral("Lade hoch …"), {});
    const CaptureSettings settings = settings_();
    job.account = account_();
    job.direct = settings.direct;
    job.keep_in_outbox = true;
    job.mode = capture::mode_word(current_.mode);
    // Counted from here, not from the grab: time spent in the editor is the user's own.
    job.captured = QDateTime::currentDateTimeUtc();
    job.name_pattern = settings.pattern.trimmed().isEmpty() ? QString::fromUtf8(DEFAULT_FILENAME_PATTERN)
                                                            : settings.pattern.trimmed();
    if (settings.save_locally) {
        LocalCopy copy;
        copy.folder = settings.folder;
        copy.pattern = job.name_pattern;
        copy.missing_folder_warning =
            QStringLiteral("Ungültiger lokaler Speicherpfad: %1. Überspringe lokales Speichern.");
        copy.create_folder =
            QDir::cleanPath(copy.folder) == QDir::cleanPath(settings_schema::default_save_folder());
        job.local_copy = copy;
    }
    // The result comes back through the application object, so a controller gone meanwhile is never touched.
    std::thread([job = std::move(job), links = links_, self = QPointer<CaptureController>(this)] {
        os::lower_thread_priority(); // the encoder's threads too: the window keeps its turns meanwhile
        const JobResult result = run(job);
        auto hand_on = [&] {
            QMetaObject::invokeMethod(
                qApp,
                [self, result] {
                    if (self)
                        self->finished(result);
                },
                Qt::QueuedConnection);
        };
        if (result.ok())
            links->keep(result.link(), hand_on);
        else
            hand_on();
    }).detach();
}

void CaptureController::finished(const JobResult& result)
{
    retire_editor();
    if (!result.ok()) {
        fail(result.failure(), result.revoked());
        // After the failure's own status: what waits now is told last.
        Q_EMIT upload_finished(false, !result.outbox_id.isEmpty());
        return;
    }
    Q_EMIT upload_finished(true, false);
    hold_clipboard_ = result.captured.isValid() &&
                      result.captured.secsTo(QDateTime::currentDateTimeUtc()) > CLIPBOARD_WINDOW_S;
    Q_EMIT link(result.link());
    // A copy the user asked for that is missing is told with the link, and the status line turns red.
    const QString note =
        result.local_copy_failure.isEmpty()
            ? QString()
            : QStringLiteral("Lokale Kopie nicht gespeichert: %1").arg(result.local_copy_failure);
    // The clipboard's fallback can take a while: the status follows once the clipboard has answered.
    announce(
        result, *this,
        [self = QPointer<CaptureController>(this), note](bool copied) {
            if (!self)
                return;
            const QString done =
                copied ? QStringLiteral("Hochgeladen, Link kopiert.") : QStringLiteral("Hochgeladen.");
            if (note.isEmpty())
                Q_EMIT self->status(done, QStringLiteral("ok"));
            else
                Q_EMIT self->status(done + QLatin1Char(' ') + note + QLatin1Char('.'),
                                    QStringLiteral("error"));
        },
        note);
}

void CaptureController::fail(const QString& message, bool sign_in_revoked)
{
    log().error(QStringLiteral("Upload fehlgeschlagen: %1").arg(message));
    if (sign_in_revoked) {
        Q_EMIT this->sign_in_revoked(message);
        return;
    }
    Q_EMIT status(message, QStringLiteral("error"));
    notify(QStringLiteral("Upload fehlgeschlagen"), message, true);
}

void CaptureController::cancel()
{
    switch (state_) {
    case State::Idle: return;
    case State::Waiting:
        delay_.stop();
        captured(capture::Outcome{}, false);
        return;
    case State::Capturing:
        // The run ends through the event loop with no image, as a cancel on the overlay would.
        if (run_)
            run_->cancel();
        return;
    case State::Editing:
        if (editor_)
            editor_->done(QDialog::Rejected);
        return;
    }
}

void CaptureController::retire_editor()
{
    retire_when_still(closed_editor_);
    closed_editor_.clear();
}

void CaptureController::retire_when_still(QPointer<ImageEditor> editor)
{
    // Giving a 4K window back takes a round trip to the display server and tens of milliseconds: it waits
    // until the link is out and nothing is in the user's hand (a menu, a dialog, a pressed button).
    constexpr int CLOSED_EDITOR_KEPT_MS = 1000;
    QTimer::singleShot(CLOSED_EDITOR_KEPT_MS, this, [this, editor] {
        if (QApplication::activePopupWidget() || QApplication::activeModalWidget() ||
            QApplication::mouseButtons() != Qt::NoButton)
            retire_when_still(editor);
        else
            release(editor);
    });
}

void CaptureController::release(QPointer<ImageEditor> editor)
{
    ImageEditor::retire(editor);
    // Once its pieces are gone, what the allocator keeps of the capture goes back to the system.
    constexpr int RETIRED_MS = 1000;
    QTimer::singleShot(RETIRED_MS, this,
                       [] { QThreadPool::globalInstance()->start([] { os::release_free_memory(); }); });
}

void CaptureController::copy(const QString& text, std::function<void(bool copied)> done)
{
    if (hold_clipboard_) {
        done(false);
        return;
    }
    ClipboardManager::set_clipboard_async(text, true, this, std::move(done));
}

void CaptureController::notify(const QString& title, const QString& body, bool failure)
{
    if (!settings_().notify)
        return;
    // A failure is in the status line already while the window is shown.
    if (failure && view_shown())
        return;
    Q_EMIT notification(title, body, failure);
}

} // namespace lumora::pipeline
