#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "signing_key.h"
#include "support/desktop.h"
#include "support/process.h"
#include "support/standin.h"
#include "support/test_env.h"
#include "update/update.h"

using namespace lumora;
using namespace lumora::update;

namespace {

bool wait_for_file(const QString& path, int timeout_ms)
{
    return test::wait_until([&] { return QFileInfo::exists(path); }, timeout_ms);
}

// "key value" lines of a record written by handover_tool; repeated keys are joined by "\n".
QMap<QString, QString> read_record(const QString& path)
{
    QMap<QString, QString> record;
    for (const QString& line : QString::fromUtf8(test::read_file(path)).split('\n', Qt::SkipEmptyParts)) {
        const int blank = line.indexOf(' ');
        const QString key = line.left(blank);
        const QString value = line.mid(blank + 1);
        record[key] = record.contains(key) ? record[key] + "\n" + value : value;
    }
    return record;
}

TEST(Handover, AppImageIsReplacedAndTheNewCopyWaitsForTheOld)
{
    // The old copy: an AppImage in a folder of its own. The new one, as the server delivers it, starts the
    // recording tool in its place.
    QTemporaryDir apps;
    QTemporaryDir release_dir;
    const QString current = apps.filePath("Lumora.AppImage");
    ASSERT_TRUE(test::write_file(current, "#!/bin/sh\necho alte Fassung\n"));
    // Runnable, as an AppImage is: the new copy takes over its mode.
    std::filesystem::permissions(current.toStdString(), std::filesystem::perms(0755));
    const QByteArray script = QStringLiteral("#!/bin/sh\nexec '%1' record \"$(dirname \"$0\")\" \"$@\"\n")
                                  .arg(QStringLiteral(HANDOVER_TOOL))
                                  .toUtf8();
    ASSERT_TRUE(test::write_file(release_dir.filePath("new.AppImage"), script));

    test::SigningKey signer;
    ASSERT_TRUE(signer.write_pem(release_dir.filePath("key.pem")));
    test::Standin standin({"--update-key", release_dir.filePath("key.pem"), "--update-file",
                           release_dir.filePath("new.AppImage"), "--quiet"});
    test::ScopedEnv env;
    env.set("LUMORA_UPDATE_URL", standin.url() + "/updates");
    env.set("FLATPAK_ID", std::nullopt);
    env.set("APPIMAGE", current);

    // The check and the download, as the window's workers do them.
    const std::optional<Release> release = fetch_latest("stable", {}, {signer.public_base64()});
    ASSERT_TRUE(release.has_value());
    const QString downloaded = download(*release);
    EXPECT_EQ(downloaded, apps.filePath("Lumora-1.0.2-x86_64.AppImage"));

    // The running program hands over and lives on until this test ends it; it is this test's child, so
    // its end is noticed.
    QProcessEnvironment old_env = QProcessEnvironment::systemEnvironment();
    old_env.insert("APPDIR", "/tmp/.mount_LumoraX");
    old_env.insert("ARGV0", "Lumora.AppImage");
    old_env.insert("OWD", apps.path());
    QProcess old_program;
    old_program.setProcessEnvironment(old_env);
    old_program.start(HANDOVER_TOOL, {"install", downloaded});
    ASSERT_TRUE(old_program.waitForStarted(5000));
    const qint64 old_pid = old_program.processId();
    ASSERT_EQ(test::first_line(old_program, 20000), "started")
        << old_program.readAllStandardError().toStdString();

    // The AppImage was replaced in place by the verified download.
    EXPECT_EQ(test::read_file(current), script);
    EXPECT_EQ(std::filesystem::status(current.toStdString()).permissions(), std::filesystem::perms(0755));
    EXPECT_FALSE(QFileInfo::exists(downloaded));
    EXPECT_TRUE(test::process_log().contains(
        QStringLiteral("Ersetze %1 durch Lumora-1.0.2-x86_64.AppImage und starte neu").arg(current)));

    // How the new copy was started.
    ASSERT_TRUE(wait_for_file(apps.filePath("started"), 10000));
    const auto started = read_record(apps.filePath("started"));
    EXPECT_EQ(started["argc"], "0");
    const QStringList environment = started["env"].split('\n');
    EXPECT_TRUE(environment.contains(QStringLiteral("LUMORA_WAIT_PID=%1").arg(old_pid)));
    for (const char* gone : {"APPIMAGE=", "APPDIR=", "ARGV0=", "OWD="}) {
        for (const QString& entry : environment)
            EXPECT_FALSE(entry.startsWith(gone)) << entry.toStdString();
    }
    EXPECT_NE(started["sid"].toLongLong(), static_cast<long long>(getsid(0)));  // a session of its own
    EXPECT_EQ(started["fd"], "0 -> /dev/null\n1 -> /dev/null\n2 -> /dev/null"); // nothing inherited

    // It began to wait while the old program still ran, and returned only after that one had ended.
    ASSERT_TRUE(wait_for_file(apps.filePath("waiting"), 10000));
    EXPECT_EQ(read_record(apps.filePath("waiting"))["previous"], "alive");
    old_program.closeWriteChannel();
    ASSERT_TRUE(old_program.waitForFinished(20000));
    EXPECT_EQ(old_program.exitCode(), 0) << old_program.readAllStandardError().toStdString();
    EXPECT_EQ(old_program.readAllStandardOutput(), ""); // nothing after "started"
    ASSERT_TRUE(wait_for_file(apps.filePath("waited"), 20000));
    const auto waited = read_record(apps.filePath("waited"));
    EXPECT_EQ(waited["previous"], "gone");
    EXPECT_EQ(waited["variable"], "removed");
}

TEST(Handover, ReplacingFailsWithItsCause)
{
    QTemporaryDir dir;
    ASSERT_TRUE(test::write_file(dir.filePath("Lumora-2.AppImage"), "#!/bin/sh\n"));
    test::ScopedEnv env("APPIMAGE", dir.filePath("fehlt/Lumora.AppImage"));
    try {
        install(dir.filePath("Lumora-2.AppImage"));
        ADD_FAILURE() << "no failure";
    } catch (const InstallError& error) {
        EXPECT_TRUE(error.text().startsWith(dir.filePath("fehlt/Lumora.AppImage") + ": ")) << error.what();
    }
}

// A clock that moves only when the wait pauses, so the wait's limits are checked without real time.
struct FakeClock {
    Clock::time_point time{};
    std::vector<std::chrono::milliseconds> pauses;
    std::function<void()> on_pause;
    Now now()
    {
        return [this] { return time; };
    }
    Pause pause()
    {
        return [this](std::chrono::milliseconds duration) {
            pauses.push_back(duration);
            time += duration;
            if (on_pause)
                on_pause();
        };
    }
    std::chrono::milliseconds waited() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(time - Clock::time_point{});
    }
};

