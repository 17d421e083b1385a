#include <gtest/gtest.h>

#include "service/http.h"
#include "service/useragent.h"
#include "support/standin.h"
#include "support/test_env.h"

using namespace lumora;
using http::Failure;
using http::TransportError;

namespace {

// A waiting function that only records what it was asked to wait.
struct RecordedSleep {
    // Delays in the order they were requested.
    std::vector<double> waits;
    // The returned function captures this, so the RecordedSleep must outlive every call made
    // through it.
    http::Sleep function()
    {
        return [this](double seconds) { waits.push_back(seconds); };
    }
};

TEST(Http, FormEncodingLikeAnHtmlForm)
{
    // An empty list encodes to empty bytes, not to a lone separator.
    EXPECT_EQ(http::form_encode({}), QByteArray());
    // Spaces become "+", non-ASCII text is percent-encoded as UTF-8, "&", "=", "/" and "+" are
    // escaped, "~-._" stay as they are, and an empty value still yields "e=".
    EXPECT_EQ(http::form_encode({{"a", "b c"}, {"x", QString::fromUtf8("ü&=/~-._+")}, {"e", ""}}),
              "a=b+c&x=%C3%BC%26%3D%2F~-._%2B&e=");
    // The colons and slashes of a nested address are escaped so it travels as a single value.
    EXPECT_EQ(http::form_encode({{"redirect_uri", "http://127.0.0.1:5/callback"}}),
              "redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback");
}

TEST(Http, PostSendsFormBodyUserAgentAndBearer)
{
    test::Standin standin;
    const QString device = QString::fromUtf8("Jürgens Box & Co");
    // Without a token no Authorization header is sent, as the journal's empty authorization shows.
    http::Response response = http::post(standin.url() + "/api/client/device",
                                         {{"client_id", "lumora-desktop"}, {"device_name", device}});
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.content_type().startsWith("application/json"));
    EXPECT_TRUE(response.text().contains("device_code"));

    const QString token = standin.issue_token();
    // An empty form with a token sends a zero-length body carrying the bearer header.
    response = http::post(standin.url() + "/api/client/revoke", {}, token);
    EXPECT_EQ(response.status, 200);

    const auto journal = standin.journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0]["method"], "POST");
    EXPECT_EQ(journal[0]["content_type"], "application/x-www-form-urlencoded");
    EXPECT_EQ(journal[0]["user_agent"], useragent::USER_AGENT().toStdString());
    EXPECT_EQ(journal[0]["authorization"], "");
    EXPECT_EQ(journal[0]["params"]["device_name"], device.toStdString());
    EXPECT_EQ(journal[1]["authorization"], QString("Bearer " + token).toStdString());
    EXPECT_EQ(journal[1]["body_size"], 0);
    EXPECT_EQ(journal[1]["user_agent"], useragent::USER_AGENT().toStdString());
    EXPECT_TRUE(standin.tokens().empty());
}

TEST(Http, EveryStatusIsAnAnswer)
{
    test::Standin standin({"--fail", "/api/client/settings=500", "--fail", "/x=200,text"});
    // A 500 comes back as a Response with its body, not as an exception.
    http::Response response = http::post(standin.url() + "/api/client/settings");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.text(), "{\"error\":\"http_500\"}");
    response = http::post(standin.url() + "/x");
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.content_type().startsWith("text/html"));
    // An unknown path is also an answer, 404, not a transport failure.
    EXPECT_EQ(http::post(standin.url() + "/nothing-here").status, 404);
}

TEST(Http, TransportFailuresKeepTheirKind)
{
    // "/slow" answers later than the 500 ms read timeout set below, which produces the Timeout
    // case.
    test::Standin standin({"--slow", "/slow=2"});
    http::Options quick;
    quick.read_timeout = std::chrono::milliseconds(500);
    struct Case {
        QString url;
        Failure kind;
    };
    // A closed port 1 gives Unreachable, an unparseable string and a non-HTTP scheme give
    // BadAddress, and the slow path gives Timeout.
    const std::vector<Case> cases = {
        {"http://127.0.0.1:1/api/client/token", Failure::Unreachable},
        {"not an address", Failure::BadAddress},
        {"ftp://127.0.0.1/x", Failure::BadAddress},
        {standin.url() + "/slow", Failure::Timeout},
    };
    // Each case must throw TransportError; ADD_FAILURE is reached only if post returns normally.
    for (const auto& c : cases) {
        try {
            http::post(c.url, {}, {}, quick);
            ADD_FAILURE() << "no failure for " << c.url.toStdString();
        } catch (const TransportError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.url.toStdString() << ": " << error.what();
            // Every failure carries a non-empty message for the log.
            EXPECT_FALSE(QString::fromUtf8(error.what()).isEmpty());
        }
    }
}

