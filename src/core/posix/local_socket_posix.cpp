/*
 * Unix-domain stream sockets restricted to the same user. listen_local binds under a per-process
 * temporary name with a umask allowing the owner only, renames it over the final path and records
 * its inode, which remove_local later checks so it deletes only its own file. accept_local and
 * connect_local both compare the peer's SO_PEERCRED user id with this process's effective user id.
 * Time limits are kept against a steady-clock deadline, and reads, writes and connects retry after
 * EINTR.
 */
#include "core/local_socket.h"
#include "core/os.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumora::os {
namespace {

using Clock = std::chrono::steady_clock;

// sun_path has a fixed size and needs a terminating zero, hence >=; the memset provides that zero.
bool make_address(const std::string& path, sockaddr_un& address, std::string& error)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "Pfad zu lang oder leer: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

// Reads errno at call time, so it must come before any call that could change errno, as in
// listen_local's failure path.
std::string reason(const char* step)
{
    return std::string(step) + ": " + std::strerror(errno);
}

// The user id of the process at the other end; -1 when the kernel does not tell.
long peer_uid(int fd)
{
    ucred cred{};
    socklen_t size = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
        return -1;
    return static_cast<long>(cred.uid);
}

// Clamped at 0 so an expired deadline gives poll a zero wait; a negative value would mean no limit
// to poll.
int remaining_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

std::string handover_socket_path()
{
    const std::string dir = instance_lock_dir();
    return dir.empty() ? std::string() : dir + "/lumora-desktop.handover";
}

int listen_local(const std::string& path, unsigned long long& file_id, std::string& error)
{
    sockaddr_un address{};
    // Bound under a name of its own first and then renamed over the final name: a command never finds the
    // name missing or half made, and a file an instance left behind when it died is replaced.
    const std::string fresh = path + "." + std::to_string(getpid());
    if (!make_address(fresh, address, error))
        return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = reason("socket");
        return -1;
    }
    // bind fails on an existing file, so a leftover under this temporary name is cleared first.
    unlink(fresh.c_str());
    struct stat st {};
    // Mask 0177 makes the socket file mode 0600: only the owner may connect. The old mask is
    // restored right after bind.
    const mode_t old_mask = umask(0177);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    umask(old_mask);
    // lstat before the rename records the inode, which the rename keeps; on any failure the
    // temporary name is removed and the socket closed.
    if (!bound || listen(fd, 16) != 0 || lstat(fresh.c_str(), &st) != 0 ||
        rename(fresh.c_str(), path.c_str()) != 0) {
        error = reason(bound ? "listen" : "bind");
        unlink(fresh.c_str());
        close(fd);
        return -1;
    }
    file_id = static_cast<unsigned long long>(st.st_ino);
    return fd;
}

int accept_local(int listen_fd, long& refused_uid)
{
    // The listening socket is non-blocking, so this returns at once; every accept4 failure, not
    // only EAGAIN, is reported as NONE_WAITING.
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return NONE_WAITING;
    const long uid = peer_uid(fd);
    // An unknown user id (-1) is refused as well.
    if (uid < 0 || uid != static_cast<long>(geteuid())) {
        close(fd);
        refused_uid = uid;
        return REFUSED;
    }
    return fd;
}

int connect_local(const std::string& path, int timeout_ms, std::string& error)
{
    sockaddr_un address{};
    if (!make_address(path, address, error))
        return -1;
    // The deadline starts before the socket is made, so all the retries together stay within
    // timeout_ms.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = reason("socket");
        return -1;
    }
    // A full queue of waiting connections answers EAGAIN at once: try again until the time is up.
    while (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EINTR)
            continue;
        // Any error other than EAGAIN, such as no file or nobody listening, ends the attempt at
        // once; EAGAIN is retried every 2 ms.
        if (errno != EAGAIN || remaining_ms(deadline) == 0) {
            error = reason("connect");
            close(fd);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const long uid = peer_uid(fd);
    // -1 from peer_uid never equals the effective user id, so an unknown peer is rejected too.
    if (uid != static_cast<long>(geteuid())) {
        error = "die Gegenstelle gehört einem anderen Benutzer (" + std::to_string(uid) + ")";
        close(fd);
        return -1;
    }
    // Back to blocking mode, as the header promises for the returned connection.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool wait_readable(int fd, int timeout_ms)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // After EINTR the wait resumes with only the time left.
        const int ready = poll(&p, 1, timeout_ms < 0 ? -1 : remaining_ms(deadline));
        if (ready > 0)
            return true;
        // Only a time-out gives false; a poll error other than EINTR returns true.
        if (ready == 0 || errno != EINTR)
            return ready != 0;
    }
}

long read_some(int fd, char* buffer, unsigned long size, bool& again)
{
    for (;;) {
        const ssize_t n = recv(fd, buffer, size, 0);
        // again is set before the EINTR retry, so it reflects the final recv.
        again = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<long>(n);
    }
}

bool write_all(int fd, const std::string& data, int timeout_ms)
{
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL makes a gone peer fail with EPIPE instead of raising SIGPIPE.
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            // The limit applies to each wait separately, not to the whole write; a send returning
            // 0 also ends with false.
            if (poll(&p, 1, timeout_ms) > 0)
                continue;
        }
        return false;
    }
    return true;
}

void close_socket(int fd)
{
    if (fd >= 0)
        close(fd);
}

void remove_local(const std::string& path, unsigned long long file_id)
{
    struct stat st {};
    // A later instance's rename puts a different inode at path, so that file is left in place; a
    // file that is not a socket is never removed.
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
        static_cast<unsigned long long>(st.st_ino) == file_id)
        unlink(path.c_str());
}

} // namespace lumora::os
