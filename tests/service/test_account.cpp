#include <QRegularExpression>
#include <gtest/gtest.h>

#include "service/account.h"

using namespace lumora;
using account::LoginError;

namespace {

TEST(SignInServer, ChoiceIsAllowedInPreReleaseBuildsAndDevelopmentRuns)
{
    EXPECT_TRUE(account::server_choice_allowed("1.0.1-ptb.1", true));
    EXPECT_TRUE(account::server_choice_allowed("1.0.1", false));
    EXPECT_FALSE(account::server_choice_allowed("1.0.1", true));
    // Tests run from the build tree.
    EXPECT_TRUE(account::server_choice_allowed());
}

TEST(SignInServer, LoginServerTable)
{
    const QString fallback = QString::fromUtf8(account::DEFAULT_SERVER);
    struct Case {
        QString wanted;
        bool allowed;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"https://other.example/", true, "https://other.example"},
        {"https://other.example//", true, "https://other.example"},
        {"https://other.example", false, fallback},
        {"", true, fallback},
        {"", false, fallback},
    };
    for (const auto& c : cases)
        EXPECT_EQ(account::login_server(c.wanted, c.allowed), c.expected) << c.wanted.toStdString();
    EXPECT_FALSE(fallback.endsWith('/'));
}

TEST(SignInServer, DeviceNameIsTheHostNameCutTo60)
{
    EXPECT_EQ(account::device_name(QString(70, 'h')), QString(60, 'h'));
    EXPECT_EQ(account::device_name(QString()), "Mein Rechner");
    EXPECT_EQ(account::device_name("box"), "box");
    EXPECT_FALSE(account::device_name().isEmpty());
}

TEST(Pkce, ChallengeOfTheReferenceVerifier)
{
    // The example pair of RFC 7636, appendix B.
    EXPECT_EQ(account::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshValuesHaveTheirLengthsAndAlphabet)
{
    const QRegularExpression url_safe("^[A-Za-z0-9_-]+$");
    const account::Pkce first = account::make_pkce();
    const account::Pkce second = account::make_pkce();
    EXPECT_EQ(first.verifier.size(), 86);
    EXPECT_EQ(first.challenge.size(), 43);
    EXPECT_EQ(first.challenge, account::pkce_challenge(first.verifier));
    EXPECT_TRUE(url_safe.match(first.verifier).hasMatch());
    EXPECT_TRUE(url_safe.match(first.challenge).hasMatch());
    EXPECT_NE(first.verifier, second.verifier);
    const QString state = account::make_state();
    EXPECT_EQ(state.size(), 32);
    EXPECT_TRUE(url_safe.match(state).hasMatch());
    EXPECT_NE(state, account::make_state());
}

http::Response answer(long status, const QByteArray& body)
{
    http::Response response;
    response.status = status;
    response.body = body;
    return response;
}

TEST(TokenResult, FailuresInTheirOrder)
{
    struct Case {
        long status;
        QByteArray body;
        QString message;
    };
    const std::vector<Case> cases = {
        {503, "<html>", "Der Server ist gerade nicht erreichbar (HTTP 503). Bitte gleich nochmal versuchen."},
        {502, "{\"access_token\": \"x\"}",
         "Der Server ist gerade nicht erreichbar (HTTP 502). Bitte gleich nochmal versuchen."},
        {200, "<html>Wartung</html>", "Unerwartete Antwort vom Server (HTTP 200)."},
        {500, "", "Unerwartete Antwort vom Server (HTTP 500)."},
        {400, "{\"error\": \"invalid_grant\"}", "Anmeldung fehlgeschlagen: invalid_grant"},
        {400, "{}", "Anmeldung fehlgeschlagen: 400"},
        {200, "{\"error\": \"odd\"}", "Anmeldung fehlgeschlagen: odd"},
        {200, "{\"account\": \"a\"}", "Anmeldung fehlgeschlagen: 200"},
        {200, "[1, 2]", "Anmeldung fehlgeschlagen: 200"},
        {401, "{\"access_token\": \"x\", \"error\": \"invalid_client\"}",
         "Anmeldung fehlgeschlagen: invalid_client"},
    };
    for (const auto& c : cases) {
        try {
            account::token_result(answer(c.status, c.body), "https://s.example");
            ADD_FAILURE() << "no failure for " << c.status << ' ' << c.body.toStdString();
        } catch (const LoginError& error) {
            EXPECT_EQ(error.text(), c.message);
        }
    }
}

TEST(TokenResult, SuccessAddsTheServer)
{
    const account::TokenResult result = account::token_result(
        answer(200,
               "{\"access_token\": \"tok\", \"account\": \"Jürgen\", \"server\": \"https://evil.example\"}"),
        "https://s.example");
    EXPECT_EQ(result.value("access_token").toString(), "tok");
    EXPECT_EQ(result.value("account").toString(), QString::fromUtf8("Jürgen"));
    EXPECT_EQ(result.value("server").toString(), "https://s.example");
}

TEST(Account, HostOfTheRecord)
{
    struct Case {
        QString server;
        QString host;
    };
    const std::vector<Case> cases = {
        {"https://vistrel.example", "vistrel.example"},
        {"http://127.0.0.1:8765", "127.0.0.1"},
        {"https://Vistrel.Example:443/base", "vistrel.example"},
        {"vistrel", "vistrel"},
        {"", ""},
    };
    for (const auto& c : cases) {
        account::Record record;
        record.server = c.server;
        EXPECT_EQ(account::host(record), c.host) << c.server.toStdString();
    }
}

} // namespace
