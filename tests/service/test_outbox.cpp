/*
 * Tests the screenshot outbox, the uploader's failure handling and the background runner against a
 * local test::Standin service reached over loopback. Pure functions (backoff, Retry-After parsing)
 * are checked from tables. Outbox tests check on-disk layout, recovery from damaged or orphaned
 * files, and how each attempt changes an entry's state. Runner tests drive the asynchronous
 * delivery loop, and the last two tests SIGKILL a separate outbox tool process to show that no
 * capture is lost or recorded twice. Each test gets a fresh home and its own outbox through the
 * fixtures.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <map>

#include "service/account.h"
#include "service/history.h"
#include "service/outbox.h"
#include "service/outbox_runner.h"
#include "service/uploader.h"
#include "support/desktop.h"
#include "support/standin.h"
#include "support/test_env.h"

using namespace lumora;
using namespace std::chrono_literals;

namespace {

// Builds an account record for the given standin and saves a token issued by that same standin
// under the record's token_ref, so uploads made with this record can be accepted by it.
account::Record signed_in(test::Standin& standin)
{
    account::Record record{ServiceAddress(standin.url()), "Jürgen", "box", standin.url() + "/api/upload",
                           "0123456789abcdef0123456789abcdef"};
    account::save_token(record.token_ref, standin.issue_token("Jürgen", "box"));
    return record;
}

// Writes a solid 64x48 PNG into dir whose red channel is seed * 40 % 256 (seed 1 gives 40, seed 7
// gives 24), so different seeds give different bytes. The seed is also in the file name, so
// reusing a seed in one dir overwrites the earlier file.
QString capture_png(const QTemporaryDir& dir, int seed = 1)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(seed * 40 % 256, 90, 200));
    const QString path = dir.filePath(QString("capture-%1.png").arg(seed));
    image.save(path, "PNG");
    return path;
}

// Moves a file's modification time back by the given seconds, so the outbox treats it as old.
// ASSERT_TRUE in a void helper only returns from the helper; the calling test keeps running.
void age(const QString& path, int seconds)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QDateTime past = QDateTime::currentDateTime().addSecs(-seconds);
    ASSERT_TRUE(file.setFileTime(past, QFileDevice::FileModificationTime));
}

// Members are constructed in declaration order, so the fresh home and the token-store variable
// already exist when box is constructed.
class OutboxTest : public ::testing::Test {
protected:
    test::FreshHome home;
    test::ScopedEnv store{"LUMORA_TOKEN_STORE", QString("file")};
    QTemporaryDir dir;
    outbox::Outbox box;
};

} // namespace

TEST(Backoff, DoublesFromTenSecondsUpToTenMinutesAndARetryAfterWins)
{
    struct Case {
        int attempts, retry_after;
        std::chrono::seconds wait;
    };
    // Expected waits show 10 s doubled per attempt (attempt 3 gives 40 s, attempt 6 gives 320 s)
    // and capped at 600 s (attempt 7 would be 640 s). A Retry-After wins when it is longer (120 s
    // beats 10 s) but not when it is shorter (3 s gives 10 s); it is not held to the 600 s cap
    // (1800 s). Zero attempts is treated like one.
    const std::vector<Case> cases = {
        {1, -1, 10s},   {2, -1, 20s},   {3, -1, 40s}, {6, -1, 320s},    {7, -1, 600s},
        {40, -1, 600s}, {1, 120, 120s}, {1, 3, 10s},  {7, 1800, 1800s}, {0, -1, 10s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outbox::backoff(c.attempts, c.retry_after), c.wait) << c.attempts << " " << c.retry_after;
}

TEST(RetryAfter, SecondsOrAnHttpDateCappedAtAnHour)
{
    // The fixed "now" makes the HTTP-date cases exact: a date 2 min 30 s ahead gives 150, and a
    // date already past gives 0 instead of a negative value.
    const QDateTime now = QDateTime::fromString("2026-10-21T07:28:00Z", Qt::ISODate);
    EXPECT_EQ(FileUploader::retry_after_seconds("120", now), 120);
    EXPECT_EQ(FileUploader::retry_after_seconds(" 0 ", now), 0);
    EXPECT_EQ(FileUploader::retry_after_seconds("999999", now), FileUploader::MAX_RETRY_AFTER_S);
    EXPECT_EQ(FileUploader::retry_after_seconds("Wed, 21 Oct 2026 07:30:30 GMT", now), 150);
    EXPECT_EQ(FileUploader::retry_after_seconds("Wed, 21 Oct 2026 07:00:00 GMT", now), 0);
    // -1 means no usable Retry-After: empty text, a non-number, or a negative count. Surrounding
    // spaces are accepted (" 0 ").
    EXPECT_EQ(FileUploader::retry_after_seconds("", now), -1);
    EXPECT_EQ(FileUploader::retry_after_seconds("bald", now), -1);
    EXPECT_EQ(FileUploader::retry_after_seconds("-5", now), -1);
}

// Every way the real service can fail, answered by the stand-in over loopback: which may pass and which not.
TEST_F(OutboxTest, UploadFailuresAreToldRetryableOrPermanent)
{
    test::Standin standin;
    const auto record = signed_in(standin);
    const QString file = capture_png(dir);
    struct Case {
        QString rule;
        bool retryable;
        int retry_after;
    };
    // Each rule makes the standin answer the upload path with that status for the given count;
    // "drop" makes it drop the connection. 408, the 5xx answers and a dropped connection count as
    // retryable; the other 4xx answers are permanent. The retry-after option must come back
    // through result.retry_after.
    const std::vector<Case> cases = {
        {"/api/upload=503x1", true, -1},
        {"/api/upload=500x1", true, -1},
        {"/api/upload=504x1,text", true, -1},
        {"/api/upload=408x1", true, -1},
        {"/api/upload=429x1,retry-after=7", true, 7},
        {"/api/upload=503x1,retry-after=30", true, 30},
        {"/api/upload=dropx1", true, -1},
        {"/api/upload=400x1", false, -1},
        {"/api/upload=403x1", false, -1},
        {"/api/upload=413x1", false, -1},
        {"/api/upload=422x1", false, -1},
    };
    for (const Case& c : cases) {
        // Each case sets a fresh one-shot rule, so every iteration sees exactly one failure.
        standin.set_option("fail", c.rule);
        const UploadResult result = FileUploader::upload_file(file, record);
        EXPECT_FALSE(result.ok()) << c.rule.toStdString();
        EXPECT_EQ(result.status, UploadResult::Status::Failed) << c.rule.toStdString();
        EXPECT_EQ(result.retryable, c.retryable) << c.rule.toStdString();
        EXPECT_EQ(result.retry_after, c.retry_after) << c.rule.toStdString();
    }
    // The rules are used up: the next one goes through.
    EXPECT_TRUE(FileUploader::upload_file(file, record).ok());

    // 401 is reported separately as revoked and, unlike a 5xx, is not retryable.
    standin.set_option("fail", "/api/upload=401x1");
    const UploadResult revoked = FileUploader::upload_file(file, record);
    EXPECT_TRUE(revoked.revoked());
    EXPECT_FALSE(revoked.retryable);

    // Nobody listens on the port any more.
    auto gone = record;
    {
        // The standin is destroyed when the block ends, leaving a URL on which nothing listens; a
        // failed connection must be reported as retryable.
        test::Standin stopped;
        gone.upload_url = stopped.url() + "/api/upload";
    }
    const UploadResult unreachable = FileUploader::upload_file(file, gone);
    EXPECT_TRUE(unreachable.retryable) << unreachable.message.toStdString();
}

TEST_F(OutboxTest, AnEntryIsThePictureAndItsMetadataWrittenWhole)
{
    const QString png = capture_png(dir);
    outbox::Entry meta;
    meta.mode = outbox::FULLSCREEN;
    meta.direct = true;
    meta.account = "Jürgen";
    // add copies the picture into the outbox and writes its metadata; the id names both files.
    const outbox::Entry added = box.add(png, meta);
    EXPECT_FALSE(added.id.isEmpty());
    EXPECT_EQ(test::read_file(box.png_path(added.id)), test::read_file(png));
    // Only the two files: no temporary file stays behind.
    EXPECT_EQ(QDir(box.folder()).entryList(QDir::Files | QDir::Hidden),
              QStringList({added.id + ".json", added.id + ".png"}));
    // The outbox folder is under the fresh home's config path, so tests cannot touch each other's
    // or the user's files.
    EXPECT_EQ(box.folder(), QDir(home.config()).filePath("lumora/outbox"))
        << "in the data folder: " << box.folder().toStdString();

    const auto entries = box.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].mode, "fullscreen");
    EXPECT_TRUE(entries[0].direct);
    EXPECT_EQ(entries[0].account, "Jürgen");
    EXPECT_EQ(entries[0].attempts, 0);
    // A freshly added entry has no attempts yet and is due at once.
    EXPECT_TRUE(entries[0].due(QDateTime::currentDateTimeUtc()));

    EXPECT_TRUE(box.remove(added.id));
    EXPECT_TRUE(QDir(box.folder()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // A source that cannot be read leaves nothing behind and says so in German.
    try {
        // Reading the source file fails, so add must throw OutboxError and leave the folder empty.
        box.add(dir.filePath("fehlt.png"), meta);
        ADD_FAILURE() << "no failure";
    } catch (const outbox::OutboxError& e) {
        EXPECT_TRUE(e.text().startsWith("Aufnahme nicht in die Warteschlange geschrieben")) << e.what();
    }
    EXPECT_TRUE(QDir(box.folder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(OutboxTest, UnreadableMetadataIsSetAsideAndItsPictureStays)
{
    const outbox::Entry kept = box.add(capture_png(dir, 1), {});
    const outbox::Entry broken = box.add(capture_png(dir, 2), {});
    // Writes metadata that cuts off inside a JSON string, so it cannot be parsed.
    test::write_file(box.meta_path(broken.id), "{\"time\": \"kaputt");
    // Ageing the picture by an hour makes it old enough to be taken in again as an orphan.
    age(box.png_path(broken.id), 3600);

    const auto entries = box.entries();
    // The unreadable metadata is renamed with a ".damaged" suffix instead of being deleted.
    EXPECT_TRUE(QFile::exists(box.meta_path(broken.id) + ".damaged"));
    EXPECT_TRUE(QFile::exists(box.png_path(broken.id)));
    EXPECT_TRUE(
        test::process_log().contains("unlesbare Metadaten beiseitegelegt: " + box.meta_path(broken.id)));
    // The picture is taken back in with fresh metadata: nothing is lost.
    ASSERT_EQ(entries.size(), 2u);
    // The expected order puts the taken-in entry, whose picture was aged an hour, before the entry
    // that was added first.
    EXPECT_EQ(entries[1].id, kept.id);
    EXPECT_EQ(entries[0].id, broken.id);
    EXPECT_EQ(entries[0].attempts, 0);
}

TEST_F(OutboxTest, APictureWithoutMetadataIsTakenInOnlyWhenNoWriterCanStillBeAtIt)
{
    QDir().mkpath(box.folder());
    // Pictures put straight into the folder with no metadata; the id is the file name without
    // ".png".
    const QString fresh = QDir(box.folder()).filePath("20261216-000000000-aaaaaaaa.png");
    const QString old = QDir(box.folder()).filePath("20261215-000000000-bbbbbbbb.png");
    QFile::copy(capture_png(dir, 1), fresh);
    QFile::copy(capture_png(dir, 2), old);
    // Only the picture aged 120 s counts as finished; the one with the current time could still be
    // being written.
    age(old, 120);
    // A temporary file of a write a crash interrupted.
    const QString leftover = QDir(box.folder()).filePath("20261215-000000000-cccccccc.png.Ab12Cd");
    test::write_file(leftover, "halb");
    age(leftover, 120);

    const auto entries = box.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, "20261215-000000000-bbbbbbbb");
    EXPECT_TRUE(QFile::exists(fresh));
    EXPECT_FALSE(QFile::exists(leftover));
}

// The service is down, then answers 429 with a Retry-After, then refuses for good or takes it.
TEST_F(OutboxTest, AttemptsFollowTheServiceUntilTheUploadSucceedsOnce)
{
    test::Standin standin;
    const auto record = signed_in(standin);
    outbox::Entry entry = box.add(capture_png(dir), {});

    standin.set_option("fail", "/api/upload=503x1");
    QDateTime before = QDateTime::currentDateTimeUtc();
    // First failure: 503 is retryable, so the entry waits with one attempt and a next try about 10
    // s later.
    UploadResult result = box.attempt(entry, record);
    EXPECT_TRUE(result.retryable);
    EXPECT_EQ(entry.state, outbox::State::Waiting);
    EXPECT_EQ(entry.attempts, 1);
    EXPECT_NEAR(before.secsTo(entry.next_try), 10, 1);
    EXPECT_FALSE(entry.due(QDateTime::currentDateTimeUtc()));
    // What was written is what the next process reads.
    auto reread = box.find(entry.id);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->attempts, 1);
    EXPECT_EQ(reread->next_try, entry.next_try);
    EXPECT_FALSE(reread->in_flight);
    EXPECT_TRUE(reread->error.startsWith("Upload fehlgeschlagen (HTTP 503)"));

    standin.set_option("fail", "/api/upload=429x1,retry-after=120");
    before = QDateTime::currentDateTimeUtc();
    // Second attempt: the Retry-After of 120 s is longer than the 20 s backoff, so it wins.
    box.attempt(entry, record);
    EXPECT_NEAR(before.secsTo(entry.next_try), 120, 1);

    standin.set_option("fail", "/api/upload=503x1");
    before = QDateTime::currentDateTimeUtc();
    box.attempt(entry, record);
    // Third attempt: no Retry-After, so the backoff for three attempts, 40 s, applies.
    EXPECT_NEAR(before.secsTo(entry.next_try), 40, 1) << "third failure";
    EXPECT_EQ(standin.count("/api/upload"), 3);

    // No rule is left, so this upload succeeds.
    result = box.attempt(entry, record);
    ASSERT_TRUE(result.ok()) << result.message.toStdString();
    EXPECT_EQ(entry.link, result.link);
    // After success the link is saved in the metadata but the entry stays in the outbox, not due,
    // until something records and removes it.
    EXPECT_EQ(box.find(entry.id)->link, result.link) << "the link is written before the entry goes";
    EXPECT_FALSE(box.find(entry.id)->due(QDateTime::currentDateTimeUtc()));
    EXPECT_EQ(standin.count("/api/upload"), 4);
    auto uploads = standin.journal("/api/upload");
    EXPECT_EQ(uploads.back()["status"], 200);
}

TEST_F(OutboxTest, APermanentRefusalOrAMissingSignInIsNotRetriedByTime)
{
    test::Standin standin;
    auto record = signed_in(standin);
    outbox::Entry refused = box.add(capture_png(dir, 1), {});
    standin.set_option("fail", "/api/upload=413x1");
    // 413 is permanent: the entry becomes Failed and is not due even 30 days later.
    box.attempt(refused, record);
    EXPECT_EQ(refused.state, outbox::State::Failed);
    EXPECT_FALSE(refused.due(QDateTime::currentDateTimeUtc().addDays(30)));

    outbox::Entry revoked = box.add(capture_png(dir, 2), {});
    standin.set_option("fail", "/api/upload=401x1");
    box.attempt(revoked, record);
    EXPECT_EQ(revoked.state, outbox::State::SignIn);
    EXPECT_FALSE(revoked.due(QDateTime::currentDateTimeUtc().addDays(30)));

    outbox::Entry signed_out = box.add(capture_png(dir, 3), {});
    // With no account the attempt ends in SignIn without any request, which is why the standin
    // counts only two uploads.
    box.attempt(signed_out, std::nullopt);
    EXPECT_EQ(signed_out.state, outbox::State::SignIn);
    EXPECT_EQ(standin.count("/api/upload"), 2);

    // All three stay until the user removes them.
    EXPECT_EQ(box.count(), 3u);
    // None of the three will come due by time, so the earliest next try over all entries is
    // invalid.
    EXPECT_FALSE(outbox::Outbox::next_try(box.entries()).isValid());
}

// A process that ended during an attempt left the entry marked; the next start tries it again, once.
TEST_F(OutboxTest, AnAttemptCutOffByTheEndOfTheProcessIsDueAgainAtTheNextStart)
{
    outbox::Entry cut = box.add(capture_png(dir, 1), {});
    // Simulates an entry that a process marked in flight before ending, with a next try 600 s
    // away.
    cut.attempts = 1;
    cut.in_flight = true;
    cut.next_try = QDateTime::currentDateTimeUtc().addSecs(600);
    box.save(cut);
    outbox::Entry done = box.add(capture_png(dir, 2), {});
    // This one already has a link, so its upload had finished before the process ended.
    done.in_flight = true;
    done.link = "http://127.0.0.1/p/1";
    box.save(done);

    EXPECT_FALSE(box.find(cut.id)->due(QDateTime::currentDateTimeUtc()));
    // Only the entry without a link is counted and made due again; its attempt count stays 1.
    EXPECT_EQ(box.recover_interrupted(), 1);
    EXPECT_TRUE(box.find(cut.id)->due(QDateTime::currentDateTimeUtc()));
    EXPECT_EQ(box.find(cut.id)->attempts, 1);
    // Its link came back: it is finished by recording it, never uploaded again.
    EXPECT_FALSE(box.find(done.id)->due(QDateTime::currentDateTimeUtc()));
    EXPECT_EQ(box.find(done.id)->link, "http://127.0.0.1/p/1");
}

namespace {

// Adds a Runner to the outbox fixture and collects every delivered link.
class RunnerTest : public OutboxTest {
protected:
    // The account as the tray instance sees it when an attempt starts.
    std::optional<account::Record> account_;
    // The runner asks this lambda for the account at each attempt, so a test can change account_
    // at any time.
    outbox::Runner runner_{[this] { return account_; }};
    std::vector<QString> delivered_;

    void SetUp() override
    {
        QObject::connect(
            &runner_, &outbox::Runner::delivered,
            [this](const QString&, const QString& link, const QDateTime&) { delivered_.push_back(link); });
    }
    // Polls for up to 20 s until the outbox holds the given number of entries and none is in
    // flight.
    bool idle_with(int entries)
    {
        return test::wait_until(
            [&] { return static_cast<int>(box.entries().size()) == entries && !box_busy(); }, 20000);
    }
    // Reads the entries from disk, so it sees in_flight marks written by the runner.
    bool box_busy()
    {
        for (const auto& e : box.entries())
            if (e.in_flight)
                return true;
        return false;
    }
};

} // namespace

// Service down, capture, service up: one upload, the link in the history, the capture out of the outbox.
TEST_F(RunnerTest, AWaitingCaptureIsDeliveredOnceWhenTheServiceIsBack)
{
    test::Standin standin;
    account_ = signed_in(standin);
    // The first two uploads fail with 503, the third succeeds.
    standin.set_option("fail", "/api/upload=503x2");
    outbox::Entry entry;
    entry.mode = outbox::WINDOW;
    entry.local_copy = "/home/x/Bilder/a.png";
    const QString id = box.add(capture_png(dir), entry).id;

    runner_.start();
    ASSERT_TRUE(test::wait_until([&] { return standin.count("/api/upload") == 1 && !box_busy(); }, 20000));
    ASSERT_EQ(box.entries().size(), 1u);
    EXPECT_EQ(box.entries()[0].attempts, 1);
    // After one failure the runner's next try is the 10 s backoff.
    EXPECT_NEAR(QDateTime::currentDateTimeUtc().secsTo(runner_.next_try()), 10, 1);
    EXPECT_EQ(runner_.count(), 1);

    // The back-off passes by itself (10 s), the service fails once more, then a success elsewhere makes it
    // try at once instead of waiting 20 s.
    ASSERT_TRUE(test::wait_until([&] { return standin.count("/api/upload") == 2 && !box_busy(); }, 20000));
    // The second failure doubles the wait to 20 s; retry_waiting then tries at once instead of
    // waiting.
    EXPECT_NEAR(QDateTime::currentDateTimeUtc().secsTo(runner_.next_try()), 20, 1);
    runner_.retry_waiting();
    ASSERT_TRUE(idle_with(0));
    EXPECT_EQ(standin.count("/api/upload"), 3);
    // delivered is awaited separately, since the outbox can be empty before the signal has reached
    // the handler.
    ASSERT_TRUE(test::wait_until([&] { return delivered_.size() == 1; }, 5000));

    // The history record carries the capture's mode, size, local copy and outbox id, and the
    // outbox folder is empty afterwards.
    history::History db;
    const auto records = db.latest();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].link, delivered_[0]);
    EXPECT_EQ(records[0].source, "window");
    EXPECT_EQ(records[0].pixels, QSize(64, 48));
    EXPECT_EQ(records[0].local_path, "/home/x/Bilder/a.png");
    EXPECT_EQ(records[0].outbox_id, id);
    EXPECT_FALSE(records[0].thumbnail.isEmpty());
    EXPECT_TRUE(QDir(box.folder()).entryList(QDir::Files).isEmpty());
}

TEST_F(RunnerTest, ARefusedSignInWaitsForTheNextAndAnotherAccountOnlyWhenConfirmed)
{
    test::Standin standin;
    account_ = signed_in(standin);
    outbox::Entry mine;
    mine.account = "Jürgen";
    outbox::Entry theirs;
    theirs.account = "Anna";
    box.add(capture_png(dir, 1), mine);
    box.add(capture_png(dir, 2), theirs);
    // Both captures get a 401, so both end in SignIn and nothing is due by time.
    standin.set_option("fail", "/api/upload=401x2");
    runner_.start();
    ASSERT_TRUE(test::wait_until([&] { return standin.count("/api/upload") == 2 && !box_busy(); }, 20000));
    for (const auto& e : box.entries())
        EXPECT_EQ(e.state, outbox::State::SignIn);
    EXPECT_FALSE(runner_.next_try().isValid());

    // Signed in again as Jürgen: his capture goes, Anna's waits for a yes.
    EXPECT_EQ(runner_.waiting_for_other_account("Jürgen"), 1);
    // Without confirmation only the signed-in account's entry is sent; the other account's entry
    // stays.
    runner_.resume_after_sign_in("Jürgen", false);
    ASSERT_TRUE(idle_with(1));
    EXPECT_EQ(box.entries()[0].account, "Anna");
    // With confirmation the other account's entry is sent too, making four uploads and two history
    // records.
    runner_.resume_after_sign_in("Jürgen", true);
    ASSERT_TRUE(idle_with(0));
    EXPECT_EQ(standin.count("/api/upload"), 4);
    EXPECT_EQ(history::History().count(), 2);
}

TEST_F(RunnerTest, RetryNowAndDiscardActOnOneCapture)
{
    test::Standin standin;
    account_ = signed_in(standin);
    const QString refused = box.add(capture_png(dir, 1), {}).id;
    const QString dropped = box.add(capture_png(dir, 2), {}).id;
    // Both get a permanent 400 and end as Failed.
    standin.set_option("fail", "/api/upload=400x2");
    runner_.start();
    ASSERT_TRUE(test::wait_until([&] { return standin.count("/api/upload") == 2 && !box_busy(); }, 20000));
    EXPECT_EQ(box.find(refused)->state, outbox::State::Failed);

    // discard deletes one capture; retry resends only the other, which then reaches the history.
    EXPECT_TRUE(runner_.discard(dropped));
    EXPECT_FALSE(box.find(dropped));
    runner_.retry(refused);
    ASSERT_TRUE(idle_with(0));
    EXPECT_EQ(standin.count("/api/upload"), 3);
    EXPECT_EQ(history::History().latest()[0].outbox_id, refused);
}

namespace {

// Starts the outbox tool with this process's environment, so it uses the same home and token
// store, and forwards its stderr. The caller owns the returned process.
QProcess* start_tool(const QStringList& args)
{
    auto* process = new QProcess;
    process->setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(OUTBOX_TOOL, args);
    process->waitForStarted();
    return process;
}

// Waits, then sends SIGKILL so the tool gets no chance to clean up; afterwards reaps the process
// and deletes it.
void kill_hard(QProcess* process, int after_ms)
{
    QThread::msleep(static_cast<unsigned long>(after_ms));
    ::kill(static_cast<pid_t>(process->processId()), SIGKILL);
    process->waitForFinished(10000);
    delete process;
}

} // namespace

// kill -9 at any moment of the upload: afterwards every capture is uploaded at least once, recorded once,
// and the outbox is empty. A kill costs at most one repeat: the upload whose answer it cut off.
TEST_F(OutboxTest, KilledDuringTheUploadNothingIsLostAndEachKillCostsAtMostOneRepeat)
{
    // The slow option on the upload path makes it more likely that a kill lands while a request is
    // still open.
    test::Standin standin({"--slow", "/api/upload=0.15"});
    account::TokenResult signed_in;
    signed_in.access_token = standin.issue_token("Jürgen", "box");
    signed_in.account = "Jürgen";
    signed_in.device = "box";
    signed_in.server = ServiceAddress(standin.url());
    signed_in.upload_url = standin.url() + "/api/upload";
    // The tool is a separate process, so the account is stored with sign_in rather than held in
    // memory.
    account::sign_in(signed_in);
    QStringList ids;
    for (int i = 0; i < 6; ++i)
        ids << box.add(capture_png(dir, i), {}).id;

    // A fixed seed makes the kill times, 100 to 599 ms after start, the same on every run.
    QRandomGenerator random(11);
    const int kills = 8;
    for (int round = 0; round < kills; ++round)
        kill_hard(start_tool({"deliver"}), 100 + random.bounded(500));
    // A last run that is not killed must deliver everything left and exit with 0.
    std::unique_ptr<QProcess> last(start_tool({"deliver"}));
    ASSERT_TRUE(last->waitForFinished(60000));
    EXPECT_EQ(last->exitCode(), 0);

    EXPECT_TRUE(box.entries().empty());
    EXPECT_TRUE(QDir(box.folder()).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << QDir(box.folder()).entryList(QDir::Files | QDir::Hidden).join(" ").toStdString();
    std::map<std::string, int> stored;
    // Counts accepted uploads per file name; a capture is uploaded under its id plus ".png".
    for (const auto& request : standin.journal("/api/upload")) {
        if (request.value("status", 0) == 200)
            ++stored[request.value("file_name", std::string())];
    }
    const auto records = history::History().latest();
    EXPECT_EQ(records.size(), 6u);
    int repeats = 0;
    for (const QString& id : ids) {
        const int times = stored[QString(id + ".png").toStdString()];
        EXPECT_GE(times, 1) << id.toStdString();
        // An upload stored more than once means a kill cut off the answer to an upload that had
        // succeeded; each kill may cause at most one.
        repeats += std::max(0, times - 1);
        EXPECT_EQ(
            std::count_if(records.begin(), records.end(), [&](const auto& r) { return r.outbox_id == id; }),
            1);
    }
    EXPECT_LE(repeats, kills);
}

// kill -9 while captures are written into the outbox: every picture there is whole, and every entry that
// exists has its picture.
TEST_F(OutboxTest, KilledWhileWritingEveryPictureIsWholeOrAbsent)
{
    // Random pixels keep the PNG large, so writing it takes long enough for a kill to land
    // mid-write.
    QImage big(1600, 1200, QImage::Format_RGB32);
    QRandomGenerator random(5);
    for (int y = 0; y < big.height(); ++y)
        for (int x = 0; x < big.width(); ++x)
            big.setPixel(x, y, random.generate());
    const QString png = dir.filePath("big.png");
    ASSERT_TRUE(big.save(png, "PNG", 100));
    const QByteArray bytes = test::read_file(png);

    for (int round = 0; round < 6; ++round) {
        // Runs the tool's add command with the big picture and the argument "1000".
        QProcess* writer = start_tool({"add", png, "1000"});
        // Killed once it has written something, at a random moment of a later write.
        const int before = static_cast<int>(QDir(box.folder()).entryList({"*.json"}, QDir::Files).size());
        test::wait_until(
            [&] { return QDir(box.folder()).entryList({"*.json"}, QDir::Files).size() > before; }, 30000);
        kill_hard(writer, random.bounded(300));
    }

    const QDir folder(box.folder());
    int pictures = 0;
    for (const QString& name : folder.entryList({"*.png"}, QDir::Files)) {
        // Every picture in the folder must be byte-identical to the source; a torn picture would
        // fail here.
        EXPECT_EQ(test::read_file(folder.filePath(name)), bytes) << name.toStdString();
        ++pictures;
    }
    // Pictures without metadata are at most one per killed writer, and are taken in once old enough.
    const auto entries = box.entries();
    EXPECT_GE(pictures, static_cast<int>(entries.size()));
    // Each killed writer may leave at most one picture without metadata, so there are at most six
    // more pictures than entries.
    EXPECT_LE(pictures - static_cast<int>(entries.size()), 6);
    EXPECT_GT(entries.size(), 0u);
    for (const auto& entry : entries)
        EXPECT_TRUE(QFile::exists(box.png_path(entry.id)));
    // Ageing every picture and every leftover file by 120 s lets the next entries() take in orphan
    // pictures and delete temporary files.
    for (const QString& name : folder.entryList({"*.png"}, QDir::Files))
        age(folder.filePath(name), 120);
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
        if (!name.endsWith(".png") && !name.endsWith(".json"))
            age(folder.filePath(name), 120);
    EXPECT_EQ(static_cast<int>(box.entries().size()), pictures);
    // The temporary files of cut-off writes are gone too.
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
        EXPECT_TRUE(name.endsWith(".png") || name.endsWith(".json")) << name.toStdString();
}
