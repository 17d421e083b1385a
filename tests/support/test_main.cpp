// Every test process runs with its own HOME and XDG folders, removed at the end, so no test touches the
// real user's settings, data folder or desktop files.
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/application.h"
#include "capture/layer_shell.h"
#include "core/logger.h"
#include "support/test_env.h"

namespace lumora::test {
namespace {
QString g_home;
}
QString process_home()
{
    return g_home;
}
} // namespace lumora::test

int main(int argc, char** argv)
{
    QTemporaryDir base(QDir::tempPath() + QStringLiteral("/lumora-test-XXXXXX"));
    if (!base.isValid())
        return 3;
    lumora::test::g_home = base.path();
    for (const char* sub : {".config", ".local/share", ".cache", ".local/state"})
        QDir(base.path()).mkpath(QString::fromLatin1(sub));
    qputenv("HOME", base.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (base.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (base.path() + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", (base.path() + QStringLiteral("/.cache")).toUtf8());
    qputenv("XDG_STATE_HOME", (base.path() + QStringLiteral("/.local/state")).toUtf8());
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(false);

    // As the program does first: the log goes to this process's own folder. A test that checks decisions the
    // program only logs at the debug level asks for them with LUMORA_TEST_LOG_DEBUG.
    lumora::setup_logging(qEnvironmentVariableIsSet("LUMORA_TEST_LOG_DEBUG") ? lumora::LogLevel::Debug
                                                                             : lumora::LogLevel::Info);
    // As the program does: overlays on the layer shell where the compositor offers it.
    lumora::capture::layer_shell::request();
    lumora::GuardedApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