TEST(Http, PostRetryWaitsOneTwoFourSecondsAndStopsAfterFourAttempts)
{
    struct Case {
        const char* name;
        QStringList options;
        long status;
        int attempts;
        std::vector<double> waits;
    };
    // Going by the expected attempt counts, a "x3" suffix answers that many times and then the
    // next --fail rule applies. Waits double 1, 2, 4 and a fourth attempt ends the series; 400 is
    // returned at once, while 502, 503, 504 and a timeout are retried.
    const std::vector<Case> cases = {
        {"ok at once", {"--fail", "/api/client/token=200,error=x"}, 200, 1, {}},
        {"refusal returned at once", {"--fail", "/api/client/token=400"}, 400, 1, {}},
        {"three 503 then 200",
         {"--fail", "/api/client/token=503x3", "--fail", "/api/client/token=200,error=x"},
         200,
         4,
         {1, 2, 4}},
        {"four 503", {"--fail", "/api/client/token=503"}, 503, 4, {1, 2, 4}},
        {"502 and 504 then 400",
         {"--fail", "/api/client/token=502x1", "--fail", "/api/client/token=504x1", "--fail",
          "/api/client/token=400"},
         400,
         3,
         {1, 2}},
        {"a time-out then 200",
         {"--slow", "/api/client/token=2x1", "--fail", "/api/client/token=200,error=x"},
         200,
         2,
         {1}},
    };
    http::Options quick;
    quick.read_timeout = std::chrono::milliseconds(500);
    for (const auto& c : cases) {
        test::Standin standin(c.options);
        RecordedSleep sleep;
        const http::Response response = http::post_retry(standin.url() + "/api/client/token",
                                                         {{"grant_type", "x"}}, {}, sleep.function(), quick);
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(standin.count("/api/client/token"), c.attempts) << c.name;
        EXPECT_EQ(sleep.waits, c.waits) << c.name;
    }
    // The log line names the path, the status and the next wait; the 4 s wait precedes the fourth
    // attempt.
    EXPECT_TRUE(test::process_log().contains("/api/client/token: HTTP 503, neuer Versuch in 4 s"));
}

TEST(Http, PostRetryWithoutConnectionFailsWithTheUnreachableMessage)
{
    RecordedSleep sleep;
    try {
        // An unreachable server is retried with waits of 1, 2 and 4 s and then surfaces as a
        // LoginError with user-facing text, not as a TransportError.
        http::post_retry("http://127.0.0.1:1/api/client/device", {}, {}, sleep.function());
        ADD_FAILURE() << "no failure";
    } catch (const http::LoginError& error) {
        EXPECT_EQ(error.text(), "Der Server ist gerade nicht erreichbar. Bitte gleich nochmal versuchen.");
    }
    EXPECT_EQ(sleep.waits, (std::vector<double>{1, 2, 4}));
    EXPECT_TRUE(test::process_log().contains("http://127.0.0.1:1/api/client/device: "));
    EXPECT_TRUE(test::process_log().contains(", neuer Versuch in 2 s"));

    // A malformed address is not worth a second attempt.
    sleep.waits.clear();
    // BadAddress throws at once with no wait recorded.
    EXPECT_THROW(http::post_retry("bad address", {}, {}, sleep.function()), TransportError);
    EXPECT_TRUE(sleep.waits.empty());
}

TEST(Http, TlsIsVerifiedAndABundleFromTheEnvironmentIsTrusted)
{
    test::Standin standin({}, true);
    ASSERT_TRUE(standin.url().startsWith("https://"));
    const QString url = standin.url() + "/api/client/revoke";
    {
        // Both CA variables are unset for this scope and restored on leaving it, so the
        // certificate must fail verification with Tls.
        test::ScopedEnv env("CURL_CA_BUNDLE", std::nullopt);
        env.set("SSL_CERT_FILE", std::nullopt);
        try {
            http::post(url);
            ADD_FAILURE() << "a self-signed certificate was accepted";
        } catch (const TransportError& error) {
            EXPECT_EQ(error.kind(), Failure::Tls) << error.what();
        }
        // Not retried either.
        RecordedSleep sleep;
        // A TLS failure is thrown straight away by post_retry as well.
        EXPECT_THROW(http::post_retry(url, {}, {}, sleep.function()), TransportError);
        EXPECT_TRUE(sleep.waits.empty());
    }
    for (const char* variable : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        test::ScopedEnv env("CURL_CA_BUNDLE", std::nullopt);
        env.set("SSL_CERT_FILE", std::nullopt);
        env.set(variable, standin.cert_path());
        EXPECT_EQ(http::post(url).status, 401) << variable;
    }
    // Only requests that completed the handshake reached the service.
    EXPECT_EQ(standin.count("/api/client/revoke"), 2);
}

TEST(Http, GetStreamsIntoASinkThatCanStopIt)
{
    test::Standin standin;
    QByteArray streamed;
    int blocks = 0;
    // With a sink the body goes only to the sink, so response.body stays empty; returning true
    // asks for more data.
    http::Response response =
        http::get(standin.url() + "/gallery", {}, [&](const char* data, std::size_t size) {
            streamed.append(data, static_cast<int>(size));
            ++blocks;
            return true;
        });
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.isEmpty());
    EXPECT_TRUE(streamed.contains("Galerie"));
    EXPECT_GE(blocks, 1);

    try {
        // A sink returning false aborts the transfer, which is reported as Cancelled.
        http::get(standin.url() + "/gallery", {}, [](const char*, std::size_t) { return false; });
        ADD_FAILURE() << "not stopped";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), Failure::Cancelled);
    }

    http::Options small;
    // A 10-byte limit is smaller than the gallery page, so get without a sink fails with TooLarge.
    small.max_bytes = 10;
    try {
        http::get(standin.url() + "/gallery", small);
        ADD_FAILURE() << "no size limit";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), Failure::TooLarge);
    }

    // A failed status never reaches the sink; its body is kept for the caller.
    bool called = false;
    // An unknown user code gives 404; the sink is skipped and the error body stays in the
    // response.
    response = http::get(standin.url() + "/device/decide?user_code=NOPE", {}, [&](const char*, std::size_t) {
        called = true;
        return true;
    });
    EXPECT_EQ(response.status, 404);
    EXPECT_FALSE(called);
    EXPECT_TRUE(response.text().contains("Unbekannter Code"));
    // Streamed GETs carry the same user agent as posts.
    EXPECT_EQ(standin.journal("/gallery")[0]["user_agent"], useragent::USER_AGENT().toStdString());
}

} // namespace
