// The two sign-in flows against the service stand-in over real HTTP; the test plays the browser.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QSignalSpy>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <thread>

#include "service/account.h"
#include "service/login_worker.h"
#include "service/loopback_server.h"
#include "support/desktop.h"
#include "support/standin.h"
#include "support/test_env.h"

using namespace lumora;
using account::LoginError;
using namespace std::chrono_literals;

namespace {

// Expected pages are compared byte for byte with the loopback server's answers, so any change to
// its markup must be mirrored here.
const std::string PAGE_HEAD =
    "<!doctype html><meta charset=utf-8><title>Lumora Desktop</title><body style='font-family:sans-serif;"
    "background:#080a0c;color:#e6eef2;display:grid;place-items:center;height:90vh'><p>";
const std::string SIGNED_IN_PAGE = PAGE_HEAD + "Angemeldet. Du kannst dieses Fenster schließen.</p>";
const std::string ABORTED_PAGE = PAGE_HEAD + "Anmeldung abgebrochen. Du kannst dieses Fenster schließen.</p>";

// A status of 0 marks a request that got no response at all.
struct Page {
    int status = 0;
    std::string body;
    std::string content_type;
    std::string content_length;
};

// The test's browser: a GET that follows redirects across hosts, as a browser does.
Page browse(const QString& address)
{
    // The client is built from scheme and authority, and the request target is the path with its
    // query.
    const QUrl url(address);
    httplib::Client client(url.toString(QUrl::RemovePath | QUrl::RemoveQuery).toStdString());
    client.set_follow_location(true);
    const auto result = client.Get(url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString());
    // A failed connection yields an empty Page with status 0.
    if (!result)
        return Page{};
    // Content-Length is kept as text so it can be compared with the body's byte count.
    return Page{result->status, result->body, result->get_header_value("Content-Type"),
                result->get_header_value("Content-Length")};
}

QUrlQuery query_of(const QString& address)
{
    return QUrlQuery(QUrl(address));
}

// Opens the "/connect" page and presses one of its buttons.
Page decide_in_browser(const QString& connect_url, const char* decision)
{
    // The connect page embeds a hidden request id in lowercase hex; if it is missing, the page is
    // returned unchanged so the test can see why.
    const Page page = browse(connect_url);
    std::smatch match;
    if (page.status != 200 ||
        !std::regex_search(page.body, match, std::regex("name=request value='([0-9a-f]+)'")))
        return page;
    const QUrl url(connect_url);
    // The decision goes to the same origin; following its redirect ends at the loopback callback,
    // so the returned page is the loopback server's answer.
    return browse(url.toString(QUrl::RemovePath | QUrl::RemoveQuery) +
                  "/connect/decide?request=" + QString::fromStdString(match[1]) + "&decision=" + decision);
}

bool port_is_open(int port)
{
    // A one-second connection timeout; any answer, even 404, counts as the port being open.
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1);
    return static_cast<bool>(client.Get("/favicon.ico"));
}

// Listening sockets on a port, as "address:port" in /proc's hex notation.
QStringList listeners(int port)
{
    QStringList found;
    // The port as four uppercase hex digits, the way /proc prints it, e.g. 8080 becomes "1F90".
    const QString hex_port = QString("%1").arg(port, 4, 16, QChar('0')).toUpper();
    // Both the IPv4 and IPv6 tables are read, so a listener on either family is found.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const QStringList lines = QString::fromLatin1(test::read_file(table)).split('\n');
        for (const QString& line : lines) {
            // simplified() collapses the column padding so split gives field 1 as the local
            // address and field 3 as the state; state 0A is LISTEN.
            const QStringList fields = line.simplified().split(' ');
            if (fields.size() > 3 && fields[3] == "0A" && fields[1].endsWith(":" + hex_port))
                found << fields[1];
        }
    }
    return found;
}

// A browser sign-in running on its own thread; the address it wants opened arrives by the future.
struct BrowserFlow {
    // Fulfilled by the flow's open-address callback with the connect address.
    std::promise<QString> opened;
    std::future<account::TokenResult> result;
    // Handed to browser_login by pointer, which lets the test cancel a running flow.
    std::atomic<bool> cancelled{false};

