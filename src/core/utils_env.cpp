/*
 * Builds the environment that child processes get when the program runs from a bundle, with the
 * bundle's own entries removed, and resolves program names against such an environment.
 * clean_subprocess_env reads APPDIR and the packaged state from the running process to collect the
 * bundle folders. It then hands them to clean_environment, which restores or filters each variable
 * named by subprocess_path_variables and drops the bundle's marker variables. find_program
 * searches the PATH of the environment it is given, so a lookup sees the same programs a child
 * started with that environment would find.
 */
#include "core/utils_env.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "core/paths.h"

namespace lumora {

QStringList subprocess_path_variables()
{
    // QTDIR and QML2_IMPORT_PATH are the home and library path of the runtime a packaged build bundles.
    return {QStringLiteral("LD_LIBRARY_PATH"),
            QStringLiteral("LD_PRELOAD"),
            QStringLiteral("PATH"),
            QStringLiteral("QTDIR"),
            QStringLiteral("QML2_IMPORT_PATH"),
            QStringLiteral("XDG_DATA_DIRS"),
            QStringLiteral("QT_PLUGIN_PATH"),
            QStringLiteral("PERLLIB"),
            QStringLiteral("GSETTINGS_SCHEMA_DIR"),
            QStringLiteral("GTK_PATH"),
            QStringLiteral("GTK_EXE_PREFIX"),
            QStringLiteral("GTK_DATA_PREFIX"),
            QStringLiteral("GDK_PIXBUF_MODULE_FILE"),
            QStringLiteral("GIO_MODULE_DIR"),
            QStringLiteral("FONTCONFIG_PATH"),
            QStringLiteral("FONTCONFIG_FILE")};
}

QProcessEnvironment clean_environment(const QProcessEnvironment& env, const QStringList& bundle_prefixes,
                                      bool packaged)
{
    QProcessEnvironment out = env;
    // Outside a bundle there is nothing to repair: with no APPIMAGE, no prefixes and no packaged
    // executable, the environment comes back unchanged, _ORIG copies included.
    if (!env.contains(QStringLiteral("APPIMAGE")) && bundle_prefixes.isEmpty() && !packaged)
        return out;
    const QChar separator = QDir::listSeparator();
    for (const QString& name : subprocess_path_variables()) {
        // A saved NAME_ORIG takes precedence over NAME and is removed in every case, and its
        // entries are still filtered. Example: PATH_ORIG="/usr/bin:/app/bin" with the prefix
        // "/app" gives PATH="/usr/bin".
        const QString saved_name = name + QStringLiteral("_ORIG");
        QString value;
        if (out.contains(saved_name)) {
            value = out.value(saved_name); // the value from before the bundle's start script changed it
            out.remove(saved_name);
        } else if (out.contains(name)) {
            value = out.value(name);
        } else {
            continue;
        }
        QStringList kept;
        // Empty entries, as in "a::b" or after a trailing separator, are dropped along with the
        // bundle's. The prefix test is plain text, so the prefix "/app" also drops "/apple/bin".
        for (const QString& entry : value.split(separator, Qt::SkipEmptyParts)) {
            bool inside = false;
            for (const QString& prefix : bundle_prefixes)
                inside = inside || entry.startsWith(prefix);
            if (!inside)
                kept << entry;
        }
        // A variable left with no entries is removed instead of being set empty.
        if (kept.isEmpty())
            out.remove(name);
        else
            out.insert(name, kept.join(separator));
    }
    // These markers are removed in every case that got past the early return.
    for (const char* name : {"APPIMAGE", "APPDIR", "ARGV0", "OWD"})
        out.remove(QString::fromLatin1(name));
    return out;
}

QProcessEnvironment clean_subprocess_env()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList prefixes;
    // An empty APPDIR adds no prefix; an empty prefix would match every entry and empty each
    // variable.
    QString appdir = env.value(QStringLiteral("APPDIR"));
    if (!appdir.isEmpty())
        prefixes << appdir;
    const bool packaged = paths::is_packaged();
    if (packaged)
        prefixes << paths::resource_dir();
    return clean_environment(env, prefixes, packaged);
}

QString find_program(const QString& program, const QProcessEnvironment& env)
{
    // A name containing a slash is treated as a path (a relative one against the current
    // directory) and is not looked up on PATH. It must be an existing executable file.
    if (program.contains(QLatin1Char('/'))) {
        QFileInfo info(program);
        return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }
    QStringList dirs = env.value(QStringLiteral("PATH")).split(QDir::listSeparator(), Qt::SkipEmptyParts);
    // With no PATH entries nothing is searched, because findExecutable given an empty list
    // searches the system path instead.
    if (dirs.isEmpty())
        return {};
    return QStandardPaths::findExecutable(program, dirs);
}

} // namespace lumora
