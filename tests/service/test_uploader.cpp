#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>

#include "service/account.h"
#include "service/answers.h"
#include "service/http.h"
#include "service/uploader.h"
#include "support/standin.h"
#include "support/test_env.h"

using namespace lumora;

namespace {

// A signed-in device of the stand-in: a real token in the real token store, and its record.
account::Record signed_in(test::Standin& standin, const QString& upload_path = "/api/upload")
{
    account::Record record{ServiceAddress(standin.url()), "Jürgen", "box", standin.url() + upload_path,
                           "0123456789abcdef0123456789abcdef"};
    // The token is written through account::save_token under the record's token_ref, and
    // upload_file has to read it back from the store the fixture selected. Without this call the
    // upload sees no token and reports NotSignedIn.
    account::save_token(record.token_ref, standin.issue_token("Jürgen", "box"));
    return record;
}

QString fixture_file(const QTemporaryDir& dir, const QByteArray& bytes = QByteArray(70000, 'x'))
{
    QString path = dir.filePath("shot.png");
    test::write_file(path, bytes);
    return path;
}

TEST(FindLink, TheFirstAddressUpToACharacterThatCannotStandInIt)
{
    struct Case {
        QString answer, link;
    };
    const std::vector<Case> cases = {
        {"Fertig: http://v.example/a/b?x=1 und mehr", "http://v.example/a/b?x=1"},
        {"{\"url\": \"https://v.example/i/9.png\", \"page\": \"https://v.example/p/9\"}",
         "https://v.example/i/9.png"},
        {"<a href='https://v.example/x'>", "https://v.example/x"},
        {"https:\\/\\/v.example\\/x", ""},
        {"HTTPS://v.example/x", ""},
        {"nur http:// und dann https://ok.example/1", "https://ok.example/1"},
        {"https://a.example/x|y", "https://a.example/x"},
        {"kein Link", ""},
        // Control characters (other than white space) right after the address: the terminal would show
        // another address than the one copied, so it is no link at all.
        {"https://a.example/x\x1b]8;;https://b.example/\x07", ""},
        {"https://a.example/\x1b[2Kx", ""},
        {"https://a.example/x\x08\x08\x08y", ""},
        {QString("https://a.example/x") + QChar(0x9b) + "31m", ""},
        {"https://a.example/x\tmehr", "https://a.example/x"},
        {"https://a.example/x\r\nmehr", "https://a.example/x"},
        {"https://a.example/x \x1b[0m", "https://a.example/x"},
    };
    // Streaming the answer text into the failure note makes a failing case name its input.
    for (const auto& c : cases)
        EXPECT_EQ(FileUploader::find_link(c.answer), c.link) << c.answer.toStdString();
}

class Upload : public ::testing::Test {
protected:
    // Members are built in declaration order and torn down in reverse, so the fresh home is in
    // place before the token-store variable is set and is still there when that variable is
    // dropped.
    test::FreshHome home;
    // Selects the file-backed token store through the environment before any test body runs.
    test::ScopedEnv store{"LUMORA_TOKEN_STORE", QString("file")};
    QTemporaryDir dir;
};

TEST_F(Upload, StoresTheFileAndAnswersWithALinkThatServesIt)
{
    test::Standin standin;
    auto record = signed_in(standin);
    QByteArray bytes;
    // char(i * 7) wraps modulo 256. Because 7 is odd, every block of 256 bytes covers every byte
    // value, zero included, so any text conversion along the way would spoil the download
    // comparison below.
    for (int i = 0; i < 300000; ++i)
        bytes.append(char(i * 7));
    // Passing true asks for a direct link. The journal then shows a link part before the file, and
    // the answer points under /i/, where the raw bytes are served.
    const UploadResult direct = FileUploader::upload_file(fixture_file(dir, bytes), record, true);
    ASSERT_TRUE(direct.ok()) << direct.message.toStdString();
    const QString& link = direct.link;
    EXPECT_TRUE(link.startsWith(standin.url() + "/i/")) << link.toStdString();
    EXPECT_TRUE(direct.message.isEmpty());
    // Fetching the link and comparing all 300,000 bytes checks the whole round trip, not just that
    // some address came back.
    EXPECT_EQ(http::get(link).body, bytes);

    auto entry = standin.journal("/api/upload").at(0);
    EXPECT_EQ(entry["parts"], nlohmann::json({"link", "file"}));
    EXPECT_EQ(entry["file_name"], "shot.png");
    EXPECT_EQ(entry["direct"], true);

    // fixture_file overwrites shot.png with the default 70,000 bytes. With false the link points
    // under /p/, and that page only has to answer with status 200.
    const UploadResult shown = FileUploader::upload_file(fixture_file(dir), record, false);
    ASSERT_TRUE(shown.ok());
    const QString& page = shown.link;
    EXPECT_TRUE(page.startsWith(standin.url() + "/p/"));
    // Without the direct flag only the file part is sent.
    EXPECT_EQ(standin.journal("/api/upload").at(1)["parts"], nlohmann::json({"file"}));
    EXPECT_EQ(http::get(page).status, 200);
}

TEST_F(Upload, AnswersAndTheirResults)
{
    test::Standin standin;
    auto record = signed_in(standin);
    QString file = fixture_file(dir);
    struct Case {
        const char* form;
        bool ok;
        QString expected_prefix;
    };
    // Only an answer that names a usable http(s) link is an upload; anything else fails without a link,
    // so nothing else reaches the clipboard, the last-link field or the browser.
    const std::vector<Case> cases = {
        {"text", true, standin.url() + "/p/"},
        {"html", true, standin.url() + "/p/"},
        {"no-link", false, {}},
        {"escaped", false, {}},
        {"upper", false, {}},
        {"control", false, {}},
        {"empty", false, {}},
        {"truncated", false, {}},
        {"page", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        standin.set_option("upload-answer", c.form);
        const UploadResult result = FileUploader::upload_file(file, record);
        EXPECT_EQ(result.ok(), c.ok);
        if (c.ok) {
            EXPECT_TRUE(result.link.startsWith(c.expected_prefix)) << result.link.toStdString();
        } else {
            EXPECT_EQ(result.status, UploadResult::Status::Failed);
            EXPECT_TRUE(result.link.isEmpty()) << result.link.toStdString();
            // Every rejected form ends with the same NO_ADDRESS message, whatever the body held.
            EXPECT_EQ(result.message, NO_ADDRESS);
        }
    }
    standin.unset_option("upload-answer");

    // A 201 counts as a failure even though its body begins with a url field. The message quotes
    // the status and the start of the body.
    standin.set_option("upload-status", "201");
    const UploadResult created_result = FileUploader::upload_file(file, record);
    const QString& created = created_result.message;
    EXPECT_EQ(created_result.status, UploadResult::Status::Failed);
    EXPECT_TRUE(created_result.link.isEmpty());
    EXPECT_TRUE(created.startsWith("Upload fehlgeschlagen (HTTP 201): {\"url\":")) << created.toStdString();
    standin.unset_option("upload-status");

    // Only the first 200 characters of a long body are shown.
    standin.set_option("upload-status", "500");
    // A 400-character pad makes the body longer than 200 characters, so the cut is what the length
    // check sees.
    standin.set_option("upload-pad", "400");
    const UploadResult failed_result = FileUploader::upload_file(file, record);
    const QString& failed = failed_result.message;
    EXPECT_EQ(failed_result.status, UploadResult::Status::Failed);
    EXPECT_TRUE(failed.startsWith("Upload fehlgeschlagen (HTTP 500): {")) << failed.toStdString();
    // Measuring the prefix with QString::size makes the check exact: one body character more or
    // less fails it.
    EXPECT_EQ(failed.size(), QString("Upload fehlgeschlagen (HTTP 500): ").size() + 200);
    standin.unset_option("upload-pad");

    // A refusal's body reaches the terminal and the notification without its control characters.
    standin.set_option("upload-answer", "control");
    const UploadResult control_result = FileUploader::upload_file(file, record);
    const QString& control = control_result.message;
    EXPECT_FALSE(control_result.ok());
    EXPECT_TRUE(control.startsWith("Upload fehlgeschlagen (HTTP 500): http")) << control.toStdString();
    // Rejects C0 characters below 0x20 and DEL plus the C1 range 0x7f to 0x9f. That also rules out
    // tab and line breaks in the message.
    for (const QChar c : control)
        EXPECT_FALSE(c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f)) << c.unicode();
    standin.unset_option("upload-answer");
    standin.unset_option("upload-status");
}

TEST_F(Upload, AnAnswerLargerThanTheCapFailsWithAClearMessage)
{
    test::Standin standin;
    auto record = signed_in(standin);
    // Three MiB of padding is three times the 1024 KiB cap named in the message, so the answer is
    // over the cap whatever else the body holds.
    standin.set_option("upload-pad", QString::number(3 * 1024 * 1024));
    const UploadResult result = FileUploader::upload_file(fixture_file(dir), record);
    EXPECT_EQ(result.status, UploadResult::Status::Failed);
    EXPECT_EQ(result.message, "Upload fehlgeschlagen: Antwort des Servers zu groß (mehr als 1024 KiB)");
}

TEST_F(Upload, AFileThatShrinksWhileItIsSentFailsAtOnce)
{
    test::Standin standin;
    auto record = signed_in(standin);
    // Announced as 70,000 bytes; only the first half is there when it is read.
    const QString path = fixture_file(dir);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The size is read while the file still holds 70,000 bytes. The file stays open, and the
    // resize on its path then cuts it to 35,000, so the length announced in the part exceeds what
    // can be read.
    const qint64 announced = file.size();
    ASSERT_TRUE(QFile::resize(path, announced / 2));
    http::FilePart part{"file", "shot.png", &file, announced};
    // The failure comes at once; a stalled transfer would end in the (shortened) read time-out instead.
    http::Options options;
    // A three-second read time-out keeps a stall short. The expected German text shows that the
    // short file itself was detected, not the time-out.
    options.read_timeout = std::chrono::seconds(3);
    try {
        // load_token is dereferenced unchecked because signed_in has just stored a token under
        // this ref.
        http::post_multipart(record.upload_url, {}, part, *account::load_token(record.token_ref), options);
        ADD_FAILURE() << "no failure";
    } catch (const http::TransportError& error) {
        EXPECT_EQ(error.text(), "Die Datei hat sich während des Uploads geändert.");
    }
}

// Accepts only http or https with a non-empty host. file, javascript, ftp, scheme-relative and
// path-only addresses fail, as do an empty host, a space, an escape character or a plain message.
TEST(UsableLink, OnlyAbsoluteHttpAndHttpsAddressesWithAHost)
{
    for (const char* link : {"https://v.example/i/1.png", "http://127.0.0.1:8765/p/ab", "https://v.example"})
        EXPECT_TRUE(answers::usable_link(link)) << link;
    for (const char* link : {"", "file:///etc/passwd", "javascript:alert(1)", "https://", "https:///x",
                             "ftp://v.example/x", "https://v.example/a b", "https://v.example/\x1b[0m",
                             "Upload erfolgreich (keine Adresse erhalten)", "//v.example/x", "/i/1.png"})
        EXPECT_FALSE(answers::usable_link(link)) << link;
}

TEST(UploadTimeLimit, AMinuteAndASecondPer100KB)
{
    // The expected values follow 60 s plus one second per 100,000 bytes: 100,000 gives 61 s, and
    // 25,000,000 gives 60 + 250 = 310 s.
    EXPECT_EQ(FileUploader::time_limit(0), std::chrono::seconds(60));
    EXPECT_EQ(FileUploader::time_limit(100'000), std::chrono::seconds(61));
    EXPECT_EQ(FileUploader::time_limit(25'000'000), std::chrono::seconds(310));
}

// A hostile service: an answer that drips one byte at a time is never idle for the read time-out, so only
// the overall limit ends it, with a German text.
TEST_F(Upload, AnAnswerThatOnlyDripsEndsAtTheOverallLimit)
{
    test::Standin standin;
    auto record = signed_in(standin);
    // The drip option keeps the answer trickling, so no gap between bytes reaches the 2 s read
    // time-out and only the 3 s overall limit ends the call.
    standin.set_option("upload-drip", "300");
    QFile file(fixture_file(dir));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    http::FilePart part{"file", "shot.png", &file, file.size()};
    http::Options options;
    options.read_timeout = std::chrono::seconds(2);
    options.total_timeout = std::chrono::seconds(3);
    const auto started = std::chrono::steady_clock::now();
    try {
        http::post_multipart(record.upload_url, {}, part, *account::load_token(record.token_ref), options);
        ADD_FAILURE() << "no failure";
    } catch (const http::TransportError& error) {
        EXPECT_EQ(error.kind(), http::Failure::Timeout);
        EXPECT_EQ(error.text(), "Zeitüberschreitung: keine vollständige Antwort nach 3 s");
    }
    // Eight seconds leaves room above the 3 s limit for start-up and shutdown. It still fails if
    // the call were ended by nothing but the bytes running out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
}

// A redirect from an https upload address to plain http would send the picture in the clear: refused
// before anything reaches the http address. A plain-http service may redirect to http.
TEST_F(Upload, RedirectsNeverLeaveHttps)
{
    test::Standin plain;
    test::Standin secure({}, true);
    test::ScopedEnv trust("CURL_CA_BUNDLE", secure.cert_path());
    auto record = signed_in(secure);
    const QString file = fixture_file(dir);

    secure.set_option("upload-redirect", plain.url() + "/api/upload");
    const UploadResult refused = FileUploader::upload_file(file, record);
    EXPECT_EQ(refused.status, UploadResult::Status::Failed);
    EXPECT_EQ(refused.message,
              "Upload fehlgeschlagen: Weiterleitung auf eine unverschlüsselte Adresse abgelehnt");
    EXPECT_EQ(plain.count("/api/upload"), 0);
    EXPECT_EQ(secure.count("/api/upload"), 1);

    // https to https is followed (here back to the same service, which then answers).
    secure.set_option("upload-redirect", secure.url() + "/api/upload");
    // Clearing the journal makes the count cover only this upload. A redirect back to the same
    // route repeats, so more than one request arrives and the upload still ends without a link.
    secure.clear_journal();
    const UploadResult looped = FileUploader::upload_file(file, record);
    EXPECT_FALSE(looped.ok());
    EXPECT_GT(secure.count("/api/upload"), 1);
    secure.unset_option("upload-redirect");

    // The stand-in over http may redirect to http: the picture arrives there.
    test::Standin other;
    auto plain_record = signed_in(plain);
    plain.set_option("upload-redirect", other.url() + "/api/upload");
    FileUploader::upload_file(file, plain_record);
    EXPECT_EQ(other.count("/api/upload"), 1);
}

// libcurl's English reaches only the log; the user reads German.
TEST_F(Upload, TransportFailuresAreGermanForTheUserAndCurlsTextForTheLog)
{
    account::Record record;
    {
        test::Standin standin;
        record = signed_in(standin);
    }
    const UploadResult refused = FileUploader::upload_file(fixture_file(dir), record);
    EXPECT_EQ(refused.message, "Upload fehlgeschlagen: Keine Verbindung zum Server möglich");
    // The user sees German, while the log keeps libcurl's wording after a fixed " - ERROR -
    // Upload-Fehler: " marker.
    EXPECT_TRUE(test::process_log().contains(" - ERROR - Upload-Fehler: Failed to connect to 127.0.0.1"))
        << test::process_log().right(400).toStdString();
}

TEST_F(Upload, RefusedTokenIsRevoked)
{
    test::Standin standin;
    auto record = signed_in(standin);
    account::save_token(record.token_ref, "not-a-token-the-service-knows");
    const UploadResult result = FileUploader::upload_file(fixture_file(dir), record);
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.revoked());
    EXPECT_EQ(result.message, REVOKED);
}

TEST_F(Upload, NothingIsSentWithoutTokenOrFile)
{
    test::Standin standin;
    auto record = signed_in(standin);
    account::delete_token(record.token_ref);
    // A deleted token and no record at all both end as NotSignedIn, not revoked.
    for (const std::optional<account::Record>& account :
         {std::optional(record), std::optional<account::Record>()}) {
        const UploadResult result = FileUploader::upload_file(fixture_file(dir), account);
        EXPECT_EQ(result.status, UploadResult::Status::NotSignedIn);
        EXPECT_FALSE(result.revoked());
        EXPECT_EQ(result.message, NOT_SIGNED_IN);
    }

    // signed_in stores a fresh token, so the only failure left is the missing file, whose path
    // leads the message.
    record = signed_in(standin);
    const UploadResult missing = FileUploader::upload_file(dir.filePath("fehlt.png"), record);
    EXPECT_EQ(missing.status, UploadResult::Status::Failed);
    EXPECT_TRUE(missing.message.startsWith("Upload fehlgeschlagen: " + dir.filePath("fehlt.png") + ": "))
        << missing.message.toStdString();
    // No request at all shows that both checks run before anything is sent.
    EXPECT_EQ(standin.count("/api/upload"), 0);
}

TEST_F(Upload, TransportFailuresAreTextAndLogged)
{
    account::Record record;
    {
        test::Standin standin;
        record = signed_in(standin);
    } // gone: nothing listens on its port any more
    const UploadResult result = FileUploader::upload_file(fixture_file(dir), record);
    EXPECT_EQ(result.status, UploadResult::Status::Failed);
    // Only the message prefix and the log marker are checked, so any transport failure passes.
    EXPECT_TRUE(result.message.startsWith("Upload fehlgeschlagen: ")) << result.message.toStdString();
    QString log = test::process_log();
    EXPECT_TRUE(log.contains(" - ERROR - Upload-Fehler: ")) << log.right(400).toStdString();
}

TEST_F(Upload, CertificateIsVerified)
{
    test::Standin standin({}, true);
    auto record = signed_in(standin);
    QString file = fixture_file(dir);
    {
        test::ScopedEnv no_bundle("CURL_CA_BUNDLE", std::nullopt);
        test::ScopedEnv no_file("SSL_CERT_FILE", std::nullopt);
        const UploadResult refused = FileUploader::upload_file(file, record);
        EXPECT_EQ(refused.status, UploadResult::Status::Failed);
        EXPECT_TRUE(refused.message.startsWith("Upload fehlgeschlagen: ")) << refused.message.toStdString();
    }
    test::ScopedEnv trust("CURL_CA_BUNDLE", standin.cert_path());
    const UploadResult trusted = FileUploader::upload_file(file, record);
    EXPECT_TRUE(trusted.ok()) << trusted.message.toStdString();
    EXPECT_TRUE(trusted.link.startsWith("https://127.0.0.1:"));
}

} // namespace