    BrowserFlow(const QString& server, std::chrono::milliseconds timeout = 20s, const http::Sleep& sleep = {})
    {
        // A no-op sleep by default, so exchange retries do not slow the tests.
        const http::Sleep wait = sleep ? sleep : http::Sleep([](double) {});
        // browser_login blocks until the callback, a cancel or the timeout, so it runs on its own
        // thread while the test plays the browser.
        result = std::async(std::launch::async, [this, server, timeout, wait] {
            return account::browser_login(
                ServiceAddress(server),
                [this](const QString& url) {
                    // set_value may only be called once; a second open would throw.
                    opened.set_value(url);
                    return true;
                },
                QString::fromUtf8("Testgerät"), timeout, &cancelled, wait);
        });
    }
    // Blocks until the flow has opened its address; a promise hands out its future only once, so
    // call this once per flow.
    QString connect_url() { return opened.get_future().get(); }
    QString failure()
    {
        // get() rethrows the flow's LoginError; the future is consumed, so this cannot follow
        // result.get() on the same flow.
        try {
            result.get();
            return "(no failure)";
        } catch (const LoginError& error) {
            return error.text();
        }
    }
};

int redirect_port(const QString& connect_url)
{
    return QUrl(query_of(connect_url).queryItemValue("redirect_uri", QUrl::FullyDecoded)).port();
}

TEST(BrowserSignIn, SignsInThroughTheConnectPageAndTheLoopbackRedirect)
{
    test::Standin standin;
    // The trailing "/" checks that the connect address gets no double slash.
    BrowserFlow flow(standin.url() + "/");
    const QString connect = flow.connect_url();

    // The address: no double "/", the query in its order, form-encoded.
    ASSERT_TRUE(connect.startsWith(standin.url() +
                                   "/connect?client_id=lumora-desktop&device_name=Testger%C3%A4t&"
                                   "redirect_uri=http%3A%2F%2F127.0.0.1%3A"))
        << connect.toStdString();
    const QUrlQuery query = query_of(connect);
    const int port = redirect_port(connect);
    EXPECT_EQ(query.queryItemValue("redirect_uri", QUrl::FullyDecoded),
              QString("http://127.0.0.1:%1/callback").arg(port));
    // The state is 32 characters, and an S256 challenge, being base64url of a SHA-256 digest
    // without padding, is 43.
    EXPECT_EQ(query.queryItemValue("state").size(), 32);
    EXPECT_EQ(query.queryItemValue("code_challenge").size(), 43);
    EXPECT_TRUE(connect.endsWith("&code_challenge_method=S256"));

    // The loopback server listens on 127.0.0.1 only.
    EXPECT_EQ(listeners(port), QStringList{QString("0100007F:%1").arg(port, 4, 16, QChar('0')).toUpper()});

    // A browser asking for its tab icon first gets 404 with no body; the flow keeps waiting.
    const Page icon = browse(QString("http://127.0.0.1:%1/favicon.ico").arg(port));
    EXPECT_EQ(icon.status, 404);
    EXPECT_TRUE(icon.body.empty());
    // The favicon request did not end the flow: after 300 ms it is still pending.
    EXPECT_EQ(flow.result.wait_for(300ms), std::future_status::timeout);

    const Page page = decide_in_browser(connect, "approve");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, SIGNED_IN_PAGE);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    // The length is the page's byte count in UTF-8, so its non-ASCII letters count as two bytes
    // each.
    EXPECT_EQ(page.content_length, std::to_string(SIGNED_IN_PAGE.size()));

    const account::TokenResult result = flow.result.get();
    // The result's server has no trailing slash although the flow was given one.
    EXPECT_EQ(result.server.text(), standin.url());
    EXPECT_EQ(result.account, QString::fromUtf8("Jürgen"));
    EXPECT_EQ(result.device, QString::fromUtf8("Testgerät"));
    EXPECT_EQ(result.upload_url, standin.url() + "/api/upload");
    ASSERT_EQ(standin.tokens().size(), 1u);
    EXPECT_EQ(standin.tokens()[0]["token"], result.access_token.toStdString());

    // The exchange carried the verifier (the stand-in checked it against the challenge) and no client_id.
    const auto exchange = standin.journal("/api/client/token");
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_EQ(exchange[0]["params"]["grant_type"], "authorization_code");
    EXPECT_EQ(exchange[0]["params"]["redirect_uri"],
              QString("http://127.0.0.1:%1/callback").arg(port).toStdString());
    // The verifier sent with the exchange is 86 characters long.
    EXPECT_EQ(exchange[0]["params"]["code_verifier"].get<std::string>().size(), 86u);
    EXPECT_FALSE(exchange[0]["params"].contains("client_id"));

    // The server served this one sign-in and is gone.
    EXPECT_FALSE(port_is_open(port));
    EXPECT_TRUE(listeners(port).isEmpty());

    // The token reached neither the log nor the stand-in's request log.
    const QString token = result.access_token;
    EXPECT_FALSE(test::process_log().contains(token));
    EXPECT_FALSE(standin.output().contains(token));
}

