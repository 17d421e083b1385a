#pragma once

#include <QApplication>
#include <QLockFile>
#include <QString>
#include <QStringList>
#include <memory>

// The graphical start: single-instance lock, Qt application, main window.
namespace lumora {

int run_gui(int argc, char** argv, const QStringList& args);

// The single-instance lock of the graphical application, held until the returned object is destroyed;
// nullptr when another instance holds it.
std::unique_ptr<QLockFile> acquire_instance_lock();
QString instance_lock_path();

// Qt's own texts (standard buttons, context menus of text fields) in German, from the system's Qt
// translations (Debian: qttranslations5-l10n), or from a "translations" folder beside the executable.
void install_qt_translation(QApplication& app);

// The first log line of a graphical start.
QString start_line(const QStringList& args, const QString& executable, bool after_update);

} // namespace lumora
