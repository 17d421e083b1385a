// The capture job on its own, without a window or a screen: a picture in, a link (or the reason why not) out,
// against the stand-in over loopback, with a fixed clock for the local copy's name. And what the window and
// the command line each hear of a result through their announcer.
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/pipeline/capture_job.h"
#include "service/account.h"
#include "service/http.h"
#include "service/outbox.h"
#include "support/desktop.h"
#include "support/process.h"
#include "support/standin.h"
#include "support/test_env.h"

using namespace lumora;

namespace {

QImage picture()
{
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 5, 90));
    return image;
}

const QDateTime FIXED(QDate(2026, 3, 4), QTime(5, 6, 7));

class CaptureJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_.set("TMPDIR", tmp_.path());
        env_.set("LUMORA_TOKEN_STORE", "file");
        ASSERT_TRUE(standin_.running());
        account::TokenResult token;
        token.access_token = standin_.issue_token("Jürgen");
        token.server = ServiceAddress(standin_.url());
        token.account = "Jürgen";
        token.device = "Test";
        record_ = account::sign_in(token);
    }

    pipeline::CaptureJob job() const
    {
        pipeline::CaptureJob job;
        job.image = picture();
        job.account = record_;
        job.direct = true;
        job.clock = [] { return FIXED; };
        return job;
    }

    QStringList temporary_files() const
    {
        return QDir(tmp_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
    }

    test::FreshHome home_;
    QTemporaryDir tmp_;
    test::ScopedEnv env_;
    test::Standin standin_;
    account::Record record_;
};

// Records what a result makes the window or the command line do.
class Recorder : public pipeline::Announcer {
public:
    explicit Recorder(bool takes) : takes_(takes) {}
    void copy(const QString& text, std::function<void(bool)> done) override
    {
        copied << text;
        done(takes_);
    }
    void notify(const QString& title, const QString& body, bool failure) override
    {
        notified << QStringList{title, body, failure ? "failure" : "ok"};
    }
    QStringList copied;
    QList<QStringList> notified;

private:
    bool takes_;
};

} // namespace

// The PNG goes up and comes back pixel for pixel; the local copy lands under the name the clock gives, with
// the same bytes; the steps are announced in order and the job's own temporary file is gone.
TEST_F(CaptureJobTest, PictureBecomesALinkAndALocalCopyNamedByTheClock)
{
    QTemporaryDir saves(home_.path("saves-XXXXXX"));
    pipeline::CaptureJob input = job();
    input.local_copy = pipeline::LocalCopy{saves.path(), "<title>_<yyyy>-<MM>-<dd>_<hh><mm><ss>.png"};
    std::vector<pipeline::Stage> stages;
    const pipeline::JobResult result =
        pipeline::run(input, [&](pipeline::Stage stage) { stages.push_back(stage); });

    ASSERT_TRUE(result.ok()) << result.failure().toStdString();
    EXPECT_TRUE(result.link().startsWith(standin_.url() + "/i/")) << result.link().toStdString();
    const QByteArray uploaded = http::get(result.link()).body;
    EXPECT_EQ(QImage::fromData(uploaded, "PNG").convertToFormat(QImage::Format_RGB32), picture());
    EXPECT_EQ(result.local_copy, saves.filePath("Screenshot_2026-03-04_050607.png"));
    EXPECT_EQ(test::read_file(result.local_copy), uploaded);
    EXPECT_EQ(stages,
              (std::vector<pipeline::Stage>{pipeline::Stage::SavingLocally, pipeline::Stage::Uploading}));
    EXPECT_EQ(standin_.count("/api/upload"), 1);
    EXPECT_EQ(temporary_files(), QStringList());
}