TEST(WaitForPrevious, ReturnsWhenThereIsNothingToWaitFor)
{
    QProcess ended;
    ended.start("sleep", {"0.2"});
    ASSERT_TRUE(ended.waitForStarted(5000));
    const QString ended_pid = QString::number(ended.processId());
    ASSERT_TRUE(ended.waitForFinished(5000)); // and reaped

    QProcess alive;
    alive.start("sleep", {"30"});
    ASSERT_TRUE(alive.waitForStarted(5000));

    struct Case {
        const char* name;
        QString value;
        std::optional<QString> flatpak;
    };
    const std::vector<Case> cases = {
        {"not a number", "12a", std::nullopt},
        {"negative", "-1", std::nullopt},
        {"empty", "", std::nullopt},
        {"a process that has ended", ended_pid, std::nullopt},
        {"not on Linux proper", QString::number(alive.processId()), QString("example.vistrel.Lumora")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnv env("LUMORA_WAIT_PID", c.value);
        env.set("FLATPAK_ID", c.flatpak);
        FakeClock clock;
        test::LogCapture log;
        wait_for_previous(15.0, clock.now(), clock.pause());
        EXPECT_TRUE(clock.pauses.empty()); // not a moment of waiting
        EXPECT_FALSE(log.text().contains("Warte auf")) << log.text().toStdString();
        EXPECT_FALSE(qEnvironmentVariableIsSet("LUMORA_WAIT_PID"));
    }
    alive.kill();
    alive.waitForFinished(5000);
}

TEST(WaitForPrevious, ReturnsOnceTheProcessHasEnded)
{
    QProcess previous;
    previous.start("sleep", {"30"});
    ASSERT_TRUE(previous.waitForStarted(5000));
    const qint64 pid = previous.processId();
    test::ScopedEnv env("LUMORA_WAIT_PID", QString::number(pid));
    env.set("FLATPAK_ID", std::nullopt);
    FakeClock clock;
    // The previous copy ends during the third pause; it is this test's child, so its end is noticed.
    clock.on_pause = [&] {
        if (clock.pauses.size() == 3) {
            previous.kill();
            previous.waitForFinished(5000);
        }
    };
    test::LogCapture log;
    wait_for_previous(15.0, clock.now(), clock.pause());
    EXPECT_EQ(clock.pauses.size(), 3u);
    EXPECT_EQ(clock.waited(), std::chrono::milliseconds(600));
    EXPECT_TRUE(
        log.text().contains(QStringLiteral(" - INFO - Warte auf das Ende von Prozess %1\n").arg(pid)));
    EXPECT_TRUE(log.text().contains(QStringLiteral(" - INFO - Prozess %1 beendet\n").arg(pid)));
    EXPECT_FALSE(qEnvironmentVariableIsSet("LUMORA_WAIT_PID"));
}

TEST(WaitForPrevious, GivesUpOnALiveProcessAfterTheTimeOut)
{
    QProcess alive;
    alive.start("sleep", {"30"});
    ASSERT_TRUE(alive.waitForStarted(5000));
    test::ScopedEnv env("LUMORA_WAIT_PID", QString::number(alive.processId()));
    env.set("FLATPAK_ID", std::nullopt);
    FakeClock clock;
    test::LogCapture log;
    wait_for_previous(1.0, clock.now(), clock.pause());
    // It kept checking for the whole second and not much longer.
    EXPECT_GE(clock.waited(), std::chrono::milliseconds(1000));
    EXPECT_LT(clock.waited(), std::chrono::milliseconds(1500));
    EXPECT_GE(clock.pauses.size(), 2u);
    for (std::chrono::milliseconds pause : clock.pauses)
        EXPECT_LE(pause, std::chrono::milliseconds(500));
    EXPECT_EQ(alive.state(), QProcess::Running);
    EXPECT_TRUE(log.text().contains(
        QStringLiteral(" - WARNING - Prozess %1 läuft nach 1 s noch, Start ohne weiteres Warten\n")
            .arg(alive.processId())));
    EXPECT_FALSE(qEnvironmentVariableIsSet("LUMORA_WAIT_PID"));
    alive.kill();
    alive.waitForFinished(5000);
}

} // namespace
