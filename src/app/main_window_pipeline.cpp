// The road of one screenshot: request, delay, capture, editor, then the temporary PNG, the local copy and
// the upload off the user-interface thread, and the link or the failure back in the window.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryFile>
#include <QTimer>
#include <exception>
#include <thread>

#include "app/login_page.h"
#include "app/main_window.h"
#include "app/utils.h"
#include "capture/capture.h"
#include "capture/png_writer.h"
#include "core/constants.h"
#include "core/logger.h"
#include "editor/editor_window.h"
#include "service/uploader.h"

namespace lumora {
namespace {

Logger log()
{
    return get_logger("window");
}

// What the upload thread needs, taken on the user-interface thread when the image is handed over.
struct UploadJob {
    QImage image;
    // From the editor, rendered on the upload thread: a 4K picture with marks takes longer than a frame.
    std::optional<EditedImage> edited;
    QString write_failure; // the message when the temporary PNG cannot be written
    std::optional<account::Record> account;
    bool save_locally = false;
    QString folder;
    QString pattern;
    bool direct = false;
    // Where the window's settings live, for the link (below).
    QString settings_file;
    QSettings::Format settings_format = QSettings::NativeFormat;
};

// A new empty file in the temporary folder, closed again; empty when none could be made.
QString new_temporary_file()
{
    QTemporaryFile file(
        QDir::temp().filePath(QStringLiteral("lumora_XXXXXX") + QString::fromLatin1(SCREENSHOT_EXTENSION)));
    file.setAutoRemove(false);
    if (!file.open())
        return {};
    const QString path = file.fileName();
    file.close();
    return path;
}

void remove_file(const QString& path)
{
    QFile file(path);
    if (file.exists() && !file.remove())
        log().warning(QStringLiteral("Temporäre Datei nicht gelöscht: %1: %2").arg(path, file.errorString()));
}

void save_local_copy(const UploadJob& job, const QString& path)
{
    if (job.folder.isEmpty() || !QDir(job.folder).exists()) {
        log().warning(QStringLiteral("Ungültiger lokaler Speicherpfad: %1. Überspringe lokales Speichern.")
                          .arg(job.folder));
        return;
    }
    const QString pattern =
        job.pattern.trimmed().isEmpty() ? QString::fromUtf8(DEFAULT_FILENAME_PATTERN) : job.pattern.trimmed();
    try {
        ScreenshotFileManager::save_screenshot(path, job.folder, pattern, QStringLiteral("Screenshot"));
    } catch (const std::exception& e) {
        log().error(QStringLiteral("Fehler beim lokalen Speichern des Screenshots: %1")
                        .arg(QString::fromUtf8(e.what())));
    }
}

// The link goes into the settings file here, before the window hears of it, so that storing it in the success
// handling finds it there already: the window then does not wait for the disk. The success handling stores it
// anyway, so with several uploads the file ends with the link that finished last.
void write_last_url(const UploadJob& job, const QString& link)
{
    QSettings store(job.settings_file, job.settings_format);
    store.setValue(QStringLiteral("last_url"), link);
    store.sync();
}

// The upload thread's whole work; results go back through the window's signals, queued through the
// application object so that a window gone meanwhile is never touched.
void process_captured_file(const UploadJob& job, QPointer<LumoraWindow> window)
{
    auto deliver = [window](const UploadResult& result) {
        QMetaObject::invokeMethod(
            qApp,
            [window, result] {
                if (!window)
                    return;
                if (result.ok())
                    Q_EMIT window->upload_success_signal(result.link);
                else
                    Q_EMIT window->upload_error_signal(result.message, result.revoked());
            },
            Qt::QueuedConnection);
    };
    // The PNG is encoded here, not on the user-interface thread: a 4K capture takes longer than a frame.
    const QImage image = job.edited ? job.edited->render() : job.image;
    const QString path = new_temporary_file();
    QString cause;
    if (path.isEmpty() || !png::write_png(image, path, &cause)) {
        log().error(QStringLiteral("Temporäre Datei nicht geschrieben: %1").arg(cause));
        if (!path.isEmpty())
            remove_file(path);
        deliver(UploadResult::failure(job.write_failure));
        return;
    }
    try {
        if (job.save_locally)
            save_local_copy(job, path);
        const UploadResult result = FileUploader::upload_file(path, job.account, job.direct);
        if (result.ok()) {
            log().info(QStringLiteral("Upload erfolgreich: %1").arg(result.link));
            write_last_url(job, result.link);
        } else {
            log().error(QStringLiteral("Upload fehlgeschlagen: %1").arg(result.message));
        }
        deliver(result);
    } catch (const std::exception& e) {
        const QString text = QStringLiteral("Screenshot-Fehler: %1").arg(QString::fromUtf8(e.what()));
        log().error(text);
        deliver(UploadResult::failure(text));
    }
    remove_file(path);
}

} // namespace

void LumoraWindow::take_screenshot()
{
    if (!account_) {
        show_window();
        return;
    }
    set_upload_status(QStringLiteral("Aufnahme …"));
    const bool was_visible = isVisible();
    if (was_visible)
        hide();
    const bool region = capture::mode_from_label(current_mode()) == capture::Mode::Area;
    const bool live = prefs_.live;
    int delay_ms = prefs_.delay * 1000;
    // The window needs a moment to leave the screen, except under a live selection that shows it anyway.
    if (was_visible && !(region && live))
        delay_ms += 250;
    QTimer::singleShot(delay_ms, this, [this, was_visible] { capture_screenshot(was_visible); });
}

void LumoraWindow::capture_screenshot(bool was_visible)
{
    capture::Request request;
    request.mode = capture::mode_from_label(current_mode()).value_or(capture::Mode::Area);
    request.annotate = request.mode == capture::Mode::Area;
    request.source = prefs_.source;
    request.live = prefs_.live;

    std::optional<QImage> image;
    try {
        image = capture::capture(request, &config_);
    } catch (const std::exception& e) {
        const QString text = QStringLiteral("Aufnahme fehlgeschlagen: %1").arg(QString::fromUtf8(e.what()));
        log().error(text);
        on_upload_error(text);
        image.reset();
    }
    if (was_visible)
        show_window();
    if (!image || image->isNull()) {
        log().info(QStringLiteral("Aufnahme abgebrochen"));
        set_upload_status(QStringLiteral("Aufnahme abgebrochen."));
        return;
    }
    handle_captured(std::move(*image), request.annotate);
}

void LumoraWindow::handle_captured(QImage image, bool edited)
{
    std::optional<EditedImage> picture;
    if (!edited) {
        picture = ImageEditor::edit_unrendered(image, &config_);
        if (!picture || picture->base.isNull()) {
            set_upload_status(QStringLiteral("Aufnahme verworfen."));
            return;
        }
        image = QImage();
    }
    QTimer::singleShot(1000, this, [this] { sync_prefs(true); });
    set_upload_status(QStringLiteral("Lade hoch …"));

    UploadJob job;
    job.image = std::move(image);
    job.edited = std::move(picture);
    job.write_failure = edited ? QStringLiteral("Screenshot konnte nicht gespeichert werden")
                               : QStringLiteral("Bearbeitete Aufnahme konnte nicht gespeichert werden");
    job.account = account_;
    job.save_locally = prefs_.save_locally;
    job.folder = prefs_.folder;
    job.pattern = prefs_.pattern;
    job.direct = prefs_.direct_link;
    job.settings_file = config_.store().fileName();
    job.settings_format = config_.store().format();
    std::thread(process_captured_file, std::move(job), QPointer<LumoraWindow>(this)).detach();
}

void LumoraWindow::on_upload_success(const QString& link)
{
    prefs_.last_link = link;
    config_.set(QStringLiteral("last_url"), link);
    update_last_url();
    // The clipboard's fallback (a clipboard manager, a clipboard program) can take a while; the window goes
    // on meanwhile, and the status and the tray message follow once the clipboard has answered.
    ClipboardManager::set_clipboard_async(link, true, this, [this, link](bool copied) {
        set_upload_status(copied ? QStringLiteral("Hochgeladen, Link kopiert.")
                                 : QStringLiteral("Hochgeladen."),
                          QStringLiteral("ok"));
        if (prefs_.notify && tray_icon_ && QSystemTrayIcon::supportsMessages())
            tray_icon_->showMessage(copied ? QStringLiteral("Link kopiert") : QStringLiteral("Hochgeladen"),
                                    link, QSystemTrayIcon::Information, NOTIFICATION_TIMEOUT_MS);
    });
}

void LumoraWindow::on_upload_error(const QString& message, bool sign_in_revoked)
{
    log().error(QStringLiteral("Upload fehlgeschlagen: %1").arg(message));
    if (sign_in_revoked) {
        account::sign_out();
        account_.reset();
        show_page();
        login_page_->login_message(message.toHtmlEscaped());
        show_window();
        return;
    }
    set_upload_status(message, QStringLiteral("error"));
    if (prefs_.notify && !isVisible() && tray_icon_ && QSystemTrayIcon::supportsMessages())
        tray_icon_->showMessage(QStringLiteral("Upload fehlgeschlagen"), message, QSystemTrayIcon::Warning,
                                NOTIFICATION_TIMEOUT_MS);
}

} // namespace lumora
