#pragma once

// Stream sockets between processes of the same user on this machine, for the running tray instance's
// hand-over. Both ends check the other's user id (the kernel's peer credentials), so a socket file that
// another user made reachable, or put in its place, is never talked to. A POSIX and a Windows variant are
// chosen by the build; the Windows variant offers no channel (every call fails), so a command there always
// does its own work.

#include <string>

namespace lumora::os {

// Where the tray instance listens: in the user's private folder of the single-instance lock. Empty when
// there is no such folder (or on Windows).
std::string handover_socket_path();

// A listening socket at path, in non-blocking mode, that only this user may connect to; a file left at path
// (by an instance that died) is replaced atomically. file_id tells the file apart from a later one at the
// same path. -1 with the reason in error when it cannot be made.
int listen_local(const std::string& path, unsigned long long& file_id, std::string& error);

inline constexpr int NONE_WAITING = -1;
inline constexpr int REFUSED = -2;
// The next waiting connection, in non-blocking mode; NONE_WAITING when none waits. A peer of another user is
// closed at once: REFUSED then, with its user id in refused_uid (-1 when unknown).
int accept_local(int listen_fd, long& refused_uid);

// A connection to the socket at path, made within timeout_ms and answered by a process of this user; -1
// otherwise (no socket, a file nobody listens at, another user's socket, no answer in time), with the
// reason in error. The connection is in blocking mode.
int connect_local(const std::string& path, int timeout_ms, std::string& error);

// Waits until fd can be read or timeout_ms passed (-1: no limit). False on time-out.
bool wait_readable(int fd, int timeout_ms);

// Reads what is there (up to size bytes); 0 at end of stream, -1 on an error or when nothing waits on a
// non-blocking socket (again is then true).
long read_some(int fd, char* buffer, unsigned long size, bool& again);

// Writes all of data, waiting at most timeout_ms (-1: no limit) each time the socket is full; never raises
// SIGPIPE. False when the peer is gone or did not read in time.
bool write_all(int fd, const std::string& data, int timeout_ms = -1);

void close_socket(int fd);

// Removes the socket file at path if it is still the one listen_local made (a later instance may have
// replaced it).
void remove_local(const std::string& path, unsigned long long file_id);

} // namespace lumora::os
