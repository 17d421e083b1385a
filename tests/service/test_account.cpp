/*
 * Checks the account functions that need no network: which sign-in server is chosen, how the
 * device is named, PKCE and state values, and how token, device-grant and upload-address answers
 * are judged. Answers are built in memory by answer() and passed straight to the parsers, so each
 * case pins one mapping from status and body to a result or a German error text. Most tests are
 * tables run in a loop, with the input streamed into each failure message so the failing row is
 * named.
 */
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "service/account.h"
#include "service/answers.h"

using namespace lumora;
using account::LoginError;

namespace {

TEST(SignInServer, ChoiceIsAllowedInPreReleaseBuildsAndDevelopmentRuns)
{
    // A pre-release suffix allows the choice either way. A plain version is refused only when the
    // second argument is true.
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
        EXPECT_EQ(account::login_server(c.wanted, c.allowed).text(), c.expected) << c.wanted.toStdString();
    // The fallback must already have the slash-free form the other rows produce.
    EXPECT_FALSE(fallback.endsWith('/'));
}

TEST(SignInServer, DeviceNameIsTheHostNameCutTo60)
{
    // Seventy characters are cut to 60. An empty name gets the fixed German default, and the form
    // without arguments uses the machine's own name, which must not come out empty.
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
    // A 43-character challenge is the unpadded base64url length of a 32-byte SHA-256 digest.
    EXPECT_EQ(first.verifier.size(), 86);
    EXPECT_EQ(first.challenge.size(), 43);
    EXPECT_EQ(first.challenge, account::pkce_challenge(first.verifier));
    EXPECT_TRUE(url_safe.match(first.verifier).hasMatch());
    EXPECT_TRUE(url_safe.match(first.challenge).hasMatch());
    // These inequalities only catch a generator that repeats itself.
    EXPECT_NE(first.verifier, second.verifier);
    const QString state = account::make_state();
    EXPECT_EQ(state.size(), 32);
    EXPECT_TRUE(url_safe.match(state).hasMatch());
    EXPECT_NE(state, account::make_state());
}

// Builds a Response with just status and body set; everything else keeps its default.
http::Response answer(long status, const QByteArray& body)
{
    http::Response response;
    response.status = status;
    response.body = body;
    return response;
}

// The rows trace the order of checks. 502 and 503 count as unreachable even when a token is in the
// body. A body that is not JSON, or is empty, gives the unexpected-answer text, and this holds for
// 200 and 500 alike. An "error" member wins over the status and over a token. Otherwise an answer
// without a token reports its bare status.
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
    // Every row must throw; reaching ADD_FAILURE means a failing answer was taken as success.
    for (const auto& c : cases) {
        try {
            account::token_result(answer(c.status, c.body), ServiceAddress("https://s.example"));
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
        ServiceAddress("https://s.example"));
    EXPECT_EQ(result.access_token, "tok");
    EXPECT_EQ(result.account, QString::fromUtf8("Jürgen"));
    // The server comes from the address passed in, never from the body, so a body naming another
    // server cannot move the account.
    EXPECT_EQ(result.server.text(), "https://s.example");
}

TEST(TokenResult, NamesFromTheServiceLoseTheirControlCharacters)
{
    const account::TokenResult result = account::token_result(
        answer(200, "{\"access_token\": \"tok\", \"account\": \"J\\u001b]0;x\\u0007\\u009bo\\b\", "
                    "\"device\": \"b\\r\\nox\"}"),
        ServiceAddress("https://s.example"));
    EXPECT_EQ(result.account, "J]0;xo");
    EXPECT_EQ(result.device, "box");
    try {
        account::token_result(answer(400, "{\"error\": \"bad\\u001b[2J\"}"),
                              ServiceAddress("https://s.example"));
        ADD_FAILURE() << "no failure";
    } catch (const LoginError& error) {
        EXPECT_EQ(error.text(), "Anmeldung fehlgeschlagen: bad[2J");
    }
}

TEST(DeviceGrant, NumbersAreBoundedAndTextsClean)
{
    struct Case {
        QByteArray members;
        long long interval, expires;
    };
    const std::vector<Case> cases = {
        {"", 5, 600},
        {R"(, "interval": 7, "expires_in": 900)", 7, 900},
        {R"(, "interval": 0, "expires_in": 0)", 5, 600},
        {R"(, "interval": -4, "expires_in": -1)", 5, 600},
        {R"(, "interval": 0.5, "expires_in": 0.5)", 1, 1},
        {R"(, "interval": "3", "expires_in": "120")", 3, 120},
        {R"(, "interval": "bald", "expires_in": [1])", 5, 600},
        {R"(, "interval": 1e300, "expires_in": 1e300)", answers::MAX_INTERVAL_S, answers::MAX_EXPIRES_S},
        {R"(, "interval": 9223372036854775807, "expires_in": 9223372036854775807)", answers::MAX_INTERVAL_S,
         answers::MAX_EXPIRES_S},
        {R"(, "interval": 18446744073709551615, "expires_in": -9223372036854775808)", answers::MAX_INTERVAL_S,
         600},
    };
    for (const auto& c : cases) {
        const auto grant = answers::device_grant(R"({"device_code": "d", "user_code": "AB\u001bCD", )"
                                                 R"("verification_uri": "https://s.example/device\u0007")" +
                                                 c.members + "}");
        ASSERT_TRUE(grant) << c.members.toStdString();
        EXPECT_EQ(grant->interval_s, c.interval) << c.members.toStdString();
        EXPECT_EQ(grant->expires_s, c.expires) << c.members.toStdString();
        EXPECT_EQ(grant->user_code, "ABCD");
        EXPECT_EQ(grant->verification_uri, "https://s.example/device");
    }
    // A non-object, an object without device_code and URI, or broken JSON yields no grant.
    EXPECT_FALSE(answers::device_grant("[]"));
    EXPECT_FALSE(answers::device_grant(R"({"user_code": "x"})"));
    EXPECT_FALSE(answers::device_grant("{"));
}

// An https address with a host passes for either server. http, in any letter case, passes only
// when the service itself is plain http at the same host and port. Other schemes, a missing host,
// scheme-relative addresses and control characters are refused.
TEST(UploadAddress, TheTokenGoesOverHttpsUnlessTheServiceItselfIsPlainHttp)
{
    struct Case {
        QString upload_url, server;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"https://up.example/api/upload", "https://s.example", true},
        {"http://up.example/api/upload", "https://s.example", false},
        {"HTTP://up.example/api/upload", "https://s.example", false},
        {"http://127.0.0.1:8765/api/upload", "http://127.0.0.1:8765", true},
        {"https://up.example/x", "http://127.0.0.1:8765", true},
        {"ftp://up.example/x", "http://127.0.0.1:8765", false},
        {"file:///etc/passwd", "https://s.example", false},
        {"https:///no-host", "https://s.example", false},
        {"//up.example/x", "https://s.example", false},
        {"https://up.example/x\x1b[0m", "https://s.example", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answers::upload_url_allowed(c.upload_url, c.server), c.allowed)
            << c.upload_url.toStdString();
}

TEST(Account, HostOfTheRecord)
{
    struct Case {
        QString server;
        QString host;
    };
    // The host is lowercased, without port or path; a bare word is its own host, and an empty
    // server gives an empty host.
    const std::vector<Case> cases = {
        {"https://vistrel.example", "vistrel.example"},
        {"http://127.0.0.1:8765", "127.0.0.1"},
        {"https://Vistrel.Example:443/base", "vistrel.example"},
        {"vistrel", "vistrel"},
        {"", ""},
    };
    for (const auto& c : cases) {
        account::Record record;
        record.server = ServiceAddress(c.server);
        EXPECT_EQ(account::host(record), c.host) << c.server.toStdString();
    }
}

} // namespace
