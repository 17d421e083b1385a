// The update banner's install road, with the window running as an AppImage copy would (a process of its own,
// APPIMAGE naming an "old" AppImage file): the signed release is downloaded from the stand-in's update
// server with its progress in the banner, replaces the old file, and the new copy is started while the old
// process quits. A download whose digest does not match the signed manifest installs nothing. Automatic
// installation takes a release found by the window's own check without asking; a manual check still asks.
// The replacement is one rename that keeps the old copy's mode; a refused one keeps the old copy and says so,
// and a failed download can be tried again.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <filesystem>
#include <gtest/gtest.h>

#include "core/config.h"
#include "support/desktop.h"
#include "support/process.h"
#include "support/standin.h"
#include "support/test_env.h"
#include "update/signing_key.h"

using namespace lumora;

namespace {

const QString RELEASE_NAME = "Lumora-1.0.2-x86_64.AppImage";
const QByteArray OLD_COPY = "#!/bin/sh\necho alte Fassung\n";

// "key value" lines of a record file; repeated keys are joined by "\n".
QMap<QString, QString> read_record(const QString& path)
{
    QMap<QString, QString> record;
    for (const QString& line : test::read_lines(path)) {
        const int blank = line.indexOf(' ');
        const QString key = line.left(blank);
        const QString value = blank < 0 ? QString() : line.mid(blank + 1);
        record[key] = record.contains(key) ? record[key] + "\n" + value : value;
    }
    return record;
}

class UpdateInstall : public ::testing::Test {
protected:
    // The release as the server delivers it: starts the recording tool in its place and is a few MB long,
    // so the download reports its progress many times.
    void SetUp() override
    {
        release_ = QStringLiteral("#!/bin/sh\nexec '%1' record \"$(dirname \"$0\")\"\n")
                       .arg(QStringLiteral(HANDOVER_TOOL))
                       .toUtf8();
        release_ += "#" + QByteArray(3 * 1048576 + 40000, 'x') + "\n";
        ASSERT_TRUE(test::write_file(server_dir_.filePath("release.AppImage"), release_));
        ASSERT_TRUE(signer_.write_pem(server_dir_.filePath("key.pem")));
        current_ = apps_.filePath("Lumora.AppImage");
        ASSERT_TRUE(test::write_file(current_, OLD_COPY));
        QFile::setPermissions(current_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        Config config;
        config.set("update_channel", "stable");
        config.set("auto_update", false);
    }

    // stream_delay_ms: the server's pause before every 64 KiB block.
    void start_standin(const QStringList& options = {}, int stream_delay_ms = 5)
    {
        standin_ = std::make_unique<test::Standin>(
            QStringList{"--update-key", server_dir_.filePath("key.pem"), "--update-file",
                        server_dir_.filePath("release.AppImage"), "--update-stream-delay",
                        QString::number(stream_delay_ms), "--quiet"} +
            options);
        ASSERT_TRUE(standin_->running());
    }

    // Runs the window in its own process until it ends; returns its exit code (-1 when it did not end).
    int run_window(const QString& mode)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("APPIMAGE", current_);
        env.insert("LUMORA_UPDATE_URL", standin_->url() + "/updates");
        env.insert("TMPDIR", tmp_.path());
        env.remove("FLATPAK_ID");
        QProcess window;
        window.setProcessEnvironment(env);
        window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        window.start(UPDATE_WINDOW_RUNNER, {mode, record_path(), signer_.public_base64()});
        if (!window.waitForStarted(10000))
            return -1;
        pid_ = window.processId();
        if (!window.waitForFinished(180000)) {
            test::stop_process(window);
            return -1;
        }
        return window.exitStatus() == QProcess::NormalExit ? window.exitCode() : -1;
    }

    QString record_path() const { return tmp_.filePath("window-record"); }
    QStringList record(const QString& key) const
    {
        QStringList values;
        for (const QString& line : test::read_lines(record_path()))
            if (line.startsWith(key + ' '))
                values << line.mid(key.size() + 1);
        return values;
    }
    QString window_log() const
    {
        return QString::fromUtf8(test::read_file(home_.config() + "/lumora/lumora.log"));
    }
    QStringList apps_files() const
    {
        return QDir(apps_.path()).entryList(QDir::NoDotAndDotDot | QDir::Files | QDir::Hidden, QDir::Name);
    }
    int downloads_served() { return standin_->count("/updates/files/" + RELEASE_NAME); }