TEST(BrowserSignIn, DeniedInTheBrowser)
{
    test::Standin standin;
    // No trailing slash here, unlike the first test.
    BrowserFlow flow(standin.url());
    const Page page = decide_in_browser(flow.connect_url(), "deny");
    EXPECT_EQ(page.body, ABORTED_PAGE);
    EXPECT_EQ(flow.failure(), "Die Anmeldung wurde im Browser abgelehnt.");
    // A denial ends the flow without any token request.
    EXPECT_EQ(standin.count("/api/client/token"), 0);
}

TEST(BrowserSignIn, TheRedirectIsCheckedBeforeAnyExchange)
{
    struct Case {
        const char* name;
        QString query; // "{state}" stands for the flow's state
        std::string page;
        QString failure;
        int exchanges;
    };
    const std::vector<Case> cases = {
        {"error with a code", "code=abc&state={state}&error=server_error", SIGNED_IN_PAGE,
         "Anmeldung fehlgeschlagen: server_error", 0},
        {"access denied", "error=access_denied&state={state}", ABORTED_PAGE,
         "Die Anmeldung wurde im Browser abgelehnt.", 0},
        {"neither code nor error", "state={state}", ABORTED_PAGE, "Anmeldung fehlgeschlagen: invalid_grant",
         1},
        // An empty error is dropped and the last of repeated states counts: the code is exchanged.
        {"empty error, repeated state", "state=x&code=abc&error=&state={state}", SIGNED_IN_PAGE,
         "Anmeldung fehlgeschlagen: invalid_grant", 1},
    };
    for (const auto& c : cases) {
        test::Standin standin;
        BrowserFlow flow(standin.url());
        const QString connect = flow.connect_url();
        QString query = c.query;
        // Puts the flow's real state into the case's query so the callback is accepted as this
        // flow's.
        query.replace("{state}", query_of(connect).queryItemValue("state"));
        const Page page =
            browse(QString("http://127.0.0.1:%1/callback?%2").arg(redirect_port(connect)).arg(query));
        EXPECT_EQ(page.body, c.page) << c.name;
        EXPECT_EQ(flow.failure(), c.failure) << c.name;
        EXPECT_EQ(standin.count("/api/client/token"), c.exchanges) << c.name;
    }
}

// Any local process can call the redirect. A callback without the flow's state gets a plain error page and
// ends nothing; the browser's answer with the right state still signs in, and the stray code is never
// exchanged.
TEST(BrowserSignIn, ACallbackWithAWrongStateIsRefusedAndTheFlowWaitsOn)
{
    test::Standin standin;
    BrowserFlow flow(standin.url());
    const QString connect = flow.connect_url();
    // A wrong state, a missing one, an empty one, and an error without a state: each gets a plain
    // 400 and the flow keeps waiting.
    for (const char* query : {"code=abc&state=other", "code=abc", "code=abc&state=", "error=access_denied"}) {
        const Page page =
            browse(QString("http://127.0.0.1:%1/callback?%2").arg(redirect_port(connect)).arg(query));
        EXPECT_EQ(page.status, 400) << query;
        EXPECT_EQ(page.content_type, "text/plain; charset=utf-8") << query;
        EXPECT_EQ(page.body, "Diese Antwort gehört nicht zu dieser Anmeldung.\n") << query;
    }
    EXPECT_EQ(flow.result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(decide_in_browser(connect, "approve").body, SIGNED_IN_PAGE);
    EXPECT_NO_THROW(flow.result.get());
    const auto exchanges = standin.journal("/api/client/token");
    ASSERT_EQ(exchanges.size(), 1u);
    // The code exchanged is the one from the approval, never the stray "abc".
    EXPECT_NE(exchanges[0]["params"]["code"], "abc");
}

TEST(BrowserSignIn, OnlyAGetOfTheCallbackEndsTheFlow)
{
    test::Standin standin;
    BrowserFlow flow(standin.url());
    const QString connect = flow.connect_url();
    const std::string target =
        "/callback?code=abc&state=" + query_of(connect).queryItemValue("state").toStdString();
    httplib::Client client("127.0.0.1", redirect_port(connect));
    // A POST to the callback with the right state gets 404 with an empty body.
    const auto post = client.Post(target.c_str(), "", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 404);
    EXPECT_TRUE(post->body.empty());
    const auto head = client.Head(target.c_str());
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 404);
    // Had either ended the flow, the code "abc" would have been exchanged and refused.
    EXPECT_EQ(decide_in_browser(connect, "approve").body, SIGNED_IN_PAGE);
    EXPECT_NO_THROW(flow.result.get());
    // One exchange only, the approval's.
    EXPECT_EQ(standin.count("/api/client/token"), 1);
}

