#include "platform/portable/qt_desktop.h"

#include <QClipboard>
#include <QEventLoop>
#include <QIcon>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "shell/logger.h"
#include "shell/paths.h"

namespace lumora::platform::qt {
namespace {

Logger log()
{
    return get_logger("platform");
}

QString what(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

QApplication* qt_app()
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return existing;
    if (QCoreApplication::instance())
        return nullptr; // a non-GUI application object exists; a second one cannot be made
    configure_qt();
    // QApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static std::string title = APP_TITLE;
    static char* argv[] = {title.data(), nullptr};
    static std::unique_ptr<QApplication> app = std::make_unique<QApplication>(argc, argv);
    return app.get();
}

bool clipboard_set(const QString& text)
{
    try {
        if (!qt_app())
            throw std::runtime_error("keine Qt-Anwendung");
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(text);
        QCoreApplication::processEvents();
        return clipboard->text() == text;
    } catch (const std::exception& e) {
        log().error(QStringLiteral("Zwischenablage fehlgeschlagen: ") + what(e));
        return false;
    }
}

bool tray_notify(const QString& title, const QString& message, int timeout_ms, int hold_max_ms)
{
    try {
        if (!qt_app())
            throw std::runtime_error("keine Qt-Anwendung");
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            return false;
        QSystemTrayIcon icon(QIcon(paths::icon_path()));
        icon.show();
        icon.showMessage(title, message, QSystemTrayIcon::Information, timeout_ms);
        QEventLoop loop;
        // Precise: a coarse timer may fire up to 5 % early and take the icon away before its time.
        QTimer::singleShot(std::min(timeout_ms, hold_max_ms), Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        icon.hide();
        return true;
    } catch (const std::exception& e) {
        log().error(QStringLiteral("Benachrichtigung fehlgeschlagen: ") + what(e));
        return false;
    }
}

ProcessResult run_process(const QString& program, const QStringList& args, int timeout_ms,
                          const QProcessEnvironment& env, const QByteArray& input)
{
    ProcessResult result;
    QProcess process;
    process.setProcessEnvironment(env);
    // QProcess would search this process's own search path, not env's.
    const QString found = find_program(program, env);
    process.start(found.isEmpty() ? program : found, args);
    if (!process.waitForStarted(timeout_ms < 0 ? 30000 : std::max(timeout_ms, 1))) {
        result.error = QStringLiteral("%1: %2").arg(program, process.errorString());
        process.kill();
        process.waitForFinished(1000);
        return result;
    }
    result.started = true;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeout_ms < 0 ? -1 : timeout_ms)) {
        process.kill();
        process.waitForFinished(5000);
        result.timed_out = true;
        result.error = QStringLiteral("%1: Zeitlimit von %2 ms überschritten").arg(program).arg(timeout_ms);
    } else if (process.exitStatus() == QProcess::CrashExit) {
        result.error = QStringLiteral("%1: abgestürzt").arg(program);
    } else {
        result.exit_code = process.exitCode();
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

bool start_detached(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                    QString* error, qint64* pid)
{
    QProcess process;
    const QString found = find_program(program, env);
    process.setProgram(found.isEmpty() ? program : found);
    process.setArguments(args);
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 started = 0;
    if (!process.startDetached(&started)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(program, process.errorString());
        return false;
    }
    if (pid)
        *pid = started;
    return true;
}

} // namespace lumora::platform::qt
