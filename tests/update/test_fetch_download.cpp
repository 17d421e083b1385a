/*
 * Tests the update check and the download against a local Standin server that signs its manifests
 * with a private key written by this test, so only the matching public key in keys_ verifies them.
 * SetUp points the update address, TMPDIR and the packaging variables at this setup; each test
 * then calls fetch_latest, download or an UpdateWorker. Faults are switched on with set_option and
 * taken back with reset after each case, so the cases in one loop share one server. Failures
 * arrive as UpdateError, and the helpers turn them into their text so that each case can compare
 * messages.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "service/useragent.h"
#include "signing_key.h"
#include "support/standin.h"
#include "support/test_env.h"
#include "update/update.h"
#include "update/update_worker.h"

using namespace lumora;
using namespace lumora::update;

namespace {

// Failure texts shared by several tests; each is compared in full, so any change to a message in
// the update code must also be made here.
const QString NOT_SIGNED =
    QString::fromUtf8("Die Versionsdatei ist nicht korrekt signiert und wird ignoriert.");
const QString INCOMPLETE = QString::fromUtf8("Die Versionsdatei ist unvollständig.");
const QString OTHER_CHANNEL = QString::fromUtf8("Die Versionsdatei gehört zu einem anderen Kanal.");
const QString DAMAGED =
    QString::fromUtf8("Die heruntergeladene Datei ist beschädigt (Prüfsumme stimmt nicht).");

// The stand-in as update server, signing with a key of this test, and the program pointed at it. Downloads
// land in a private temporary folder.
class UpdateServer : public ::testing::Test {
protected:
    // Members are destroyed in reverse order of declaration, so the server goes first, the
    // environment is restored next, and the two folders are removed last.
    void SetUp() override
    {
        // The server reads its signing key from this file, so it has to be written before the
        // server starts; dir_ is built before SetUp runs because it is a member.
        ASSERT_TRUE(signer_.write_pem(dir_.filePath("update-key.pem")));
        standin_ = std::make_unique<test::Standin>(
            QStringList{"--update-key", dir_.filePath("update-key.pem"), "--quiet"});
        // The journal paths checked below have a single slash after "updates", so this trailing
        // slash is dropped when the address is formed.
        env_.set("LUMORA_UPDATE_URL", standin_->url() + "/updates/");
        // With APPIMAGE unset, downloads go to the temporary folder, and this redirects that
        // folder to downloads_, which leftovers() inspects.
        env_.set("TMPDIR", downloads_.path());
        // Unsetting both variables keeps a developer's own packaging setup out of the test: no
        // folder beside an AppImage, and the platform key is "linux".
        env_.set("APPIMAGE", std::nullopt);
        env_.set("FLATPAK_ID", std::nullopt);
        // Only the public half of this test's key is trusted, so manifests signed by the server
        // verify and manifests signed with any other key do not.
        keys_ = QStringList{signer_.public_base64()};
    }

    // The release a check finds, or a failure of the test.
    Release check(const QString& channel = "stable")
    {
        // The empty second argument is passed the same way in every call in these tests.
        std::optional<Release> release = fetch_latest(channel, {}, keys_);
        EXPECT_TRUE(release.has_value());
        // A default Release lets the test go on after the failed expectation instead of ending it
        // with an exception from value().
        return release.value_or(Release{});
    }

    // An empty key list falls back to keys_, so a case cannot check with no keys at all; "no
    // failure" matches none of the expected texts.
    QString check_error(const QString& channel = "stable", const QStringList& keys = {})
    {
        try {
            fetch_latest(channel, {}, keys.isEmpty() ? keys_ : keys);
        } catch (const UpdateError& error) {
            return error.text();
        }
        return "no failure";
    }

    // A null cancelled pointer means the download cannot be cancelled.
    QString download_error(const Release& release, const std::atomic<bool>* cancelled = nullptr)
    {
        try {
            download(release, {}, cancelled);
        } catch (const UpdateError& error) {
            return error.text();
        }
        return "no failure";
    }

    // Takes back a fault option of the stand-in.
    void reset(const QString& option)
    {
        // The "fail" option is cleared by setting the value "clear" rather than by removing the
        // option.
        if (option == "fail")
            standin_->set_option("fail", "clear");
        else
            standin_->unset_option(option);
    }

    // Files left in the download folder.
    QStringList leftovers() const { return QDir(downloads_.path()).entryList(QDir::Files | QDir::Hidden); }

    // Each fixture owns a newly generated key, so no two tests share a signing key.
    test::SigningKey signer_;
    QTemporaryDir dir_;
    QTemporaryDir downloads_;
    test::ScopedEnv env_;
    std::unique_ptr<test::Standin> standin_;
    QStringList keys_;
};

// The running program is at 1.0.1-ptb.1, so the 1.0.2 that the server offers counts as newer and
// is returned.
TEST_F(UpdateServer, CheckFindsAndVerifiesANewerRelease)
{
    const Release release = check();
    EXPECT_EQ(release.version, "1.0.2");
    EXPECT_EQ(release.channel, "stable");
    EXPECT_TRUE(release.members.contains("notes")); // other members are passed on
    const FileEntry entry = file_entry(release);
    EXPECT_EQ(entry.name, "Lumora-1.0.2-x86_64.AppImage");
    EXPECT_EQ(entry.size, 300000);
    EXPECT_EQ(entry.url, standin_->url() + "/updates/files/Lumora-1.0.2-x86_64.AppImage");

    // Exactly two requests are made: the manifest first and then its signature; both must carry
    // the program's user agent.
    const auto journal = standin_->journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0]["path"], "/updates/stable/latest.json");
    EXPECT_EQ(journal[1]["path"], "/updates/stable/latest.json.sig");
    for (const auto& request : journal)
        EXPECT_EQ(request["user_agent"], useragent::USER_AGENT().toStdString());

    // The ptb channel is read from its own manifest, which names its own file.
    EXPECT_EQ(check("ptb").version, "1.0.2-ptb.1");
    EXPECT_EQ(file_entry(check("ptb")).name, "Lumora-1.0.2-ptb.1-x86_64.AppImage");
}

TEST_F(UpdateServer, UnknownChannelIsAskedAsStable)
{
    // Clearing the journal here keeps the count below limited to requests made by this test.
    standin_->clear_journal();
    EXPECT_EQ(check("beta").channel, "stable");
    // An unknown channel name is not requested as such; the stable manifest is fetched exactly
    // once in its place.
    EXPECT_EQ(standin_->count("/updates/stable/latest.json"), 1);
}

// These cases give no release instead of an error: a version that is not newer, or a 404 on the
// manifest or on its signature.
TEST_F(UpdateServer, NothingNewerOrNothingThere)
{
    struct Case {
        const char* name;
        QString option;
        QString value;
    };
    const std::vector<Case> cases = {
        {"same version", "update-stable", "1.0.1-ptb.1"},
        {"older version", "update-stable", "1.0.0"},
        {"no manifest", "fail", "/updates/stable/latest.json=404"},
        {"no signature", "fail", "/updates/stable/latest.json.sig=404"},
    };
    // Both options are reset after every case, whichever one the case set, and the final check
    // confirms that the server is back to normal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin_->set_option(c.option, c.value);
        EXPECT_FALSE(fetch_latest("stable", {}, keys_).has_value());
        standin_->unset_option("update-stable");
        standin_->set_option("fail", "clear");
    }
    EXPECT_TRUE(fetch_latest("stable", {}, keys_).has_value());
}

// Unlike a 404, a server error, a bad signature, a channel mismatch or a missing platform entry is
// thrown as UpdateError.
TEST_F(UpdateServer, CheckFailures)
{
    // A second, unrelated key pair; trusting only its public key has to reject a correctly signed
    // manifest.
    test::SigningKey stranger;
    struct Case {
        const char* name;
        QString option;
        QString value;
        QString expected;
        QStringList keys;
    };
    const std::vector<Case> cases = {
        {"server error on the manifest", "fail", "/updates/stable/latest.json=500",
         "Update-Server nicht erreichbar: HTTP 500"},
        {"server error on the signature", "fail", "/updates/stable/latest.json.sig=503",
         "Update-Server nicht erreichbar: HTTP 503"},
        {"signature over other bytes", "update-sig", "other-bytes", NOT_SIGNED},
        {"signature that is not Base64", "update-sig", "garbage", NOT_SIGNED},
        {"signed by an unknown key", "update-sig", "good", NOT_SIGNED, {stranger.public_base64()}},
        {"manifest of another channel", "update-manifest-channel", "ptb", OTHER_CHANNEL},
        {"no entry for this platform", "update-platforms", "windows", INCOMPLETE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin_->set_option(c.option, c.value);
        // Only the unknown-key case gives its own key list; every other case uses keys_ through
        // the fallback in check_error.
        EXPECT_EQ(check_error("stable", c.keys), c.expected);
        reset(c.option);
    }
}

// Each manifest here is properly signed, so the rejection has to come from reading its content and
// not from the signature check.
TEST_F(UpdateServer, SignedButMalformedManifests)
{
    struct Case {
        const char* name;
        QByteArray manifest;
    };
    const std::vector<Case> cases = {
        {"not JSON", "version=2.0.0\n"},
        {"not UTF-8", "{\"version\": \"2.0.0\xfe\", \"files\": {}}"},
        {"no files", "{\"version\": \"2.0.0\"}"},
        {"no version",
         "{\"files\": {\"linux\": {\"name\": \"a\", \"url\": \"u\", \"size\": 1, \"sha256\": \"\"}}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same file is rewritten for each case, and the option pointing at it stays set, so
        // every round serves the newest bytes.
        ASSERT_TRUE(test::write_file(dir_.filePath("manifest.json"), c.manifest));
        standin_->set_option("update-manifest", dir_.filePath("manifest.json"));
        EXPECT_EQ(check_error(), INCOMPLETE);
    }
}

// While the manifest has no flatpak entry, a Flatpak run takes the linux entry; once one is
// listed, its .flatpakref is chosen.
TEST_F(UpdateServer, FlatpakUsesTheLinuxEntryWithoutItsOwn)
{
    env_.set("FLATPAK_ID", QString("example.vistrel.Lumora"));
    EXPECT_EQ(file_entry(check()).name, "Lumora-1.0.2-x86_64.AppImage");
    standin_->set_option("update-platforms", "windows,linux,flatpak");
    EXPECT_EQ(file_entry(check()).name, "Lumora-1.0.2.flatpakref");
}

// Destroying the server closes its port, so the check fails in transport, and the message has to
// carry a cause after its prefix.
TEST_F(UpdateServer, UnreachableServer)
{
    const int port = standin_->port();
    standin_.reset();
    const QString error = check_error();
    EXPECT_TRUE(error.startsWith("Update-Server nicht erreichbar: ")) << error.toStdString();
    EXPECT_GT(error.size(), QString("Update-Server nicht erreichbar: ").size());
    (void)port;
}

// A stale ".part" file is left in place on purpose; the finished download must leave only the
// final file behind.
TEST_F(UpdateServer, DownloadStreamsVerifiesAndNamesTheFile)
{
    const Release release = check();
    ASSERT_TRUE(test::write_file(downloads_.filePath("Lumora-1.0.2-x86_64.AppImage.part"), "alt"));
    std::vector<std::pair<qint64, qint64>> calls;
    const QString path =
        download(release, [&](qint64 done, qint64 total) { calls.emplace_back(done, total); });

    EXPECT_EQ(path, downloads_.filePath("Lumora-1.0.2-x86_64.AppImage"));
    EXPECT_EQ(leftovers(), QStringList{"Lumora-1.0.2-x86_64.AppImage"});
    const QByteArray bytes = test::read_file(path);
    EXPECT_EQ(bytes.size(), 300000);
    EXPECT_EQ(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()),
              file_entry(release).sha256);
    ASSERT_FALSE(calls.empty());
    // Progress always rises, never by more than one block per call, always reports the full total,
    // and ends exactly at 300000 bytes.
    qint64 previous = 0;
    for (const auto& [done, total] : calls) {
        EXPECT_EQ(total, 300000);
        EXPECT_GT(done, previous);
        EXPECT_LE(done - previous, BLOCK_SIZE);
        previous = done;
    }
    EXPECT_EQ(calls.back().first, 300000);

    // A second download replaces the first.
    ASSERT_TRUE(test::write_file(path, "alte Fassung"));
    EXPECT_EQ(download(release), path);
    EXPECT_EQ(test::read_file(path).size(), 300000);
}

// When APPIMAGE is set, the file lands in that AppImage's folder and nothing is written to the
// temporary folder.
TEST_F(UpdateServer, DownloadGoesBesideTheAppImage)
{
    QTemporaryDir apps;
    env_.set("APPIMAGE", apps.filePath("Lumora.AppImage"));
    const QString path = download(check());
    EXPECT_EQ(path, apps.filePath("Lumora-1.0.2-x86_64.AppImage"));
    EXPECT_TRUE(leftovers().isEmpty());
}

// Every failure, whether a bad checksum, a dropped connection or an HTTP error, must remove the
// partial file.
TEST_F(UpdateServer, DownloadFailuresLeaveNoPartFile)
{
    struct Case {
        const char* name;
        QString option;
        QString value;
        // Digest faults change the manifest itself, so the option has to be set before check()
        // reads it.
        bool in_manifest; // the fault is in the manifest, not in the download that follows it
        // Transport failures end with a cause that varies, so only the prefix is compared.
        QString expected; // a prefix for transport failures
    };
    const std::vector<Case> cases = {
        {"one byte short", "update-short", "1", false, DAMAGED},
        {"digest in upper case", "update-digest", "upper", true, DAMAGED},
        {"another digest", "update-digest", "wrong", true, DAMAGED},
        {"more bytes than announced", "update-size", "300001", false, DAMAGED},
        {"connection dropped", "update-drop-after", "100000", false, "Download fehlgeschlagen: "},
        {"file missing", "fail", "/updates/files/Lumora-1.0.2-x86_64.AppImage=404", false,
         "Download fehlgeschlagen: HTTP 404"},
        {"server error", "fail", "/updates/files/Lumora-1.0.2-x86_64.AppImage=500", false,
         "Download fehlgeschlagen: HTTP 500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.in_manifest)
            standin_->set_option(c.option, c.value);
        const Release release = check();
        // Setting the option again for manifest faults does no harm; for the other faults this is
        // the first time, so the check itself stays clean.
        standin_->set_option(c.option, c.value);
        const QString error = download_error(release);
        EXPECT_TRUE(error.startsWith(c.expected)) << error.toStdString();
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
        reset(c.option);
    }
}

// The delay of 50 per block gives the cancel flag, set in the first progress call, time to be seen
// before the next block.
TEST_F(UpdateServer, CancelStopsBeforeTheNextBlock)
{
    standin_->set_option("update-stream-delay", "50");
    std::atomic<bool> cancelled{false};
    qint64 seen = 0;
    try {
        download(
            check(),
            [&](qint64 done, qint64) {
                seen = done;
                cancelled = true;
            },
            &cancelled);
        ADD_FAILURE() << "the download went on";
    } catch (const UpdateError& error) {
        EXPECT_EQ(error.text(), "Update abgebrochen.");
    }
    // At most one block was reported before the download stopped and removed its partial file.
    EXPECT_LE(seen, BLOCK_SIZE);
    EXPECT_TRUE(leftovers().isEmpty());
    // Set before the start: not one block is written.
    EXPECT_EQ(download_error(check(), &cancelled), "Update abgebrochen.");
    EXPECT_TRUE(leftovers().isEmpty());
}

// An exception from the progress callback passes through unchanged as std::runtime_error instead
// of being turned into an UpdateError, and the partial file is still removed.
TEST_F(UpdateServer, FailingProgressCallbackReachesTheCaller)
{
    const Release release = check();
    EXPECT_THROW(download(release, [](qint64, qint64) { throw std::runtime_error("Fenster weg"); }),
                 std::runtime_error);
    EXPECT_TRUE(leftovers().isEmpty());
}

// The target folder does not exist; the download has to fail with the saving error and must not
// create that folder.
TEST_F(UpdateServer, DownloadThatCannotBeWritten)
{
    env_.set("APPIMAGE", dir_.filePath("kein-ordner/Lumora.AppImage"));
    const QString error = download_error(check());
    EXPECT_TRUE(error.startsWith("Update kann nicht gespeichert werden: ")) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir_.filePath("kein-ordner")));
}

// A worker built without a release runs a check; one built with a release downloads it; both
// report through signals.
TEST_F(UpdateServer, WorkerChecksAndDownloads)
{
    UpdateWorker check_worker;
    // keys must be assigned before start(), because the check runs on the worker's own thread.
    check_worker.keys = keys_;
    QSignalSpy found(&check_worker, &UpdateWorker::found);
    QSignalSpy failed(&check_worker, &UpdateWorker::failed);
    check_worker.start();
    ASSERT_TRUE(found.wait(10000));
    // wait() joins the thread after the signal, so the worker is not destroyed while it is still
    // running.
    check_worker.wait();
    EXPECT_TRUE(failed.isEmpty());
    // found carries an OptionalRelease, which is empty when nothing newer exists.
    const auto result = found.at(0).at(0).value<update::OptionalRelease>();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->version, "1.0.2");

    UpdateWorker download_worker(result);
    QSignalSpy progress(&download_worker, &UpdateWorker::progress);
    QSignalSpy downloaded(&download_worker, &UpdateWorker::downloaded);
    download_worker.start();
    ASSERT_TRUE(downloaded.wait(10000));
    download_worker.wait();
    EXPECT_EQ(downloaded.at(0).at(0).toString(), downloads_.filePath("Lumora-1.0.2-x86_64.AppImage"));
    ASSERT_FALSE(progress.isEmpty());
    // The last progress signal reports the full size both as done and as total.
    EXPECT_EQ(progress.last().at(0).toLongLong(), 300000);
    EXPECT_EQ(progress.last().at(1).toLongLong(), 300000);
}

TEST_F(UpdateServer, WorkerReportsNothingNewerAndFailures)
{
    // 1.0.0 is older than the running version, so found arrives empty and failed is not emitted.
    standin_->set_option("update-stable", "1.0.0");
    {
        UpdateWorker worker(std::nullopt, "stable");
        worker.keys = keys_;
        QSignalSpy found(&worker, &UpdateWorker::found);
        worker.start();
        ASSERT_TRUE(found.wait(10000));
        worker.wait();
        EXPECT_FALSE(found.at(0).at(0).value<update::OptionalRelease>().has_value());
    }
    {
        UpdateWorker worker; // the build's own keys do not know the test's key
        worker.keys = QStringList();
        QSignalSpy failed(&worker, &UpdateWorker::failed);
        worker.start();
        ASSERT_TRUE(failed.wait(10000));
        worker.wait();
        EXPECT_EQ(failed.at(0).at(0).toString(), NOT_SIGNED);
    }
    {
        // A delay of 100 per block keeps the download running while the cancel flag takes effect.
        standin_->set_option("update-stream-delay", "100");
        standin_->unset_option("update-stable");
        UpdateWorker worker(check());
        QSignalSpy failed(&worker, &UpdateWorker::failed);
        // A direct connection runs the slot on the worker's thread during the emit, so cancelled
        // is set before the next block is read.
        QObject::connect(
            &worker, &UpdateWorker::progress, &worker, [&worker] { worker.cancelled = true; },
            Qt::DirectConnection);
        worker.start();
        ASSERT_TRUE(failed.wait(10000));
        worker.wait();
        EXPECT_EQ(failed.at(0).at(0).toString(), "Update abgebrochen.");
        EXPECT_TRUE(leftovers().isEmpty());
    }
    {
        // A release record without a usable file entry.
        Release broken;
        broken.version = "9.0.0";
        broken.members["file"] = "kaputt";
        UpdateWorker worker(broken);
        QSignalSpy failed(&worker, &UpdateWorker::failed);
        worker.start();
        ASSERT_TRUE(failed.wait(10000));
        worker.wait();
        EXPECT_EQ(failed.at(0).at(0).toString(), INCOMPLETE);
    }
}

} // namespace