// A local connection that sends its request head a byte at a time and never finishes it; `closed` is set
// when the server hangs up.
class Trickler {
public:
    explicit Trickler(int port)
    {
        // A blocking TCP socket to the given port on the loopback address.
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Recorded for the test to assert; if the connect failed, the thread loop below does
        // nothing.
        connected = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        thread_ = std::thread([this] {
            // The head never ends: it has no blank line, and after it the X-Slow value grows by
            // 'a' forever.
            const std::string head = "GET /callback?state=x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
            // Runs until the destructor sets stop_ or a send fails.
            for (std::size_t i = 0; !stop_ && connected; ++i) {
                const char byte = i < head.size() ? head[i] : 'a';
                // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE
                // that would kill the test process.
                if (::send(socket_, &byte, 1, MSG_NOSIGNAL) != 1)
                    break;
                ++sent;
                // Waits up to 100 ms between bytes; a readable socket whose recv returns 0 or less
                // means the server hung up, while data read is ignored and trickling goes on.
                pollfd watched{socket_, POLLIN, 0};
                char answer[512];
                if (::poll(&watched, 1, 100) > 0 && ::recv(socket_, answer, sizeof answer, 0) <= 0)
                    break;
            }
            // Set however the loop ended, including by stop_.
            closed = true;
        });
    }
    // Stops and joins the thread before closing the socket, so the thread never sends on a closed
    // descriptor.
    ~Trickler()
    {
        stop_ = true;
        thread_.join();
        ::close(socket_);
    }
    bool connected = false;
    std::atomic<int> sent{0};
    std::atomic<bool> closed{false};

private:
    // -1 until the constructor opens the socket.
    int socket_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(BrowserSignIn, TricklingLocalConnectionsCannotStarveTheRedirect)
{
    test::Standin standin;
    BrowserFlow flow(standin.url());
    const QString connect = flow.connect_url();
    std::vector<std::unique_ptr<Trickler>> tricklers;
    // Eight connections hold the loopback port busy with unfinished requests.
    for (int i = 0; i < 8; ++i) {
        tricklers.push_back(std::make_unique<Trickler>(redirect_port(connect)));
        ASSERT_TRUE(tricklers.back()->connected);
    }
    // Waits until every trickler has sent at least three bytes, so all are mid-request before the
    // browser arrives.
    ASSERT_TRUE(test::wait_until([&] {
        return std::all_of(tricklers.begin(), tricklers.end(), [](const auto& t) { return t->sent >= 3; });
    }));
    // The browser's client gives up after 5 s without an answer.
    EXPECT_EQ(decide_in_browser(connect, "approve").body, SIGNED_IN_PAGE);
    // The flow still finishes with a token despite the tricklers.
    EXPECT_NO_THROW(flow.result.get());
}

TEST(LoopbackServer, ARequestHeadNotCompleteInTimeIsCutOff)
{
    // A server with a page handler returning "page", a second handler that does nothing, and a 300
    // ms limit for a request head.
    account::LoopbackServer server([](const auto&) { return std::string("page"); }, [](const auto&) {},
                                   std::chrono::milliseconds(300));
    Trickler trickler(server.port());
    ASSERT_TRUE(trickler.connected);
    // The trickler is cut off within the 10 s wait_until limit.
    EXPECT_TRUE(test::wait_until([&] { return trickler.closed.load(); }, 10000));
    // Served as before.
    const Page page = browse(QString("http://127.0.0.1:%1/callback?code=1").arg(server.port()));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "page");
    // The last repeated key wins (a=2); an empty value (b=), an empty key (=z) and a key without
    // "=" (d) are dropped; "+" decodes to a space and %21 to "!".
    EXPECT_EQ(account::LoopbackServer::parse_query("a=1&a=2&b=&c=x+y%21&=z&d"),
              (account::LoopbackServer::Params{{"a", "2"}, {"c", "x y!"}}));
}

