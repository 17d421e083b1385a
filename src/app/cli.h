#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "app/pipeline/capture_job.h"
#include "capture/capture.h"
#include "core/config.h"
#include "service/account.h"

namespace lumora {

class GuardedApplication;

// Where the screenshot command's lines go: the process's own streams, or the command line whose capture
// the running tray instance does (the hand-over).
class CommandLines {
public:
    virtual ~CommandLines() = default;
    virtual void out(const QString& line) = 0;
    virtual void err(const QString& line) = 0;
};

// The commands of the command line. Each operation prints its lines (failures on standard error),
// puts links on the clipboard, tells the outcome in a desktop notification and returns whether it
// succeeded. Settings are only read, never written, except the editor's tool values by edit_file.
class ScreenshotCLI : private pipeline::Announcer {
public:
    // lines: where the screenshot command's lines go; none: standard output and standard error.
    explicit ScreenshotCLI(CommandLines* lines = nullptr);
    ~ScreenshotCLI() override;

    // The mode a command-line mode word stands for; other words mean "area".
    static capture::Mode mode_of(const QString& word);

    bool take_screenshot_cli(const QString& mode = QStringLiteral("area"), int delay = 0,
                             const QString& tool = QStringLiteral("Auto"), bool save = false);
    // shown_as: per path, the file the user named, shown and recorded in its place (a rendered copy).
    bool upload_files(const QStringList& paths, const QStringList& shown_as = {});
    // Opens the editor on a picture file; confirming uploads the marked picture like upload_files, copying
    // or saving in the editor prints its status and succeeds, "Verwerfen" fails.
    bool edit_file(const QString& path);
    bool login(const QString& server, bool device_code = false);
    bool logout();
    bool status();
    // Prints the newest `limit` entries of the upload history, as text lines or JSON lines.
    bool history(int limit = 20, bool json = false);
    std::optional<account::Record> get_account() const;

    // The screenshot command's steps, for the running instance that does them for a command line: the
    // same texts, files and requests as take_screenshot_cli.
    static QString waiting_line(int delay);
    static QString cancelled_line();
    static capture::Request capture_request(const QString& mode, const QString& tool);
    // The temporary PNG of one capture, made and closed; throws std::runtime_error when it cannot be.
    static QString make_capture_file();
    static void remove_capture_file(const QString& path);
    // Writes the captured picture into file, saves a local copy when asked, uploads it and announces the
    // link.
    // A failed upload keeps the capture in the outbox; a successful one goes into the history.
    bool upload_capture(const QImage& image, const QString& file, const QString& mode,
                        const account::Record& account, bool save);

private:
    // The Qt application of a command run, made the first time a capture needs one; it ends with the
    // command, before the process does.
    void ensure_application();
    void notify(const QString& title, const QString& body) const;
    bool copy_to_clipboard(const QString& text) const;
    // Announcer: the clipboard through the platform's fallbacks, notifications on the desktop.
    void copy(const QString& text, std::function<void(bool copied)> done) override;
    void notify(const QString& title, const QString& body, bool failure) override;

    Config config_;
    CommandLines& lines_;
    // QApplication keeps references to its arguments for its whole life.
    int argc_ = 1;
    QByteArray program_;
    char* argv_[2] = {nullptr, nullptr};
    std::unique_ptr<GuardedApplication> app_;
};

} // namespace lumora