// The editor's marks are burnt in by the job, and a file the caller gave is written and left to the caller.
TEST_F(CaptureJobTest, MarksAreRenderedAndAGivenFileStaysTheCallers)
{
    const QString file = tmp_.filePath("given.png");
    pipeline::CaptureJob input = job();
    input.image = QImage();
    input.edited =
        EditedImage{picture(), {Redaction{QRect(8, 8, 24, 16), QString::fromLatin1(marks::BLACKOUT), 0}}};
    input.file = file;
    const pipeline::JobResult result = pipeline::run(input);

    ASSERT_TRUE(result.ok()) << result.failure().toStdString();
    const QImage uploaded =
        QImage::fromData(http::get(result.link()).body, "PNG").convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(uploaded, input.edited->render().convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(uploaded.pixel(10, 10), qRgb(0, 0, 0));
    EXPECT_EQ(uploaded.pixel(40, 40), picture().pixel(40, 40));
    EXPECT_EQ(temporary_files(), QStringList{"given.png"});
    EXPECT_EQ(QImage(file).convertToFormat(QImage::Format_RGB32), uploaded);
}

// Each way a job can fail says why, sends nothing it should not, and leaves no temporary file behind.
TEST_F(CaptureJobTest, FailuresTellWhyAndLeaveNoTemporaryFile)
{
    struct Case {
        const char* what;
        std::function<void(pipeline::CaptureJob&, test::ScopedEnv&)> arrange;
        pipeline::JobResult::Outcome outcome;
        QString failure_start;
        bool revoked;
        int uploads;
    };
    const std::vector<Case> cases = {
        {"service refuses", [&](auto&, auto&) { standin_.set_option("fail", "/api/upload=500"); },
         pipeline::JobResult::Outcome::NotUploaded, "Upload fehlgeschlagen (HTTP 500): ", false, 1},
        {"token refused", [&](auto&, auto&) { standin_.set_option("fail", "/api/upload=401"); },
         pipeline::JobResult::Outcome::NotUploaded, QString::fromUtf8(REVOKED), true, 1},
        {"no account", [](pipeline::CaptureJob& job, auto&) { job.account.reset(); },
         pipeline::JobResult::Outcome::NotUploaded, QString::fromUtf8(NOT_SIGNED_IN), false, 0},
        // A temporary folder on a file system nobody can create files in, root included.
        {"picture not writable", [](auto&, test::ScopedEnv& env) { env.set("TMPDIR", "/proc"); },
         pipeline::JobResult::Outcome::NotWritten, "Bearbeitete Aufnahme konnte nicht gespeichert werden",
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standin_.clear_journal();
        pipeline::CaptureJob input = job();
        input.write_failure = "Bearbeitete Aufnahme konnte nicht gespeichert werden";
        pipeline::JobResult result;
        {
            test::ScopedEnv env;
            c.arrange(input, env);
            result = pipeline::run(input);
        }
        standin_.set_option("fail", "clear");
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_FALSE(result.ok());
        EXPECT_TRUE(result.link().isEmpty());
        EXPECT_TRUE(result.failure().startsWith(c.failure_start)) << result.failure().toStdString();
        EXPECT_EQ(result.revoked(), c.revoked);
        EXPECT_EQ(standin_.count("/api/upload"), c.uploads);
        EXPECT_EQ(temporary_files(), QStringList());
    }
}

// The service names the picture after the file-name pattern, as the local copy is named, not after the
// temporary file; a picture that waits in the outbox after a failure keeps that name for the next attempt.
TEST_F(CaptureJobTest, TheServiceGetsThePatternsNameNotTheTemporaryFiles)
{
    struct Case {
        const char* pattern;
        bool outbox;
        QString name; // empty: the temporary file's
    };
    const std::vector<Case> cases = {
        {"<title>_<yyyy>-<MM>-<dd>_<hh><mm><ss>.png", false, "Screenshot_2026-03-04_050607.png"},
        {"../<yyyy>/Bild.png", false, ".._2026_Bild.png"},
        {"Bild_<hh><mm>.png", true, "Bild_0506.png"},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        standin_.clear_journal();
        pipeline::CaptureJob input = job();
        input.name_pattern = c.pattern;
        input.keep_in_outbox = c.outbox;
        if (c.outbox)
            standin_.set_option("fail", "/api/upload=500");
        const pipeline::JobResult result = pipeline::run(input);
        standin_.set_option("fail", "clear");
        EXPECT_EQ(result.upload_name, c.name);
        if (c.outbox) {
            // The refused first attempt is not looked into by the stand-in; the next one is.
            ASSERT_FALSE(result.outbox_id.isEmpty());
            outbox::Outbox box;
            std::optional<outbox::Entry> entry = box.find(result.outbox_id);
            ASSERT_TRUE(entry);
            EXPECT_TRUE(box.attempt(*entry, record_).ok());
        } else {
            EXPECT_TRUE(result.ok()) << result.failure().toStdString();
        }
        const QString sent =
            QString::fromStdString(standin_.journal("/api/upload").back()["file_name"].get<std::string>());
        if (c.name.isEmpty())
            EXPECT_TRUE(sent.startsWith("lumora_") && sent.endsWith(".png")) << sent.toStdString();
        else
            EXPECT_EQ(sent, c.name);
    }
    EXPECT_EQ(temporary_files(), QStringList());
}

// A missing folder only skips the copy, with the caller's wording of the warning; the upload goes on.
TEST_F(CaptureJobTest, MissingFolderSkipsTheCopyOnly)
{
    const QString folder = home_.path("fehlt");
    pipeline::CaptureJob input = job();
    input.local_copy = pipeline::LocalCopy{folder, "<title>.png", "Kein Ordner: %1"};
    test::LogCapture log;
    const pipeline::JobResult result = pipeline::run(input);
    ASSERT_TRUE(result.ok()) << result.failure().toStdString();
    EXPECT_TRUE(result.local_copy.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(log.text().contains(" - WARNING - Kein Ordner: " + folder + "\n"))
        << log.text().toStdString();
}

// What the announcer hears: a link goes to the clipboard and the notification's title tells whether it was
// taken; a failure only notifies.
TEST(CaptureJobAnnounce, LinkAndFailureReachTheAnnouncer)
{
    pipeline::JobResult uploaded;
    uploaded.outcome = pipeline::JobResult::Outcome::Uploaded;
    uploaded.upload = UploadResult::uploaded("https://i.example/a.png");
    pipeline::JobResult refused;
    refused.outcome = pipeline::JobResult::Outcome::NotUploaded;
    refused.upload = UploadResult::failure("Upload fehlgeschlagen (HTTP 500): nein");
    struct Case {
        const char* what;
        const pipeline::JobResult& result;
        bool clipboard_takes;
        QStringList copied;
        QStringList notified;
    };
    const std::vector<Case> cases = {
        {"copied",
         uploaded,
         true,
         {"https://i.example/a.png"},
         {"Link kopiert", "https://i.example/a.png", "ok"}},
        {"clipboard refused",
         uploaded,
         false,
         {"https://i.example/a.png"},
         {"Hochgeladen", "https://i.example/a.png", "ok"}},
        {"failure",
         refused,
         true,
         {},
         {"Upload fehlgeschlagen", "Upload fehlgeschlagen (HTTP 500): nein", "failure"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder recorder(c.clipboard_takes);
        std::optional<bool> done;
        pipeline::announce(c.result, recorder, [&](bool copied) { done = copied; });
        EXPECT_EQ(recorder.copied, c.copied);
        EXPECT_EQ(recorder.notified, QList<QStringList>{c.notified});
        EXPECT_EQ(done, c.result.ok() ? std::optional<bool>(c.clipboard_takes) : std::nullopt);
    }
}
