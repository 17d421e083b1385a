#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "app/pipeline/capture_job.h"
#include "app/pipeline/link_store.h"
#include "capture/capture.h"
#include "service/account.h"

class QWidget;

namespace lumora {

class Config;
class ImageEditor;

namespace capture {
class Run;
struct Outcome;
} // namespace capture

namespace pipeline {

// What a capture request needs from the user's preferences, read when the request starts (mode, delay,
// source, live) and when the picture is handed to the upload (the rest).
struct CaptureSettings {
    capture::Mode mode = capture::Mode::Area;
    int delay_s = 0;
    QString source = QString::fromLatin1(capture::AUTO);
    bool live = false;
    bool notify = false;
    bool save_locally = false;
    QString folder;
    QString pattern;
    bool direct = false;
};

// The tray instance's capture road: request, delay, capture (the overlay for a region), the editor for the
// whole screen and a window, then the capture job on a background thread and the link. Nothing in it waits
// in a loop of its own; one capture runs at a time, and a request during one (delay, overlay, editor) is
// ignored. Uploads run on beside the next capture. The view only listens to the signals.
class CaptureController : public QObject, private Announcer {
    Q_OBJECT
public:
    enum class State { Idle, Waiting, Capturing, Editing };

    using SettingsSource = std::function<CaptureSettings()>;
    using AccountSource = std::function<std::optional<account::Record>()>;

    // config: the tray instance's settings store, for the overlay's and the editor's tools; the last link is
    // written into its file.
    CaptureController(Config& config, SettingsSource settings, AccountSource account,
                      QObject* parent = nullptr);
    ~CaptureController() override;

    // Whether the window is on the screen now; a shown window is asked to step aside for a capture and to
    // come back after it (hide_view, show_view). None: no window.
    void set_view_shown(std::function<bool()> shown) { view_shown_ = std::move(shown); }

    // A capture request from the main button, the tray or a hotkey.
    void request();
    // "Bild öffnen …": a picture file chosen in a file dialog goes through the editor and on like a
    // full-screen capture (upload, or copy and save in the editor). Ignored while a capture runs; a file that
    // is no picture or too large ends in the status line.
    void open_picture(QWidget* dialog_parent);
    // Ends a capture in progress as the user's cancel would: the delay stops, the overlays close, the editor
    // discards. Uploads under way go on.
    void cancel();
    // The failure handling of the road: logs, tells the view, and notifies while the view is hidden.
    void fail(const QString& message, bool sign_in_revoked = false);

    State state() const { return state_; }
    bool busy() const { return state_ != State::Idle; }

Q_SIGNALS:
    void status(const QString& text, const QString& state);
    // An upload of the road ended; kept: the picture waits in the outbox for the next try.
    void upload_finished(bool ok, bool kept);
    // A new last link, already in the settings file under "last_url".
    void link(const QString& url);
    void busy_changed(bool busy);
    // The service refused the token: the account is to be signed out; message tells the user.
    void sign_in_revoked(const QString& message);
    // A request without an account: the view shows the sign-in.
    void sign_in_needed();
    // A tray message, already filtered by the notification preference and the view's visibility.
    void notification(const QString& title, const QString& body, bool failure);
    // A second after a picture went to the upload: the editor's tool values may have changed.
    void sync_due();
    // The window leaves the screen for the capture, and comes back where it was after it.
    void hide_view();
    void show_view();

private:
    void set_state(State state);
    void begin_capture();
    void captured(const capture::Outcome& outcome, bool annotated);
    void edited(std::optional<EditedImage> picture);
    void edit_picture(const QString& path);
    void hand_on(CaptureJob job);
    void finished(const JobResult& result);
    bool view_shown() const { return view_shown_ && view_shown_(); }
    // Ends the closed editor once the road after it is through and the program has a moment.
    void retire_editor();
    void retire_when_still(QPointer<ImageEditor> editor);
    void release(QPointer<ImageEditor> editor);

    // Announcer: the clipboard through Qt first; notifications as tray messages.
    void copy(const QString& text, std::function<void(bool copied)> done) override;
    void notify(const QString& title, const QString& body, bool failure) override;

    Config& config_;
    SettingsSource settings_;
    AccountSource account_;
    std::function<bool()> view_shown_;
    State state_ = State::Idle;
    bool view_was_visible_ = false;
    CaptureSettings current_;
    QTimer delay_;
    std::shared_ptr<LinkStore> links_;
    QPointer<capture::Run> run_;
    QPointer<ImageEditor> editor_;
    // Closed, its window still to be given back.
    QPointer<ImageEditor> closed_editor_;
    // "Bild öffnen" while it asks for the file.
    QPointer<QWidget> chooser_;
    // The result being announced ended too long after its capture to take the clipboard.
    bool hold_clipboard_ = false;
};

} // namespace pipeline
} // namespace lumora
