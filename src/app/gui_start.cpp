#include "app/gui_start.h"
#include "core/os.h"

#include <QDir>
#include <QMessageBox>
#include <QWidget>
#include <exception>

#include "app/application.h"
#include "app/console.h"
#include "app/utils.h"
#include "core/constants.h"
#include "core/logger.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "update/update.h"

namespace lumora {
namespace {

Logger log()
{
    return get_logger("startup");
}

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

// The main window is not part of this build yet: say so plainly instead of pretending to run.
std::unique_ptr<QWidget> create_main_window()
{
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::Information, QString::fromUtf8(APP_NAME),
        QStringLiteral("Das Hauptfenster ist in dieser Vorabversion noch nicht enthalten.\n\n"
                       "Bildschirmfotos, Hochladen und Anmeldung stehen über die Kommandozeile zur Verfügung "
                       "(lumora-desktop --help)."),
        QMessageBox::Close);
    QObject::connect(box.get(), &QMessageBox::finished, qApp, &QCoreApplication::quit);
    return box;
}

} // namespace

int run_gui(int argc, char** argv, const QStringList& args)
{
    const bool after_update = !qEnvironmentVariableIsEmpty("LUMORA_WAIT_PID");
    log().info(start_line(args, paths::executable_path(), after_update));
    // After a self-update the replaced process may still hold the lock.
    update::wait_for_previous();

    std::unique_ptr<QLockFile> lock = acquire_instance_lock();
    if (!lock) {
        log().warning(QStringLiteral("Läuft bereits, diese Instanz beendet sich."));
        console::err_line(QStringLiteral("%1 läuft bereits.").arg(QString::fromUtf8(APP_NAME)));
        return 0;
    }
    update::hold_running_mutex();

    platform::configure_qt();
    GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(APP_NAME));
    QApplication::setApplicationVersion(QString::fromUtf8(APP_VERSION));
    QApplication::setOrganizationName(QString::fromUtf8(APP_ORGANIZATION));
    QApplication::setOrganizationDomain(organization_domain());
    QGuiApplication::setDesktopFileName(QString::fromUtf8(APP_ID));
    QApplication::setQuitOnLastWindowClosed(false);
    platform::ensure_desktop_entry();

    // The theme is applied here once it exists.
    auto [missing, available] = DependencyChecker::check_dependencies();
    if (!missing.isEmpty())
        DependencyChecker::show_dependency_warning(missing);

    std::unique_ptr<QWidget> window;
    try {
        window = create_main_window();
        window->show();
        log().info(QStringLiteral("%1 %2, Werkzeuge: %3")
                       .arg(QString::fromUtf8(APP_NAME), QString::fromUtf8(APP_VERSION),
                            available.join(QStringLiteral(", "))));
    } catch (const std::exception& e) {
        QString text = QString::fromUtf8(e.what());
        log().error(QStringLiteral("Kritischer Fehler beim Start: %1").arg(text));
        QMessageBox::critical(nullptr, QString::fromUtf8(APP_NAME),
                              QStringLiteral("Das Programm konnte nicht starten:\n\n%1").arg(text));
        return 1;
    }
    return QApplication::exec();
}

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
    if (dir.isEmpty())
        dir = paths::data_dir();
    return QDir(dir).filePath(QStringLiteral("lumora-desktop.lock"));
}

std::unique_ptr<QLockFile> acquire_instance_lock()
{
    auto lock = std::make_unique<QLockFile>(instance_lock_path());
    lock->setStaleLockTime(0); // the age of a lock never makes it stale; only a dead holder does
    if (lock->tryLock(100))
        return lock;
    if (lock->error() == QLockFile::LockFailedError && lock->removeStaleLockFile() && lock->tryLock(100))
        return lock;
    return nullptr;
}

} // namespace lumora