    // The old copy was replaced by the download, with the old copy's mode, and the new one started by it,
    // with the old process's id to wait for, and it found that process gone.
    void expect_handed_over(std::filesystem::perms mode = std::filesystem::perms(0700))
    {
        EXPECT_EQ(test::read_file(current_), release_);
        EXPECT_EQ(std::filesystem::status(current_.toStdString()).permissions(), mode);
        ASSERT_TRUE(test::wait_until([&] { return QFileInfo::exists(apps_.filePath("waited")); }, 30000));
        const auto started = read_record(apps_.filePath("started"));
        EXPECT_TRUE(started["env"].split('\n').contains(QStringLiteral("LUMORA_WAIT_PID=%1").arg(pid_)))
            << started["env"].toStdString();
        EXPECT_EQ(read_record(apps_.filePath("waited"))["previous"], "gone");
        // Nothing of the download is left beside the copy.
        EXPECT_EQ(apps_files(), (QStringList{"Lumora.AppImage", "started", "waited", "waiting"}));
        EXPECT_TRUE(window_log().contains(
            QStringLiteral("Ersetze %1 durch %2 und starte neu").arg(current_, RELEASE_NAME)))
            << window_log().toStdString();
    }

    test::FreshHome home_;
    QTemporaryDir apps_;
    QTemporaryDir server_dir_;
    QTemporaryDir tmp_;
    test::SigningKey signer_;
    std::unique_ptr<test::Standin> standin_;
    QByteArray release_;
    QString current_;
    qint64 pid_ = 0;
};

} // namespace

TEST_F(UpdateInstall, UpdatePressedDownloadsWithProgressAndHandsOverToTheNewCopy)
{
    start_standin();
    // Held open as the running AppImage is: a replacement in place would change what it reads.
    QFile running(current_);
    ASSERT_TRUE(running.open(QIODevice::ReadOnly));
    ASSERT_EQ(run_window("click"), 0);

    // First offered, as an installable copy; then the real click.
    ASSERT_FALSE(record("shown").isEmpty());
    EXPECT_TRUE(record("shown").first().contains("Version 1.0.2 ist da."))
        << record("shown").first().toStdString();
    EXPECT_EQ(record("button").first(), "Aktualisieren enabled");

    // The progress in the banner, block by block up to the whole file, then the installing text.
    const QStringList texts = record("text");
    ASSERT_GE(texts.size(), 3);
    const QString installing = QString::fromUtf8("Installiere Update, das Programm startet gleich neu …");
    EXPECT_EQ(texts.last(), installing);
    static const QRegularExpression progress(
        QString::fromUtf8("^Lade Update … (\\d+) % \\((\\d+) von 3 MB\\)$"));
    int last_percent = -1;
    int last_mb = 0;
    for (int i = 0; i + 1 < texts.size(); ++i) {
        const auto match = progress.match(texts[i]);
        ASSERT_TRUE(match.hasMatch()) << texts[i].toStdString();
        EXPECT_GE(match.captured(1).toInt(), last_percent) << texts[i].toStdString();
        EXPECT_GE(match.captured(2).toInt(), last_mb) << texts[i].toStdString();
        last_percent = match.captured(1).toInt();
        last_mb = match.captured(2).toInt();
    }
    EXPECT_EQ(texts[texts.size() - 2], QString::fromUtf8("Lade Update … 100 % (3 von 3 MB)"));
    EXPECT_GT(texts.size(), 10); // seen along the way, not only at the end

    EXPECT_EQ(downloads_served(), 1);
    EXPECT_EQ(standin_->journal("/updates/files/" + RELEASE_NAME)[0]["status"], 200);
    EXPECT_TRUE(
        window_log().contains(QStringLiteral("Update geladen: %1").arg(apps_.filePath(RELEASE_NAME))));
    // The window quit by itself after the hand-over.
    EXPECT_EQ(record("quit"), QStringList{"0"});
    expect_handed_over();
    // The new copy took the old one's place in one rename: the open old file is whole and unchanged.
    EXPECT_EQ(running.readAll(), OLD_COPY);
}

