#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>

#include "service/account.h"
#include "service/http.h"
#include "service/uploader.h"
#include "support/standin.h"
#include "support/test_env.h"

using namespace lumora;

namespace {

// A signed-in device of the stand-in: a real token in the real token store, and its record.
account::Record signed_in(test::Standin& standin, const QString& upload_path = "/api/upload")
{
    account::Record record{standin.url(), "Jürgen", "box", standin.url() + upload_path,
                           "0123456789abcdef0123456789abcdef"};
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
    for (const auto& c : cases)
        EXPECT_EQ(FileUploader::find_link(c.answer), c.link) << c.answer.toStdString();
}

class Upload : public ::testing::Test {
protected:
    test::FreshHome home;
    test::ScopedEnv store{"LUMORA_TOKEN_STORE", QString("file")};
    QTemporaryDir dir;
};

TEST_F(Upload, StoresTheFileAndAnswersWithALinkThatServesIt)
{
    test::Standin standin;
    auto record = signed_in(standin);
    QByteArray bytes;
    for (int i = 0; i < 300000; ++i)
        bytes.append(char(i * 7));
    auto [ok, link] = FileUploader::upload_file(fixture_file(dir, bytes), record, true);
    ASSERT_TRUE(ok) << link.toStdString();
    EXPECT_TRUE(link.startsWith(standin.url() + "/i/")) << link.toStdString();
    EXPECT_EQ(http::get(link).body, bytes);

    auto entry = standin.journal("/api/upload").at(0);
    EXPECT_EQ(entry["parts"], nlohmann::json({"link", "file"}));
    EXPECT_EQ(entry["file_name"], "shot.png");
    EXPECT_EQ(entry["direct"], true);

    auto [ok2, page] = FileUploader::upload_file(fixture_file(dir), record, false);
    ASSERT_TRUE(ok2);
    EXPECT_TRUE(page.startsWith(standin.url() + "/p/"));
    EXPECT_EQ(standin.journal("/api/upload").at(1)["parts"], nlohmann::json({"file"}));
    EXPECT_EQ(http::get(page).status, 200);
}

TEST_F(Upload, AnswersAndTheirResults)
{
    test::Standin standin;
    auto record = signed_in(standin);
    QString file = fixture_file(dir);
    struct Case {
        const char* option;
        const char* value;
        bool ok;
        QString expected_prefix;
    };
    const std::vector<Case> cases = {
        {"upload-answer", "text", true, standin.url() + "/p/"},
        {"upload-answer", "html", true, standin.url() + "/p/"},
        {"upload-answer", "no-link", true, NO_ADDRESS},
        {"upload-answer", "escaped", true, NO_ADDRESS},
        {"upload-answer", "upper", true, NO_ADDRESS},
        {"upload-answer", "control", true, NO_ADDRESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        standin.set_option(c.option, c.value);
        auto [ok, text] = FileUploader::upload_file(file, record);
        EXPECT_EQ(ok, c.ok);
        EXPECT_TRUE(text.startsWith(c.expected_prefix)) << text.toStdString();
    }
    standin.unset_option("upload-answer");

    standin.set_option("upload-status", "201");
    auto [created_ok, created] = FileUploader::upload_file(file, record);
    EXPECT_FALSE(created_ok);
    EXPECT_TRUE(created.startsWith("Upload fehlgeschlagen (HTTP 201): {\"url\":")) << created.toStdString();
    standin.unset_option("upload-status");

    // Only the first 200 characters of a long body are shown.
    standin.set_option("upload-status", "500");
    standin.set_option("upload-pad", "400");
    auto [failed_ok, failed] = FileUploader::upload_file(file, record);
    EXPECT_FALSE(failed_ok);
    EXPECT_TRUE(failed.startsWith("Upload fehlgeschlagen (HTTP 500): {")) << failed.toStdString();
    EXPECT_EQ(failed.size(), QString("Upload fehlgeschlagen (HTTP 500): ").size() + 200);
    standin.unset_option("upload-pad");

    // A refusal's body reaches the terminal and the notification without its control characters.
    standin.set_option("upload-answer", "control");
    auto [control_ok, control] = FileUploader::upload_file(file, record);
    EXPECT_FALSE(control_ok);
    EXPECT_TRUE(control.startsWith("Upload fehlgeschlagen (HTTP 500): http")) << control.toStdString();
    for (const QChar c : control)
        EXPECT_FALSE(c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f)) << c.unicode();
    standin.unset_option("upload-answer");
    standin.unset_option("upload-status");
}

TEST_F(Upload, AnAnswerLargerThanTheCapFailsWithAClearMessage)
{
    test::Standin standin;
    auto record = signed_in(standin);
    standin.set_option("upload-pad", QString::number(3 * 1024 * 1024));
    auto [ok, text] = FileUploader::upload_file(fixture_file(dir), record);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "Upload fehlgeschlagen: Antwort des Servers zu groß (mehr als 1024 KiB)");
}