TEST(BrowserSignIn, CancelAndTimeOut)
{
    test::Standin standin;
    {
        // Each block ends its flow before the next starts.
        BrowserFlow flow(standin.url());
        const int port = redirect_port(flow.connect_url());
        // A cancel after the address was opened ends the flow within 2 s with the cancel text and
        // closes the port.
        flow.cancelled = true;
        ASSERT_EQ(flow.result.wait_for(2s), std::future_status::ready);
        EXPECT_EQ(flow.failure(), "Anmeldung abgebrochen.");
        EXPECT_FALSE(port_is_open(port));
    }
    {
        // A 300 ms timeout with no callback ends with the no-confirmation text.
        BrowserFlow flow(standin.url(), 300ms);
        const int port = redirect_port(flow.connect_url());
        EXPECT_EQ(flow.failure(), "Keine Bestätigung im Browser erhalten. Bitte erneut versuchen.");
        EXPECT_FALSE(port_is_open(port));
    }
    // Neither cancelled nor timed-out flows asked for a token.
    EXPECT_EQ(standin.count("/api/client/token"), 0);
}

TEST(BrowserSignIn, TwoSignInsNeverShareTheirRedirect)
{
    test::Standin standin;
    BrowserFlow first(standin.url());
    BrowserFlow second(standin.url());
    const QString first_url = first.connect_url();
    const QString second_url = second.connect_url();
    // Each flow binds its own port.
    EXPECT_NE(redirect_port(first_url), redirect_port(second_url));
    // The second one's redirect must not end the first.
    EXPECT_EQ(decide_in_browser(second_url, "approve").body, SIGNED_IN_PAGE);
    EXPECT_NO_THROW(second.result.get());
    // Approving the second flow left the first one pending.
    EXPECT_EQ(first.result.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(decide_in_browser(first_url, "approve").body, SIGNED_IN_PAGE);
    EXPECT_NO_THROW(first.result.get());
    EXPECT_EQ(standin.tokens().size(), 2u);
}

TEST(BrowserSignIn, ExchangeIsRetriedOnATransientStatus)
{
    // The first exchange gets 503 once, so it is retried after a single 1 s wait.
    test::Standin standin({"--fail", "/api/client/token=503x1"});
    std::vector<double> waits;
    BrowserFlow flow(standin.url(), 20s, [&](double seconds) { waits.push_back(seconds); });
    decide_in_browser(flow.connect_url(), "approve");
    EXPECT_FALSE(flow.result.get().access_token.isEmpty());
    EXPECT_EQ(waits, std::vector<double>{1});
}

// A clock that only moves when the flow sleeps.
struct FakeTime {
    // Starts at the real time and advances only by the amounts slept, so expiry is measured on
    // this fake clock.
    account::Clock::time_point now = account::Clock::now();
    std::vector<double> sleeps;
    http::Sleep sleep()
    {
        return [this](double seconds) {
            sleeps.push_back(seconds);
            // Converts double seconds to the clock's duration, so 0.5 s advances it exactly half a
            // second.
            now +=
                std::chrono::duration_cast<account::Clock::duration>(std::chrono::duration<double>(seconds));
        };
    }
    account::Now clock()
    {
        return [this] { return now; };
    }
};

struct DeviceCase {
    const char* name;
    QStringList options;
    const char* decision; // pressed on the verification page when the code is shown, or nullptr
    QString failure;      // empty: signs in
    std::vector<double> sleeps;
};

TEST(DeviceSignIn, PollingTable)
{
    const std::vector<double> every_five(120, 5.0);
    // Each slow_down adds 5 s to the interval: 5, then 10, then 15, kept at 15. An expiry of 20 s
    // allows four 5 s polls. An interval of 0.5 is raised to 1 s and 1e300 is capped at 60 s. A
    // 503 at the start is retried 1, 2, 4 s, while a 500 there gets no retry.
    const std::vector<DeviceCase> cases = {
        {"approved on the page", {}, "approve", "", {5}},
        {"pending, then approved", {"--approve-after", "2"}, nullptr, "", {5, 5, 5}},
        {"slow_down twice", {"--slow-down", "2", "--approve-after", "3"}, nullptr, "", {5, 10, 15, 15}},
        {"own interval", {"--device-interval", "2", "--approve-after", "1"}, nullptr, "", {2, 2}},
        {"denied on the page", {}, "deny", "Die Anmeldung wurde abgelehnt.", {5}},
        {"expired",
         {"--device-expires", "20"},
         nullptr,
         "Der Code ist abgelaufen. Bitte erneut anmelden.",
         {5, 5, 5, 5}},
        {"no interval and no expiry: every 5 s for 600 s",
         {"--device-interval", "none", "--device-expires", "none"},
         nullptr,
         "Der Code ist abgelaufen. Bitte erneut anmelden.",
         every_five},
        // A hostile or broken grant: polls stay at least a second apart, a useless interval means 5 s and
        // an expiry that does not fit a clock still leaves time to confirm.
        {"interval 0", {"--device-interval", "0", "--approve-after", "1"}, nullptr, "", {5, 5}},
        {"interval -3", {"--device-interval", "-3", "--approve-after", "1"}, nullptr, "", {5, 5}},
        {"interval 0.5", {"--device-interval", "0.5", "--approve-after", "1"}, nullptr, "", {1, 1}},
        {"interval not a number",
         {"--device-interval", "\"soon\"", "--approve-after", "1"},
         nullptr,
         "",
         {5, 5}},
        {"interval 1e300", {"--device-interval", "1e300", "--approve-after", "1"}, nullptr, "", {60, 60}},
        {"expiry of the largest integer",
         {"--device-expires", "9223372036854775807", "--approve-after", "1"},
         nullptr,
         "",
         {5, 5}},
        {"expiry 1e300", {"--device-expires", "1e300", "--approve-after", "1"}, nullptr, "", {5, 5}},
        {"transient status while polling",
         {"--fail", "/api/client/token=503x1", "--approve-after", "0"},
         nullptr,
         "",
         {5, 5}},
        {"other error",
         {"--fail", "/api/client/token=400,error=invalid_grant"},
         nullptr,
         "Der Code ist abgelaufen. Bitte erneut anmelden.",
         {5}},
        {"refusal without JSON",
         {"--fail", "/api/client/token=400,text"},
         nullptr,
         "Der Code ist abgelaufen. Bitte erneut anmelden.",
         {5}},
        {"start refused",
         {"--fail", "/api/client/device=500"},
         nullptr,
         "Server lehnt die Anmeldung ab (HTTP 500).",
         {}},
        {"start unavailable",
         {"--fail", "/api/client/device=503"},
         nullptr,
         "Server lehnt die Anmeldung ab (HTTP 503).",
         {1, 2, 4}},
    };
    for (const auto& c : cases) {
        test::Standin standin(c.options);
        FakeTime time;
        QString shown_code;
        QString shown_url;
        // Records the code and address shown and, when the case has a decision, presses it on the
        // verification page at once.
        const auto show = [&](const QString& code, const QString& url) {
            shown_code = code;
            shown_url = url;
            if (c.decision)
                browse(standin.url() + "/device/decide?user_code=" + code + "&decision=" + c.decision);
        };
        try {
            const account::TokenResult result = account::device_login(
                ServiceAddress(standin.url() + "/"), show, "box", nullptr, time.sleep(), time.clock());
            EXPECT_TRUE(c.failure.isEmpty()) << c.name;
            EXPECT_EQ(result.server.text(), standin.url()) << c.name;
            EXPECT_EQ(result.device, "box") << c.name;
            EXPECT_EQ(standin.tokens().size(), 1u) << c.name;
        } catch (const LoginError& error) {
            EXPECT_EQ(error.text(), c.failure) << c.name;
        }
        // Sleeps are compared whether the sign-in succeeded or failed.
        EXPECT_EQ(time.sleeps, c.sleeps) << c.name;
        // When a code was shown, the address shown is the complete one that carries the code.
        if (!shown_code.isEmpty()) {
            EXPECT_EQ(shown_url, standin.url() + "/device?user_code=" + shown_code) << c.name;
        }
    }
    EXPECT_TRUE(test::process_log().contains("Warten auf Freigabe: HTTP 503"));
}

TEST(DeviceSignIn, RequestsAndTheAddressShown)
{
    test::Standin standin({"--no-complete-uri", "--approve-after", "0"});
    FakeTime time;
    QString shown_url;
    account::device_login(
        ServiceAddress(standin.url()), [&](const QString&, const QString& url) { shown_url = url; },
        QString(), nullptr, time.sleep(), time.clock());
    EXPECT_EQ(shown_url, standin.url() + "/device");
    const auto start = standin.journal("/api/client/device");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0]["params"]["client_id"], "lumora-desktop");
    EXPECT_EQ(start[0]["params"]["device_name"], account::device_name().toStdString());
    const auto poll = standin.journal("/api/client/token");
    ASSERT_EQ(poll.size(), 1u);
    EXPECT_EQ(poll[0]["params"]["grant_type"], "urn:ietf:params:oauth:grant-type:device_code");
    EXPECT_FALSE(poll[0]["params"].contains("client_id"));
}

