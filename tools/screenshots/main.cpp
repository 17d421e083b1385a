// Writes pictures of the program's windows under the current X server:
//   lumora-screenshots --out DIR --server URL [SCENE ...]
#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

#include "app/application.h"
#include "app/gui_start.h"
#include "app/theme.h"
#include "core/constants.h"
#include "scenes.h"

int main(int argc, char** argv)
{
    // Every scene needs this application object, created before any widget.
    lumora::GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(lumora::APP_NAME));
    QApplication::setOrganizationName(QString::fromUtf8(lumora::APP_ORGANIZATION));
    // Scenes close their windows between pictures, and that must not quit the application while
    // later scenes remain.
    QApplication::setQuitOnLastWindowClosed(false);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("out"), QStringLiteral("folder"), QStringLiteral("dir")});
    parser.addOption({QStringLiteral("server"), QStringLiteral("stand-in address"), QStringLiteral("url")});
    parser.addPositionalArgument(QStringLiteral("scene"), QStringLiteral("scenes to run (default: all)"));
    parser.process(app);

    lumora::install_qt_translation(app);
    lumora::theme::apply(app);

    lumora::screenshots::Context context{QDir(parser.value(QStringLiteral("out"))),
                                         parser.value(QStringLiteral("server"))};
    // Creates the output folder and any missing parents.
    context.out.mkpath(QStringLiteral("."));
    const QStringList wanted = parser.positionalArguments();
    int failures = 0;
    for (const auto& scene : lumora::screenshots::scenes()) {
        // With no scene names every scene runs; otherwise only the named ones run, and unknown
        // names are ignored.
        if (!wanted.isEmpty() && !wanted.contains(QString::fromLatin1(scene.name)))
            continue;
        const bool ok = scene.run(context);
        std::fprintf(stderr, "screenshots: %s %s\n", scene.name, ok ? "ok" : "FAILED");
        failures += ok ? 0 : 1;
    }
    // Shared scene state is released while the application still exists; the exit code is 1 if any
    // scene failed.
    lumora::screenshots::finish();
    return failures == 0 ? 0 : 1;
}
