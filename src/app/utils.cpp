#include "app/utils.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QUrl>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "capture/capture.h"
#include "core/logger.h"
#include "platform/platform.h"
#include "service/answers.h"

namespace lumora {
namespace {

Logger log()
{
    return get_logger("utils");
}

QStringList to_qt(const std::vector<std::string>& items)
{
    QStringList out;
    for (const std::string& item : items)
        out << QString::fromStdString(item);
    return out;
}

// Copies source to destination through a temporary file beside it, so a failed copy leaves any earlier
// file of that name intact; then the permission bits and the modification time follow the source.
void copy_with_metadata(const QString& source, const QString& destination)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("%1: %2").arg(source, in.errorString()).toStdString());
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        throw std::runtime_error(QStringLiteral("%1: %2").arg(destination, out.errorString()).toStdString());
    char buf[65536];
    for (;;) {
        qint64 n = in.read(buf, sizeof buf);
        if (n < 0)
            throw std::runtime_error(QStringLiteral("%1: %2").arg(source, in.errorString()).toStdString());
        if (n == 0)
            break;
        if (out.write(buf, n) != n)
            throw std::runtime_error(
                QStringLiteral("%1: %2").arg(destination, out.errorString()).toStdString());
    }
    if (!out.commit())
        throw std::runtime_error(QStringLiteral("%1: %2").arg(destination, out.errorString()).toStdString());
    QFile::setPermissions(destination, in.permissions());
    QFile copied(destination);
    if (!copied.open(QIODevice::ReadWrite) ||
        !copied.setFileTime(in.fileTime(QFileDevice::FileModificationTime),
                            QFileDevice::FileModificationTime))
        throw std::runtime_error(
            QStringLiteral("%1: %2").arg(destination, copied.errorString()).toStdString());
}

// Through Qt's clipboard, checked by reading it back; true when the clipboard holds the text.
bool set_via_qt(const QString& text)
{
    try {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(text, QClipboard::Clipboard);
        if (clipboard->supportsSelection())
            clipboard->setText(text, QClipboard::Selection);
        // While this process owns the clipboard, Qt answers from its own copy: no events need to pass.
        const QString retrieved = clipboard->text(QClipboard::Clipboard);
        if (retrieved == text) {
            log().info(QStringLiteral("Clipboard set via QApplication: %1").arg(text));
            return true;
        }
        log().debug(QStringLiteral("QApplication clipboard verification failed (expected '%1', got '%2')")
                        .arg(text, retrieved));
    } catch (const std::exception& e) {
        log().debug(QStringLiteral("QApplication clipboard failed: %1").arg(QString::fromUtf8(e.what())));
    }
    return false;
}

bool qt_clipboard_usable(bool use_qt)
{
    return use_qt && qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Runs the fallback hand-overs one after the other in the order they were asked for, so an older text never
// lands on the clipboard after a newer one. Each runs on a detached thread of its own: a clipboard program
// that hangs until its time-out holds up neither the window nor the end of the program.
class FallbackQueue {
public:
    void run(std::function<void()> work)
    {
        std::uint64_t ticket = 0;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ticket = next_++;
        }
        std::thread([this, ticket, work = std::move(work)] {
            std::unique_lock<std::mutex> lock(mutex_);
            turn_.wait(lock, [&] { return serving_ == ticket; });
            lock.unlock();
            work();
            lock.lock();
            ++serving_;
            turn_.notify_all();
        }).detach();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
};

FallbackQueue& fallback_queue()
{
    // Never destroyed: its threads may still run while the program's statics go.
    static auto* queue = new FallbackQueue;
    return *queue;
}

} // namespace

bool folder_writable(const QString& folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".lumora-probe-XXXXXX")));
    return probe.open();
}

QString ScreenshotFileManager::save_screenshot(const QString& source, const QString& folder,
                                               const QString& pattern, const QString& title)
{
    return save_screenshot(source, folder, pattern, title, QDateTime::currentDateTime());
}

