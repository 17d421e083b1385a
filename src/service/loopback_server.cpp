#include "service/loopback_server.h"

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using socket_t = SOCKET;
using socklen_t = int;
namespace {
// The value socket() and accept() return on failure with Winsock.
constexpr socket_t NO_SOCKET = INVALID_SOCKET;
int close_socket(socket_t s)
{
    return closesocket(s);
}
int poll_sockets(pollfd* fds, std::size_t count, int timeout_ms)
{
    return WSAPoll(fds, static_cast<ULONG>(count), timeout_ms);
}
int last_error()
{
    return WSAGetLastError();
}
void start_sockets()
{
    // The lambda runs only on the first call, and C++ makes that static initialisation
    // thread-safe; a failed start shows up later as a failing socket() in the constructor.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}
} // namespace
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using socket_t = int;
namespace {
// The value socket() and accept() return on failure on POSIX.
constexpr socket_t NO_SOCKET = -1;
int close_socket(socket_t s)
{
    return ::close(s);
}
int poll_sockets(pollfd* fds, std::size_t count, int timeout_ms)
{
    return ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
}
int last_error()
{
    // On POSIX the error is errno, which serve compares with EINTR after a poll.
    return errno;
}
void start_sockets() {}
} // namespace
#endif

namespace lumora::account {

namespace {

using Clock = std::chrono::steady_clock;

// How often the serving thread looks at the stop flag and the deadlines.
constexpr int TICK_MS = 100;

// One accepted socket, the time by which its whole request head must have arrived, and the bytes
// received from it so far.
struct Connection {
    socket_t socket;
    Clock::time_point deadline;
    std::string head;
};

// Loops because send may take only part of the buffer. It stops without a word on an error or a
// closed peer, since the caller closes the connection right after. MSG_NOSIGNAL, where defined,
// keeps a vanished peer from raising SIGPIPE.
void send_all(socket_t socket, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
#ifdef MSG_NOSIGNAL
        const auto n = ::send(socket, data.data() + sent, static_cast<int>(data.size() - sent), MSG_NOSIGNAL);
#else
        const auto n = ::send(socket, data.data() + sent, static_cast<int>(data.size() - sent), 0);
#endif
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

// "+" becomes a blank before percent-decoding, so an encoded "%2B" still ends up as a literal
// plus: "a+b%2Bc" gives "a b+c".
std::string form_decode(std::string text)
{
    std::replace(text.begin(), text.end(), '+', ' ');
    return QByteArray::fromPercentEncoding(QByteArray::fromStdString(text)).toStdString();
}

} // namespace

// Splits on "&", then splits each pair at its first "=". Because the loop runs while start <=
// size, an empty query or a trailing "&" yields one empty pair, and that pair is dropped. Example:
// "code=x&state=&code=y" gives {code: "y"}, because the empty state is dropped and the later code
// replaces the earlier one. A pair without "=" has an empty value and is dropped too.
LoopbackServer::Params LoopbackServer::parse_query(const std::string& query)
{
    Params params;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string pair = query.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        const std::string name = form_decode(pair.substr(0, eq));
        const std::string value = eq == std::string::npos ? std::string() : form_decode(pair.substr(eq + 1));
        if (!name.empty() && !value.empty())
            params[name] = value;
        // After the last pair, end equals the size, so end + 1 ends the loop.
        start = end + 1;
    }
    return params;
}

LoopbackServer::LoopbackServer(Page page, Answered answered, std::chrono::milliseconds header_deadline)
    : page_(std::move(page)), answered_(std::move(answered)), header_deadline_(header_deadline)
{
    start_sockets();
    const auto fail = [](int error) {
        return std::system_error(error, std::generic_category(), "Lokaler Anmeldeserver kann nicht starten");
    };
    // An IPv4 stream socket, bound below to the loopback address only, so other machines cannot
    // reach it.
    const socket_t listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener == NO_SOCKET)
        throw fail(last_error());
#ifndef _WIN32
    ::fcntl(listener, F_SETFD, FD_CLOEXEC);
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname then writes the chosen one back into
    // address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // If any of the three calls fails, the socket is closed before throwing. The error is read
    // first because closing the socket could overwrite it.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = last_error();
        close_socket(listener);
        throw fail(error);
    }
    listener_ = static_cast<std::intptr_t>(listener);
    port_ = ntohs(address.sin_port);
    // The thread starts only after listener_ and port_ are set, because serve reads listener_ as
    // soon as it begins.
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer()
{
    stop();
}

// A second call finds the thread no longer joinable and listener_ at -1, and does nothing more;
// the destructor relies on this after an explicit stop.
void LoopbackServer::stop()
{
    if (thread_.joinable()) {
        // serve sees the flag only at its next turn, so join can wait up to one TICK_MS plus the
        // rest of the current pass.
        stopping_ = true;
        thread_.join();
    }
    if (listener_ != -1) {
        // The listener is closed only after join, so serve never polls or accepts on a closed
        // socket.
        close_socket(static_cast<socket_t>(listener_));
        listener_ = -1;
    }
}

// Each turn rebuilds the poll set with the listener at index 0 and connection i at index i + 1, so
// watched and connections must stay in step. For that reason new connections are accepted only
// after both loops have finished with this turn's watched.
void LoopbackServer::serve()
{
    const auto listener = static_cast<socket_t>(listener_);
    std::vector<Connection> connections;
    std::vector<pollfd> watched;
    const auto close_at = [&](std::size_t i) {
        close_socket(connections[i].socket);
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
    };
    while (!stopping_) {
        watched.clear();
        watched.push_back(pollfd{listener, POLLIN, 0});
        for (const Connection& connection : connections)
            watched.push_back(pollfd{connection.socket, POLLIN, 0});
        // A poll interrupted by a signal just starts the next turn. Any other poll error ends
        // serving, and the connections still open are closed after the loop.
        if (poll_sockets(watched.data(), watched.size(), TICK_MS) < 0 && last_error() != EINTR)
            break;
        const auto now = Clock::now();

        // Read what arrived; answer each request whose head is complete.
        for (std::size_t i = connections.size(); i-- > 0;) {
            const short events = watched[i + 1].revents;
            if (!events)
                continue;
            Connection& connection = connections[i];
            char buffer[4096];
            // revents also reports errors and hang-ups; recv then returns 0 or less, and the
            // connection is closed.
            const auto n = ::recv(connection.socket, buffer, sizeof buffer, 0);
            if (n <= 0) {
                close_at(i);
                continue;
            }
            connection.head.append(buffer, static_cast<std::size_t>(n));
            const std::size_t end = connection.head.find("\r\n\r\n");
            if (end == std::string::npos) {
                // A head that passes MAX_HEAD_BYTES without its blank line closes the connection,
                // which bounds the memory each connection can take.
                if (connection.head.size() > MAX_HEAD_BYTES)
                    close_at(i);
                continue;
            }
            // "GET /callback?query HTTP/1.1": only this request counts.
            const std::string line = connection.head.substr(0, connection.head.find("\r\n"));
            // Example: "GET /callback?code=a&state=b HTTP/1.1" gives method "GET", target
            // "/callback?code=a&state=b", path "/callback" and query "code=a&state=b". A line with
            // fewer than two blanks gives an empty target and so a 404.
            const std::size_t first = line.find(' ');
            const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
            const std::string method = line.substr(0, first);
            const std::string target =
                second == std::string::npos ? std::string() : line.substr(first + 1, second - first - 1);
            const std::size_t mark = target.find('?');
            const std::string path = target.substr(0, mark);
            if (method == "GET" && path == "/callback") {
                const Params params =
                    parse_query(mark == std::string::npos ? std::string() : target.substr(mark + 1));
                // page_ runs on this thread, so while it works no other connection is read or
                // accepted.
                const std::optional<std::string> body = page_(params);
                if (!body) {
                    // Any local process can call here; only the awaited answer ends the wait.
                    const std::string refusal = "Diese Antwort gehört nicht zu dieser Anmeldung.\n";
                    // The exact Content-Length and "Connection: close" let the browser show the
                    // refusal and finish. The connection is closed, and the server goes on waiting
                    // for the awaited call.
                    send_all(connection.socket,
                             "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                             "Content-Length: " +
                                 std::to_string(refusal.size()) + "\r\nConnection: close\r\n\r\n" + refusal);
                    close_at(i);
                    continue;
                }
                send_all(connection.socket, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                            "Content-Length: " +
                                                std::to_string(body->size()) +
                                                "\r\nConnection: close\r\n\r\n" + *body);
                // The socket is closed before answered_ runs, so the browser already has its whole
                // page whatever answered_ then does.
                close_at(i);
                answered_(params);
            } else {
                send_all(connection.socket,
                         "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                close_at(i);
            }
        }
        for (std::size_t i = connections.size(); i-- > 0;) {
            // The deadline counts from accept and covers the whole head; connections that were
            // answered this turn are already gone.
            if (now > connections[i].deadline)
                close_at(i);
        }

        if (watched[0].revents & POLLIN) {
            const socket_t accepted = ::accept(listener, nullptr, nullptr);
            if (accepted != NO_SOCKET) {
#ifndef _WIN32
                ::fcntl(accepted, F_SETFD, FD_CLOEXEC);
#endif
                // The newest connection is served; when too many are open the oldest one goes.
                if (connections.size() >= MAX_CONNECTIONS)
                    close_at(0);
                // The deadline starts when the connection is accepted, not at its first byte.
                connections.push_back(Connection{accepted, Clock::now() + header_deadline_, {}});
            }
        }
    }
    for (const Connection& connection : connections)
        close_socket(connection.socket);
}

} // namespace lumora::account