TEST_F(Upload, AFileThatShrinksWhileItIsSentFailsAtOnce)
{
    test::Standin standin;
    auto record = signed_in(standin);
    // Announced as 70,000 bytes; only the first half is there when it is read.
    const QString path = fixture_file(dir);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const qint64 announced = file.size();
    ASSERT_TRUE(QFile::resize(path, announced / 2));
    http::FilePart part{"file", "shot.png", &file, announced};
    // The failure comes at once; a stalled transfer would end in the (shortened) read time-out instead.
    http::Options options;
    options.read_timeout = std::chrono::seconds(3);
    try {
        http::post_multipart(record.upload_url, {}, part, *account::load_token(record.token_ref), options);
        ADD_FAILURE() << "no failure";
    } catch (const http::TransportError& error) {
        EXPECT_EQ(error.text(), "Die Datei hat sich während des Uploads geändert.");
    }
}

TEST_F(Upload, RefusedTokenIsRevoked)
{
    test::Standin standin;
    auto record = signed_in(standin);
    account::save_token(record.token_ref, "not-a-token-the-service-knows");
    auto [ok, text] = FileUploader::upload_file(fixture_file(dir), record);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, REVOKED);
}

TEST_F(Upload, NothingIsSentWithoutTokenOrFile)
{
    test::Standin standin;
    auto record = signed_in(standin);
    account::delete_token(record.token_ref);
    EXPECT_EQ(FileUploader::upload_file(fixture_file(dir), record),
              std::make_pair(false, QString(NOT_SIGNED_IN)));
    EXPECT_EQ(FileUploader::upload_file(fixture_file(dir), std::nullopt),
              std::make_pair(false, QString(NOT_SIGNED_IN)));

    record = signed_in(standin);
    auto [ok, text] = FileUploader::upload_file(dir.filePath("fehlt.png"), record);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(text.startsWith("Upload fehlgeschlagen: " + dir.filePath("fehlt.png") + ": "))
        << text.toStdString();
    EXPECT_EQ(standin.count("/api/upload"), 0);
}

TEST_F(Upload, TransportFailuresAreTextAndLogged)
{
    account::Record record;
    {
        test::Standin standin;
        record = signed_in(standin);
    } // gone: nothing listens on its port any more
    auto [ok, text] = FileUploader::upload_file(fixture_file(dir), record);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(text.startsWith("Upload fehlgeschlagen: ")) << text.toStdString();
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
        auto [ok, text] = FileUploader::upload_file(file, record);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(text.startsWith("Upload fehlgeschlagen: ")) << text.toStdString();
    }
    test::ScopedEnv trust("CURL_CA_BUNDLE", standin.cert_path());
    auto [ok, link] = FileUploader::upload_file(file, record);
    EXPECT_TRUE(ok) << link.toStdString();
    EXPECT_TRUE(link.startsWith("https://127.0.0.1:"));
}

} // namespace