TEST_F(UpdateInstall, DownloadNotMatchingTheSignedDigestInstallsNothing)
{
    start_standin({"--update-digest", "wrong"});
    ASSERT_EQ(run_window("click"), 0);

    EXPECT_EQ(record("shown").size(), 1);
    ASSERT_FALSE(record("text").isEmpty());
    EXPECT_EQ(record("text").last(),
              QString::fromUtf8("Die heruntergeladene Datei ist beschädigt (Prüfsumme stimmt nicht)."));
    EXPECT_EQ(record("button").last(), "Erneut versuchen enabled");
    EXPECT_EQ(record("later").last(), "shown");
    EXPECT_EQ(downloads_served(), 1);

    // The old copy is untouched, no download remains anywhere and nothing was started.
    EXPECT_EQ(test::read_file(current_), OLD_COPY);
    EXPECT_EQ(apps_files(), QStringList{"Lumora.AppImage"});
    EXPECT_EQ(QDir(tmp_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{"window-record"});
    EXPECT_FALSE(window_log().contains("Ersetze")) << window_log().toStdString();
    EXPECT_FALSE(window_log().contains("Update geladen")) << window_log().toStdString();
}

TEST_F(UpdateInstall, AutomaticInstallationTakesAReleaseFromTheWindowsOwnCheck)
{
    Config().set("auto_update", true);
    // A copy shared with the group keeps that too.
    std::filesystem::permissions(current_.toStdString(), std::filesystem::perms(0750));
    start_standin();
    ASSERT_EQ(run_window("auto"), 0);

    // The banner never offered the release: the first thing it showed was the download.
    ASSERT_FALSE(record("shown").isEmpty());
    EXPECT_EQ(record("shown").first(), QString::fromUtf8("Lade Update …"));
    EXPECT_EQ(record("button").first(), "Aktualisieren disabled");
    EXPECT_EQ(record("later").first(), "hidden");
    EXPECT_EQ(downloads_served(), 1);
    EXPECT_EQ(record("quit"), QStringList{"0"});
    expect_handed_over(std::filesystem::perms(0750));
}

TEST_F(UpdateInstall, ManualCheckWithAutomaticInstallationStillAsks)
{
    Config().set("auto_update", true);
    // The window's own first check finds nothing; the user's check then finds the release.
    start_standin({"--fail", "/updates/stable/latest.json=404x1"});
    ASSERT_EQ(run_window("manual"), 0);

    ASSERT_EQ(record("shown").size(), 1);
    EXPECT_TRUE(record("shown").first().contains("Version 1.0.2 ist da."))
        << record("shown").first().toStdString();
    EXPECT_EQ(record("button"), QStringList{"Aktualisieren enabled"});
    EXPECT_EQ(record("later"), QStringList{"shown"});
    EXPECT_EQ(standin_->count("/updates/stable/latest.json"), 2);
    EXPECT_EQ(downloads_served(), 0);
    EXPECT_EQ(test::read_file(current_), OLD_COPY);
    EXPECT_EQ(apps_files(), QStringList{"Lumora.AppImage"});
}

// Ending the program while the download runs stops it: the process ends normally, the partial download is
// removed and nothing is installed.
TEST_F(UpdateInstall, QuittingDuringTheDownloadStopsIt)
{
    start_standin({}, 300);
    ASSERT_EQ(run_window("quit"), 0);
    EXPECT_EQ(record("quit"), QStringList{"0"});
    ASSERT_FALSE(record("text").isEmpty());
    EXPECT_TRUE(record("text").first().startsWith(QString::fromUtf8("Lade Update … ")))
        << record("text").first().toStdString();
    EXPECT_EQ(test::read_file(current_), OLD_COPY);
    EXPECT_EQ(apps_files(), QStringList{"Lumora.AppImage"});
    EXPECT_FALSE(window_log().contains("Ersetze")) << window_log().toStdString();
}

// The old copy cannot be replaced (here: immutable, which refuses even root): the banner says so in German,
// offers another try, the old copy is untouched, the download is gone and nothing was started.
TEST_F(UpdateInstall, RefusedReplacementKeepsTheOldCopyAndSaysWhy)
{
    if (test::run_program("chattr", {"+i", current_}).exit_code != 0)
        GTEST_SKIP() << "chattr +i is not allowed here";
    struct Mutable {
        QString path;
        ~Mutable() { test::run_program("chattr", {"-i", path}); }
    } undo{current_};
    start_standin();
    ASSERT_EQ(run_window("click"), 0);

    ASSERT_FALSE(record("text").isEmpty());
    EXPECT_EQ(record("text").last(),
              QString::fromUtf8("Update konnte nicht gestartet werden: %1: keine Berechtigung, die Datei zu "
                                "ersetzen")
                  .arg(current_));
    EXPECT_EQ(record("button").last(), "Erneut versuchen enabled");
    EXPECT_EQ(record("later").last(), "shown");
    EXPECT_EQ(test::read_file(current_), OLD_COPY);
    EXPECT_EQ(apps_files(), QStringList{"Lumora.AppImage"});
    EXPECT_TRUE(window_log().contains("Update nicht installiert: " + current_ + ": Operation not permitted"))
        << window_log().toStdString();
}

// A download the server breaks off with an error: "Erneut versuchen" downloads again and hands over.
TEST_F(UpdateInstall, FailedDownloadIsTriedAgainAndInstalls)
{
    start_standin({"--fail", "/updates/files/" + RELEASE_NAME + "=500x1"});
    ASSERT_EQ(run_window("retry"), 0);

    const QStringList texts = record("text");
    ASSERT_TRUE(texts.contains("Download fehlgeschlagen: HTTP 500")) << texts.join("\n").toStdString();
    EXPECT_EQ(record("button").value(1), "Erneut versuchen enabled")
        << record("button").join("|").toStdString();
    EXPECT_EQ(texts.last(), QString::fromUtf8("Installiere Update, das Programm startet gleich neu …"));
    EXPECT_EQ(downloads_served(), 2);
    EXPECT_EQ(record("quit"), QStringList{"0"});
    expect_handed_over();
}