QString ScreenshotFileManager::save_screenshot(const QString& source, const QString& folder,
                                               const QString& pattern, const QString& title,
                                               const QDateTime& now)
{
    if (!QFileInfo(folder).isDir()) {
        QString text = QStringLiteral("Invalid save directory: %1").arg(folder);
        log().warning(text);
        throw InvalidValueError(text.toStdString());
    }
    QString name = format_screenshot_filename(pattern, title, now);
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        name.clear();
    QString destination = QDir(folder).filePath(name);
    try {
        // A name that is empty or names a folder: the copy keeps the source's own name inside it.
        if (name.isEmpty() || QFileInfo(destination).isDir())
            destination = QDir(destination).filePath(QFileInfo(source).fileName());
        copy_with_metadata(source, destination);
    } catch (const std::exception& e) {
        QString text = QString::fromUtf8(e.what());
        log().error(QStringLiteral("Error saving screenshot: %1").arg(text));
        throw InputOutputError(QStringLiteral("Failed to save screenshot: %1").arg(text).toStdString());
    }
    log().info(QStringLiteral("Screenshot saved to: %1").arg(destination));
    return destination;
}

bool ClipboardManager::set_clipboard(const QString& text, bool use_qt)
{
    if (qt_clipboard_usable(use_qt) && set_via_qt(text)) {
        // Also to the clipboard manager, so the text survives the end of this process.
        platform::clipboard_fallback(text.toStdString());
        return true;
    }
    return platform::clipboard_fallback(text.toStdString());
}

void ClipboardManager::set_clipboard_async(const QString& text, bool use_qt, QObject* context,
                                           std::function<void(bool copied)> done)
{
    const bool through_qt = qt_clipboard_usable(use_qt) && set_via_qt(text);
    QPointer<QObject> guard(context);
    fallback_queue().run([text, through_qt, guard, done] {
        const bool copied = platform::clipboard_fallback(text.toStdString());
        if (through_qt)
            return;
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [guard, done, copied] {
                    if (guard)
                        done(copied);
                },
                Qt::QueuedConnection);
    });
    if (through_qt && guard)
        done(true);
}

std::pair<QStringList, QStringList> DependencyChecker::check_dependencies()
{
    platform::Dependencies found = platform::check_dependencies();
    QStringList missing = to_qt(found.missing);
    QStringList available = to_qt(found.available);
    if (platform::is_wayland()) {
        // Right after the program's own capture, before the programs.
        const QStringList sources = capture::offered_sources();
        if (sources.isEmpty())
            missing.prepend(QStringLiteral("Bildschirm lesen unter Wayland (xdg-desktop-portal, spectacle, "
                                           "grim oder gnome-screenshot)"));
        else
            available.insert(std::min<int>(1, available.size()),
                             QStringLiteral("Bildschirm unter Wayland: ") +
                                 sources.join(QStringLiteral(", ")));
    }
    return {missing, available};
}

QString DependencyChecker::warning_details(const QStringList& missing)
{
    QStringList lines;
    for (const QString& entry : missing)
        lines << QStringLiteral("• ") + entry;
    return lines.join(QLatin1Char('\n')) + QString::fromUtf8(platform::DEPENDENCY_HELP);
}

QMessageBox* DependencyChecker::show_dependency_warning(const QStringList& missing, QWidget* parent)
{
    if (missing.isEmpty())
        return nullptr;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Fehlende Programme"),
                                QStringLiteral("Für alle Funktionen fehlen diese Programme:"),
                                QMessageBox::Ok, parent);
    box->setDetailedText(warning_details(missing));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

bool open_url(const QString& url)
{
    // An address from the service or the settings file: a "file:" or any other scheme would have the
    // desktop open a local file or a program.
    const QUrl address(url);
    const QString scheme = address.scheme();
    if (answers::has_control(url) || address.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        log().warning(QStringLiteral("Keine Web-Adresse, nicht geöffnet: %1").arg(answers::clean_text(url)));
        return false;
    }
    if (platform::open_url_with_openers(url.toStdString()))
        return true;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QDesktopServices::openUrl(QUrl(url));
    return platform::open_url_with_system(url.toStdString());
}

} // namespace lumora
