/*
 * Finds the program module beside the executable or in the installed library folder, loads it with
 * dlopen and fetches its entry table through the exported lumora_app_entry symbol. When the module
 * or the symbol cannot be had, the loader's error is logged and shown on the console, and nullptr
 * goes back to the caller.
 */
#include <QDir>
#include <QFileInfo>
#include <dlfcn.h>

#include "app/app_entry.h"
#include "app/console.h"
#include "core/logger.h"
#include "core/paths.h"

namespace lumora {
namespace {
inline constexpr const char* MODULE_NAME = "lumora-app.so";

QString module_path()
{
    QDir exe_dir = QFileInfo(paths::executable_path()).absoluteDir();
    // Beside the executable in the build tree; in the program's library folder in an installed tree.
    const QStringList candidates = {QString::fromLatin1(MODULE_NAME),
                                    QStringLiteral("../" LUMORA_MODULE_DIR "/") + QLatin1String(MODULE_NAME)};
    for (const QString& candidate : candidates) {
        QString path = QDir::cleanPath(exe_dir.filePath(candidate));
        if (QFileInfo::exists(path))
            return path;
    }
    // When no candidate exists, the path beside the executable is still returned, so dlopen fails
    // and the message names a concrete path.
    return QDir::cleanPath(exe_dir.filePath(QString::fromLatin1(MODULE_NAME)));
}
} // namespace

const AppEntry* load_app_entry()
{
    QString path = module_path();
    // RTLD_NOW resolves every symbol at load time, so a broken module fails here instead of at a
    // later call.
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_GLOBAL);
    using EntryFn = const AppEntry* (*)();
    auto entry = handle ? reinterpret_cast<EntryFn>(dlsym(handle, "lumora_app_entry")) : nullptr;
    if (!entry) {
        QString detail = QString::fromLocal8Bit(dlerror());
        get_logger("startup").error(QStringLiteral("Programmteil nicht ladbar: %1 (%2)").arg(path, detail));
        console::err_line(QStringLiteral("Ein Programmteil fehlt oder ist beschädigt: %1\n%2\n"
                                         "Bitte Lumora Desktop neu installieren.")
                              .arg(path, detail));
        return nullptr;
    }
    return entry();
}

} // namespace lumora
