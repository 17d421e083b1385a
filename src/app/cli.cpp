/*
 * Runs the command-line actions: capture and upload, edit and upload, file upload, sign-in,
 * sign-out, status and history. Lines go to a CommandLines sink, which is the console unless the
 * caller passes its own; several methods still write to the console directly. A Qt application is
 * only created, by ensure_application, on the paths that capture or open the editor. A capture
 * goes through a temporary file that RemoveOnSignal removes on termination signals and that is
 * deleted when the method ends. A successful result is recorded in the CLI history, and some
 * failed uploads are kept in an outbox for later.
 */
#include "app/cli.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThread>
#include <system_error>

#include "app/application.h"
#include "app/cli_history.h"
#include "app/console.h"
#include "app/signal_cleanup.h"
#include "app/status.h"
#include "app/theme.h"
#include "app/utils.h"
#include "capture/capture.h"
#include "capture/layer_shell.h"
#include "capture/png_writer.h"
#include "core/constants.h"
#include "core/logger.h"
#include "core/native_names.h"
#include "core/paths.h"
#include "editor/editor_window.h"
#include "editor/picture_import.h"
#include "platform/platform.h"
#include "service/answers.h"
#include "service/uploader.h"

namespace lumora {
namespace {

Logger log()
{
    return get_logger("cli");
}

QString not_signed_in_hint()
{
    return QString::fromUtf8(NOT_SIGNED_IN) + QStringLiteral(" (lumora-desktop login)");
}

// The default sink, which forwards each line to console::out_line or console::err_line.
class ConsoleLines : public CommandLines {
public:
    void out(const QString& line) override { console::out_line(line); }
    void err(const QString& line) override { console::err_line(line); }
};

// A function-local static, so every ScreenshotCLI built without a sink shares one instance,
// created on first use.
CommandLines& console_lines()
{
    static ConsoleLines lines;
    return lines;
}

} // namespace

// With nullptr the shared console sink is used.
ScreenshotCLI::ScreenshotCLI(CommandLines* lines) : lines_(lines ? *lines : console_lines()) {}
ScreenshotCLI::~ScreenshotCLI() = default;

void ScreenshotCLI::ensure_application()
{
    // Returns early when any Qt application already exists, so at most one is created here.
    if (QCoreApplication::instance())
        return;
    platform::configure_qt();
    capture::layer_shell::request();
    // Qt needs argc and argv to stay valid for the whole life of the application, so argv_[0]
    // points into the member program_ rather than into a temporary.
    program_ = QFile::encodeName(paths::executable_path());
    argv_[0] = program_.data();
    app_ = std::make_unique<GuardedApplication>(argc_, argv_);
}

capture::Mode ScreenshotCLI::mode_of(const QString& word)
{
    // An unknown word falls back to Area, so a misspelt mode captures a region.
    return capture::mode_from_word(word).value_or(capture::Mode::Area);
}

std::optional<account::Record> ScreenshotCLI::get_account() const
{
    return account::current();
}

void ScreenshotCLI::notify(const QString& title, const QString& body) const
{
    // A failed desktop notification is only logged and never fails the command.
    if (!platform::notify_system(title.toStdString(), body.toStdString(), NOTIFICATION_TIMEOUT_MS))
        log().warning(QStringLiteral("Keine Desktop-Benachrichtigung möglich."));
}

bool ScreenshotCLI::copy_to_clipboard(const QString& text) const
{
    return ClipboardManager::set_clipboard(text, false);
}

void ScreenshotCLI::copy(const QString& text, std::function<void(bool copied)> done)
{
    // Synchronous: done runs before copy returns, with the clipboard outcome.
    done(copy_to_clipboard(text));
}

void ScreenshotCLI::notify(const QString& title, const QString& body, bool)
{
    // The third argument is ignored, so the same notification is sent either way.
    notify(title, body);
}

bool ScreenshotCLI::upload_capture(const QImage& image, const QString& file, const QString& mode,
                                   const account::Record& account, bool save)
{
    pipeline::CaptureJob job;
    job.image = image;
    job.file = file;
    job.account = account;
    // Direct links and saving locally are both off unless the configuration sets them.
    job.direct = config_.flag(QStringLiteral("direct_link"), false);
    job.name_pattern =
        config_.text(QStringLiteral("filename_pattern"), QString::fromUtf8(DEFAULT_FILENAME_PATTERN));
    // A local copy is made when the caller asks or when save_locally is set; the folder defaults
    // to Pictures in the home folder.
    if (save || config_.flag(QStringLiteral("save_locally"), false)) {
        pipeline::LocalCopy copy;
        copy.folder = config_.text(QStringLiteral("local_save_path"),
                                   QDir(QDir::homePath()).filePath(QStringLiteral("Pictures")));
        // The stored pattern is used exactly as it is, even when blank.
        copy.pattern = job.name_pattern;
        job.local_copy = copy;
    }
    // The callback prints one line per stage: the local-save line for SavingLocally and the
    // upload-start line for any other stage.
    const pipeline::JobResult result = pipeline::run(job, [this](pipeline::Stage stage) {
        lines_.out(stage == pipeline::Stage::SavingLocally ? QStringLiteral("Speichere lokal...")
                                                           : QStringLiteral("Starte Upload..."));
    });
    // A picture not written and other failures are in the log only.
    if (result.outcome == pipeline::JobResult::Outcome::NotWritten ||
        result.outcome == pipeline::JobResult::Outcome::Failed)
        return false;
    // Only the remaining outcomes get here: success prints the link and records it in history,
    // anything else prints the failure and tries the outbox.
    if (result.ok()) {
        cli_history::record(file, result.link(), mode, result.local_copy);
        lines_.out(result.link());
    } else {
        lines_.err(result.failure());
        const QString kept = cli_history::keep_in_outbox(file, mode, job.direct, account, result.local_copy,
                                                         result.upload, result.upload_name);
        // An empty path means nothing was kept, so no extra line is printed.
        if (!kept.isEmpty())
            lines_.err(QStringLiteral("Aufnahme gespeichert, Upload folgt später: %1").arg(kept));
    }
    // Runs for success and for kept failures, but never for NotWritten or Failed, which returned
    // above.
    pipeline::announce(result, *this);
    return result.ok();
}

QString ScreenshotCLI::waiting_line(int delay)
{
    return QStringLiteral("Warte %1 Sekunden...").arg(delay);
}

QString ScreenshotCLI::cancelled_line()
{
    return QStringLiteral("Aufnahme abgebrochen");
}

capture::Request ScreenshotCLI::capture_request(const QString& mode, const QString& tool)
{
    // Without annotation, settings or live selection: the region overlay shows no marking tools and the
    // editor never opens.
    return capture::Request{mode_of(mode), 0, tool};
}

QString ScreenshotCLI::make_capture_file()
{
    // The XXXXXX template gives a unique name, and auto-remove is turned off so the empty file
    // stays and reserves the path for the capture. A failure throws, and take_screenshot_cli
    // catches and logs it.
    QTemporaryFile temp(QDir::tempPath() + QStringLiteral("/lumora-XXXXXX") +
                        QString::fromUtf8(SCREENSHOT_EXTENSION));
    temp.setAutoRemove(false);
    if (!temp.open())
        throw std::runtime_error(
            QStringLiteral("Temporäre Datei nicht anlegbar: %1").arg(temp.errorString()).toStdString());
    return temp.fileName();
}

void ScreenshotCLI::remove_capture_file(const QString& path)
{
    // An empty path (no file made yet) or a file that is already gone is a no-op; a failed removal
    // is only logged.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    QFile temp(path);
    if (!temp.remove())
        log().error(QStringLiteral("Fehler beim Löschen der temporären Datei: %1").arg(temp.errorString()));
}

bool ScreenshotCLI::take_screenshot_cli(const QString& mode, int delay, const QString& tool, bool save)
{
    const std::optional<account::Record> account = get_account();
    // Without an account nothing is waited for or captured, and the hint goes to the sink's error
    // side.
    if (!account) {
        lines_.err(not_signed_in_hint());
        return false;
    }

    QString temp_path;
    std::unique_ptr<RemoveOnSignal> remove_on_signal;
    bool result = false;
    try {
        // The wait blocks the calling thread; a delay of zero or less skips it.
        if (delay > 0) {
            lines_.out(waiting_line(delay));
            QThread::sleep(static_cast<unsigned long>(delay));
        }
        // The file is made before the capture starts, so the signal guard covers it for the whole
        // capture.
        temp_path = make_capture_file();
        // A capture interrupted from the terminal or by a logout leaves no picture behind either.
        remove_on_signal = std::make_unique<RemoveOnSignal>(temp_path);
        ensure_application();
        const std::optional<QImage> image = capture::capture(capture_request(mode, tool));
        // A missing or null image counts as cancelled and returns false without an upload. The
        // history gets mode_word(mode_of(mode)), so an unknown word is recorded as the Area word.
        if (!image || image->isNull())
            lines_.out(cancelled_line());
        else
            result = upload_capture(*image, temp_path, capture::mode_word(mode_of(mode)), *account, save);
    } catch (const std::exception& e) {
        // Any std::exception, including a temporary file that cannot be made, ends as false with
        // only a log entry and nothing on the sink.
        log().error(QStringLiteral("Screenshot-Fehler: %1").arg(QString::fromUtf8(e.what())));
        result = false;
    }
    // The file is removed before the guard is dropped, so it is never left unguarded while it
    // exists.
    remove_capture_file(temp_path);
    remove_on_signal.reset();
    return result;
}

bool ScreenshotCLI::edit_file(const QString& path)
{
    QImage image;
    try {
        // A file that cannot be read returns false before any Qt application is created.
        image = picture_import::read(path);
    } catch (const picture_import::ImportError& e) {
        // A file name may hold terminal controls, like the service's texts.
        console::err_line(answers::clean_text(QString::fromUtf8(e.what())));
        return false;
    }
    ensure_application();
    // The theme is applied only when the existing instance is a full QApplication, not a plain
    // QCoreApplication.
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
        theme::apply(*application);
    const std::optional<EditedImage> edited = ImageEditor::edit_unrendered(image, &config_);
    // No result means the user discarded the edit.
    if (!edited) {
        console::err_line(QStringLiteral("Verworfen, nichts hochgeladen."));
        return false;
    }
    // A non-empty kept text is printed and counts as success without any upload here.
    if (!edited->kept.isEmpty()) {
        console::out_line(edited->kept);
        return true;
    }
    // The marked picture goes up as a file of its own, under the name of the file the user opened.
    QString temp_path;
    {
        // The inner scope closes the QTemporaryFile handle; with auto-remove off, the empty file
        // stays for write_png to fill.
        QTemporaryFile temp(QDir::tempPath() + QStringLiteral("/lumora-XXXXXX") +
                            QString::fromUtf8(SCREENSHOT_EXTENSION));
        temp.setAutoRemove(false);
        if (!temp.open()) {
            console::err_line(QStringLiteral("Temporäre Datei nicht anlegbar: %1").arg(temp.errorString()));
            return false;
        }
        temp_path = temp.fileName();
    }
    RemoveOnSignal remove_on_signal(temp_path);
    QString error;
    // The rendered picture is written and then uploaded with the opened file's path as its shown
    // name, so messages and history show the user's file instead of the temporary name.
    bool ok = png::write_png(edited->render(), temp_path, &error);
    if (!ok)
        console::err_line(QStringLiteral("Bild konnte nicht geschrieben werden: %1").arg(error));
    else
        ok = upload_files({temp_path}, {path});
    // Runs on success and on failure alike, so the temporary copy never outlives the call.
    QFile::remove(temp_path);
    return ok;
}

bool ScreenshotCLI::upload_files(const QStringList& paths, const QStringList& shown_as)
{
    const std::optional<account::Record> account = get_account();
    if (!account) {
        console::err_line(not_signed_in_hint());
        notify(QStringLiteral("Nicht angemeldet"), QString::fromUtf8(NOT_SIGNED_IN));
        return false;
    }

    QStringList links;
    QStringList failures;
    for (int i = 0; i < paths.size(); ++i) {
        const QString& path = paths[i];
        // shown_as may be shorter than paths, and a missing entry falls back to the real path;
        // with an empty shown_as, each path shows as itself.
        const QString origin = shown_as.value(i, path);
        // A file name may hold terminal controls or reversing marks, like the service's texts.
        const QString name = answers::clean_text(native_names::shown(QFileInfo(origin).fileName()));
        // A missing file is counted as a failure, and the loop goes on with the next path.
        if (!native_names::is_file(path)) {
            console::err_line(QStringLiteral("Datei nicht gefunden: %1")
                                  .arg(answers::clean_text(native_names::shown(path))));
            failures << QStringLiteral("Datei nicht gefunden: %1").arg(name);
            continue;
        }
        console::out_line(QStringLiteral("Lade hoch: %1...").arg(name));
        const UploadResult result =
            FileUploader::upload_file(path, account, config_.flag(QStringLiteral("direct_link"), false));
        if (result.ok()) {
            // History keeps the shown file and its absolute path, not the uploaded path.
            cli_history::record(origin, result.link, QString::fromUtf8(history::FILE_SOURCE),
                                QFileInfo(origin).absoluteFilePath());
            console::out_line(result.link);
            links << result.link;
        } else {
            console::err_line(result.message);
            failures << result.message;
        }
    }

    // All links go to the clipboard joined by newlines. For example, three paths with two links
    // gives a body naming two uploaded files plus a line saying one failed.
    if (!links.isEmpty()) {
        const bool copied = copy_to_clipboard(links.join(QLatin1Char('\n')));
        QString body =
            links.size() == 1 ? links.first() : QStringLiteral("%1 Dateien hochgeladen").arg(links.size());
        const int failed = static_cast<int>(paths.size()) - static_cast<int>(links.size());
        if (failed > 0)
            body += QStringLiteral("\n%1 fehlgeschlagen").arg(failed);
        // The title depends on whether the clipboard took the links.
        notify(copied ? QStringLiteral("Link kopiert") : QStringLiteral("Hochgeladen"), body);
    } else if (!failures.isEmpty()) {
        // With no link at all, only the last failure is shown in the notification.
        notify(QStringLiteral("Upload fehlgeschlagen"), failures.last());
    }
    // True only when every path produced a link. An empty list returns true, after the account
    // check, and sends no notification.
    return links.size() == paths.size();
}

bool ScreenshotCLI::login(const QString& server, bool device_code)
{
    // An empty or unknown server text is resolved by account::login_server before either flow
    // runs.
    const ServiceAddress chosen = account::login_server(server);
    try {
        account::TokenResult result;
        if (device_code) {
            // The device flow prints the address and the code to confirm; the browser flow prints
            // the address and returns whether open_url succeeded.
            result = account::device_login(chosen, [](const QString& user_code, const QString& url) {
                console::out_line(QStringLiteral("Öffne %1 und bestätige den Code: %2").arg(url, user_code));
            });
        } else {
            result = account::browser_login(chosen, [](const QString& url) {
                console::out_line(QStringLiteral("Bestätige die Anmeldung im Browser: %1").arg(url));
                return open_url(url);
            });
        }
        // The account is signed in only after either flow has returned a result.
        const account::Record record = account::sign_in(result);
        console::out_line(
            QStringLiteral("Angemeldet als %1 auf %2").arg(record.account, account::host(record)));
        return true;
    } catch (const account::LoginError& e) {
        console::err_line(e.text());
    } catch (const std::system_error& e) {
        console::err_line(QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        console::err_line(QStringLiteral("Anmeldung fehlgeschlagen: %1").arg(QString::fromUtf8(e.what())));
    }
    return false;
}

bool ScreenshotCLI::logout()
{
    // Not being signed in counts as success.
    if (!get_account()) {
        console::out_line(QStringLiteral("Nicht angemeldet."));
        return true;
    }
    if (account::sign_out()) {
        console::out_line(QStringLiteral("Abgemeldet, das Gerät ist auf Vistrel getrennt."));
        return true;
    }
    // When sign_out returns false, the local sign-out line is still printed, but the method
    // returns false.
    console::out_line(QStringLiteral("Auf diesem Rechner abgemeldet."));
    console::err_line(QStringLiteral("Das Gerät konnte auf Vistrel nicht getrennt werden; es bleibt in der "
                                     "Geräteliste des Kontos, bis es dort entfernt wird."));
    return false;
}

bool ScreenshotCLI::status()
{
    // Delegates to print_status.
    return print_status();
}

bool ScreenshotCLI::history(int limit, bool json)
{
    // limit and json are passed straight to cli_history::print, which decides what is printed.
    return cli_history::print(limit, json);
}

} // namespace lumora