TEST(DeviceSignIn, CancelStopsBeforeTheNextWait)
{
    test::Standin standin;
    FakeTime time;
    std::atomic<bool> cancelled{false};
    try {
        // The show callback cancels, so the flow stops before its first wait and never polls.
        account::device_login(
            ServiceAddress(standin.url()), [&](const QString&, const QString&) { cancelled = true; },
            QString(), &cancelled, time.sleep(), time.clock());
        ADD_FAILURE() << "not cancelled";
    } catch (const LoginError& error) {
        EXPECT_EQ(error.text(), "Anmeldung abgebrochen.");
    }
    EXPECT_TRUE(time.sleeps.empty());
    EXPECT_EQ(standin.count("/api/client/token"), 0);
}

TEST(LoginWorker, ReportsThroughItsSignals)
{
    test::Standin standin;
    {
        // The second argument selects the flow: false opens a browser address, true shows a device
        // code.
        LoginWorker worker(ServiceAddress(standin.url()), false);
        std::thread browser;
        QObject::connect(&worker, &LoginWorker::open_url, [&](const QString& url) {
            // The decision runs on its own thread so the handler returns at once; the thread is
            // joined after the worker ends.
            browser = std::thread([url] { decide_in_browser(url, "approve"); });
        });
        QSignalSpy succeeded(&worker, &LoginWorker::succeeded);
        QSignalSpy failed(&worker, &LoginWorker::failed);
        worker.start();
        // QSignalSpy::wait runs an event loop for up to 20 s until the signal arrives.
        EXPECT_TRUE(succeeded.wait(20000));
        // Waits for the worker to finish before the spies and connections go out of scope.
        worker.wait();
        if (browser.joinable())
            browser.join();
        ASSERT_EQ(succeeded.size(), 1);
        EXPECT_EQ(failed.size(), 0);
        EXPECT_EQ(succeeded[0][0].value<account::TokenResult>().server.text(), standin.url());
    }
    {
        LoginWorker worker(ServiceAddress(standin.url()), true);
        // A no-op sleep skips the real waits between polls.
        worker.sleep = [](double) {};
        QObject::connect(&worker, &LoginWorker::show_code, [&](const QString& code, const QString&) {
            browse(standin.url() + "/device/decide?user_code=" + code + "&decision=approve");
        });
        QSignalSpy shown(&worker, &LoginWorker::show_code);
        QSignalSpy succeeded(&worker, &LoginWorker::succeeded);
        worker.start();
        EXPECT_TRUE(succeeded.wait(20000));
        worker.wait();
        EXPECT_EQ(shown.size(), 1);
    }
    {
        LoginWorker worker(ServiceAddress(standin.url()), false);
        // Cancels as soon as an address is to be opened, so the flow ends with the cancel text.
        QObject::connect(&worker, &LoginWorker::open_url, [&](const QString&) { worker.cancelled = true; });
        QSignalSpy failed(&worker, &LoginWorker::failed);
        worker.start();
        EXPECT_TRUE(failed.wait(5000));
        worker.wait();
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed[0][0].toString(), "Anmeldung abgebrochen.");
    }
    {
        // A failure that is no LoginError is logged and reported with the general text.
        LoginWorker worker(ServiceAddress("no address"), true);
        QSignalSpy failed(&worker, &LoginWorker::failed);
        worker.start();
        EXPECT_TRUE(failed.wait(5000));
        worker.wait();
        ASSERT_EQ(failed.size(), 1);
        const QString message = failed[0][0].toString();
        // The general prefix is followed by the underlying error, and the whole message is also
        // written to the log.
        EXPECT_TRUE(message.startsWith("Anmeldung fehlgeschlagen: ")) << message.toStdString();
        EXPECT_TRUE(test::process_log().contains(message));
    }
}

} // namespace
