/*
 * Starts the graphical application and keeps it running until its event loop ends. It logs a start
 * line, waits for a process replaced by an update, and takes the single-instance lock. It then
 * clears leftovers, prepares the platform, builds the Qt application with its identity,
 * translation and theme, checks tools, shows the shell's window and enters the event loop. The
 * lock and the shell are locals of run_gui, so both stay alive through QApplication::exec and go
 * away only when run_gui returns.
 */
#include "app/gui_start.h"
#include "core/os.h"

#include <QDir>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>
#include <QWidget>
#include <exception>

#include "app/application.h"
#include "app/console.h"
#include "app/main_window.h"
#include "app/shell/shell.h"
#include "app/theme.h"
#include "app/utils.h"
#include "app/view/plain_message.h"
#include "capture/layer_shell.h"
#include "core/constants.h"
#include "core/logger.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "service/account.h"
#include "update/update.h"

namespace lumora {
namespace {

Logger log()
{
    return get_logger("startup");
}

// Quotes each item in single quotes, escaping backslashes before quotes so the backslashes added
// for quotes are not doubled again; a\'b becomes 'a\\\'b', and two items give ['x', 'y']. The loop
// takes each item by value, so the caller's list stays unchanged.
QString python_list(const QStringList& items)
{
    QStringList quoted;
    for (QString item : items)
        quoted << QLatin1Char('\'') +
                      item.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
                          .replace(QLatin1Char('\''), QLatin1String("\\'")) +
                      QLatin1Char('\'');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

void install_qt_translation(QApplication& app)
{
    // Parented to the application so an installed translator lives as long as it; when no folder
    // has the file it is deleted here instead.
    auto* translator = new QTranslator(&app);
    const QString name = QStringLiteral("qtbase_de");
    // The system's Qt translations are tried first, then the folder beside the executable; the
    // first that loads wins and ends the search.
    for (const QString& folder :
         {QLibraryInfo::location(QLibraryInfo::TranslationsPath),
          QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"))}) {
        if (translator->load(name, folder)) {
            QCoreApplication::installTranslator(translator);
            return;
        }
    }
    log().warning(QStringLiteral("Qt-Übersetzung %1 nicht gefunden").arg(name));
    delete translator;
}

int run_gui(int argc, char** argv, const QStringList& args)
{
    // A non-empty LUMORA_WAIT_PID marks a start made after an update; it only changes the start
    // log line here.
    const bool after_update = !qEnvironmentVariableIsEmpty("LUMORA_WAIT_PID");
    log().info(start_line(args, paths::executable_path(), after_update));
    // After a self-update the replaced process may still hold the lock.
    update::wait_for_previous();

    // The lock stays held for the whole run, event loop included, and is released when this
    // function returns.
    std::unique_ptr<QLockFile> lock = acquire_instance_lock();
    if (!lock) {
        log().warning(QStringLiteral("Läuft bereits, diese Instanz beendet sich."));
        console::err_line(QStringLiteral("%1 läuft bereits.").arg(QString::fromUtf8(APP_NAME)));
        // A second start is not an error, so it ends with 0 after telling the console.
        return 0;
    }
    update::hold_running_mutex();
    account::revoke_stray_tokens();
    account::remove_stale_files();
    paths::remove_stale_captures();

    os::return_large_blocks_at_once();
    platform::configure_qt();
    capture::layer_shell::request();
    GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(APP_NAME));
    QApplication::setApplicationVersion(QString::fromUtf8(APP_VERSION));
    QApplication::setOrganizationName(QString::fromUtf8(APP_ORGANIZATION));
    QApplication::setOrganizationDomain(organization_domain());
    QGuiApplication::setDesktopFileName(QString::fromUtf8(APP_ID));
    // Closing the main window does not end the process; only an explicit quit ends the event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::ensure_desktop_entry();

    install_qt_translation(app);
    theme::apply(app);
    auto [missing, available] = DependencyChecker::check_dependencies();

    // Declared outside the try so the shell outlives the block and exists during exec.
    std::unique_ptr<Shell> shell;
    try {
        shell = std::make_unique<Shell>();
        shell->window().show();
        log().info(QStringLiteral("%1 %2, Werkzeuge: %3")
                       .arg(QString::fromUtf8(APP_NAME), QString::fromUtf8(APP_VERSION),
                            available.join(QStringLiteral(", "))));
        // Over the window, which works meanwhile.
        DependencyChecker::show_dependency_warning(missing, &shell->window());
    } catch (const std::exception& e) {
        QString text = QString::fromUtf8(e.what());
        log().error(QStringLiteral("Kritischer Fehler beim Start: %1").arg(text));
        // No parent window, since the shell may not exist when construction failed.
        plain_message(nullptr, QMessageBox::Critical, QString::fromUtf8(APP_NAME),
                      QStringLiteral("Das Programm konnte nicht starten:\n\n%1").arg(text));
        return 1;
    }
    return QApplication::exec();
}

// The call arguments are written as a quoted list, or "-" when there are none; after_update prints
// "ja" or "nein".
QString start_line(const QStringList& args, const QString& executable, bool after_update)
{
    return QStringLiteral("Start %1 %2, Aufruf: %3, ausfuehrbar: %4, nach Update: %5")
        .arg(QString::fromUtf8(APP_NAME), QString::fromUtf8(APP_VERSION),
             args.isEmpty() ? QStringLiteral("-") : python_list(args), executable,
             after_update ? QStringLiteral("ja") : QStringLiteral("nein"));
}

QString instance_lock_path()
{
    QString dir = QString::fromStdString(os::instance_lock_dir());
    // An empty lock folder from the system layer falls back to the program's data folder.
    if (dir.isEmpty())
        dir = paths::data_dir();
    return QDir(dir).filePath(QStringLiteral("lumora-desktop.lock"));
}

std::unique_ptr<QLockFile> acquire_instance_lock()
{
    auto lock = std::make_unique<QLockFile>(instance_lock_path());
    lock->setStaleLockTime(0); // the age of a lock never makes it stale; only a dead holder does
    // Waits up to 100 ms for the lock.
    if (lock->tryLock(100))
        return lock;
    // Only a failed lock, not another error, allows removing a stale file, and then one more try
    // of 100 ms follows.
    if (lock->error() == QLockFile::LockFailedError && lock->removeStaleLockFile() && lock->tryLock(100))
        return lock;
    return nullptr;
}

} // namespace lumora
