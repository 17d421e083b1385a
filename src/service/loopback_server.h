#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace lumora::account {

// The browser sign-in's redirect target: a small HTTP server on 127.0.0.1 with a port chosen by the system,
// served by one background thread. Only a GET of "/callback" that the page accepts counts; everything else
// gets 404 and no body.
// One thread watches every connection at once, and a connection whose request head has not arrived within
// the header deadline is closed, so idle or trickling local connections cannot keep the browser's request
// from being served. Nothing is logged about the calls it answers.
class LoopbackServer {
public:
    using Params = std::map<std::string, std::string>;
    // Called on the server thread with the query of a GET of "/callback"; returns the page's HTML, or nothing
    // for a call that is not the awaited one (a wrong state): that one gets a plain error page, the server
    // goes on waiting and Answered is not called.
    using Page = std::function<std::optional<std::string>(const Params& params)>;
    // Called on the server thread after the callback's page has been sent.
    using Answered = std::function<void(const Params& params)>;

    static constexpr std::chrono::milliseconds HEADER_DEADLINE{2000};
    static constexpr std::size_t MAX_CONNECTIONS = 64;
    static constexpr std::size_t MAX_HEAD_BYTES = 16 * 1024;

    // Throws std::system_error when no loopback port can be opened.
    LoopbackServer(Page page, Answered answered, std::chrono::milliseconds header_deadline = HEADER_DEADLINE);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // Stops serving and closes the socket; returns once the thread has ended.
    void stop();

    // The query's parameters: form-decoded ("+" as blank), pairs with an empty value dropped, of a repeated
    // name the last value.
    static Params parse_query(const std::string& query);

private:
    void serve();

    Page page_;
    Answered answered_;
    std::chrono::milliseconds header_deadline_;
    std::intptr_t listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace lumora::account
