// Child processes on POSIX systems: run with a time limit, or started detached. Written on fork and exec
// rather than QProcess so that the child inherits no descriptor of ours and a detached child lands in a
// session of its own.
#include <QElapsedTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/utils_env.h"

namespace lumora {
namespace {

// argv and envp built before fork: the child may only make async-signal-safe calls.
class ExecImage {
public:
    ExecImage(const QString& path, const QStringList& args, const QProcessEnvironment& env)
    {
        // UTF-8 whatever the locale says: the encoding of file names, arguments and the desktop's data.
        storage_.push_back(path.toUtf8());
        for (const QString& arg : args)
            storage_.push_back(arg.toUtf8());
        argc_ = storage_.size();
        for (const QString& entry : env.toStringList())
            storage_.push_back(entry.toUtf8());
        for (size_t i = 0; i < argc_; ++i)
            argv_.push_back(storage_[i].data());
        argv_.push_back(nullptr);
        for (size_t i = argc_; i < storage_.size(); ++i)
            envp_.push_back(storage_[i].data());
        envp_.push_back(nullptr);
    }
    const char* path() const { return storage_[0].constData(); }
    char* const* argv() const { return argv_.data(); }
    char* const* envp() const { return envp_.data(); }

private:
    std::vector<QByteArray> storage_;
    size_t argc_ = 0;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

QString errno_text(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// In the child between fork and exec: closes every descriptor from 3 on except keep.
void close_inherited(int keep)
{
    auto close_from_to = [](unsigned first, unsigned last) {
        if (first > last)
            return;
#ifdef SYS_close_range
        if (syscall(SYS_close_range, first, last, 0) == 0)
            return;
#endif
        long max = sysconf(_SC_OPEN_MAX);
        unsigned limit = max > 0 && max < 65536 ? static_cast<unsigned>(max) : 65536u;
        for (unsigned fd = first; fd <= last && fd < limit; ++fd)
            close(static_cast<int>(fd));
    };
    if (keep < 3) {
        close_from_to(3, UINT_MAX);
    } else {
        close_from_to(3, static_cast<unsigned>(keep) - 1);
        close_from_to(static_cast<unsigned>(keep) + 1, UINT_MAX);
    }
}

// In the child: signals as a freshly started program expects them.
void reset_signals()
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            signal(sig, SIG_DFL);
    }
}

bool write_all(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// In the child: keeps only the standard descriptors and status_fd, resets signals and becomes the program;
// when exec fails, its errno goes to status_fd and the child exits with 127.
[[noreturn]] void exec_child(const ExecImage& image, int status_fd)
{
    close_inherited(status_fd);
    reset_signals();
    execve(image.path(), image.argv(), image.envp());
    int code = errno;
    write_all(status_fd, &code, sizeof code);
    _exit(127);
}

// Reads exactly size bytes unless end-of-file comes first; returns the bytes read.
size_t read_full(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, p + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

struct Pipe {
    int read = -1;
    int write = -1;
    bool open()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    void close_read()
    {
        if (read >= 0)
            ::close(read);
        read = -1;
    }
    void close_write()
    {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
    ~Pipe()
    {
        close_read();
        close_write();
    }
};

// An unnamed file for a child's output. A pipe would not do: programs such as xclip and wl-copy leave a
// server running that inherits the descriptor, and once this side has closed its end of a pipe, the server's
// next line (a warning, a debug trace) would kill it with SIGPIPE, and the clipboard with it.
struct OutputFile {
    int fd = -1;
    bool open(const char* name)
    {
        fd = memfd_create(name, MFD_CLOEXEC);
        if (fd < 0)
            fd = ::open(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        return fd >= 0;
    }
    // What was written so far; the child's own file offset is left alone.
    QByteArray contents() const
    {
        QByteArray data;
        char buf[65536];
        off_t at = 0;
        for (;;) {
            const ssize_t n = pread(fd, buf, sizeof buf, at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return data;
            data.append(buf, static_cast<int>(n));
            at += n;
        }
    }
    ~OutputFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Writes to a pipe whose reader may be gone without the process receiving SIGPIPE.
ssize_t write_no_sigpipe(int fd, const char* data, size_t size)
{
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EPIPE && !was_pending) {
        int saved = errno;
        timespec zero{};
        sigtimedwait(&pipe_set, nullptr, &zero);
        errno = saved;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return n;
}

int open_pidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

void set_nonblocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

ProcessResult run_process(const QString& program, const QStringList& args, int timeout_ms,
                          const QProcessEnvironment& env, const QByteArray& input)
{
    ProcessResult result;
    const QString path = find_program(program, env);
    if (path.isEmpty()) {
        result.error = QStringLiteral("%1: Programm nicht gefunden").arg(program);
        return result;
    }
    ExecImage image(path, args, env);
    Pipe in, status;
    OutputFile out, err;
    if (!in.open() || !out.open("stdout") || !err.open("stderr") || !status.open()) {
        result.error = QStringLiteral("%1: %2").arg(program, errno_text(errno));
        return result;
    }

    pid_t pid = fork();
    if (pid < 0) {
        result.error = QStringLiteral("%1: %2").arg(program, errno_text(errno));
        return result;
    }
    if (pid == 0) {
        // Moved above the standard numbers first: with a standard stream closed in this process, a pipe end
        // may itself be 0, 1 or 2.
        int child_in = fcntl(in.read, F_DUPFD_CLOEXEC, 3);
        int child_out = fcntl(out.fd, F_DUPFD_CLOEXEC, 3);
        int child_err = fcntl(err.fd, F_DUPFD_CLOEXEC, 3);
        if (child_in < 0 || child_out < 0 || child_err < 0 || dup2(child_in, STDIN_FILENO) < 0 ||
            dup2(child_out, STDOUT_FILENO) < 0 || dup2(child_err, STDERR_FILENO) < 0)
            _exit(127);
        exec_child(image, status.write);
    }

    in.close_read();
    status.close_write();
    int exec_errno = 0;
    if (read_full(status.read, &exec_errno, sizeof exec_errno) == sizeof exec_errno) {
        waitpid(pid, nullptr, 0);
        result.error = QStringLiteral("%1: %2").arg(program, errno_text(exec_errno));
        return result;
    }
    result.started = true;

    set_nonblocking(in.write);
    if (input.isEmpty())
        in.close_write();
    const int pidfd = open_pidfd(pid);
    QElapsedTimer clock;
    clock.start();
    qsizetype written = 0;
    int wait_status = 0;
    bool exited = false;
    bool killed = false;

    while (!exited) {
        pid_t done = waitpid(pid, &wait_status, WNOHANG);
        if (done == pid) {
            exited = true;
            break;
        }
        int remaining = -1;
        if (timeout_ms >= 0) {
            remaining = timeout_ms - static_cast<int>(clock.elapsed());
            if (remaining <= 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &wait_status, 0);
                result.timed_out = killed = true;
                result.error =
                    QStringLiteral("%1: Zeitlimit von %2 ms überschritten").arg(program).arg(timeout_ms);
                break;
            }
        }
        std::vector<pollfd> fds;
        if (pidfd >= 0)
            fds.push_back({pidfd, POLLIN, 0});
        if (in.write >= 0)
            fds.push_back({in.write, POLLOUT, 0});
        // Without a process descriptor the exit is noticed by polling.
        int slice = pidfd >= 0 ? remaining : (remaining < 0 ? 10 : std::min(remaining, 10));
        if (fds.empty()) {
            usleep(static_cast<useconds_t>(slice) * 1000);
            continue;
        }
        if (poll(fds.data(), fds.size(), slice) < 0 && errno != EINTR) {
            result.error = QStringLiteral("%1: %2").arg(program, errno_text(errno));
            kill(pid, SIGKILL);
            waitpid(pid, &wait_status, 0);
            killed = true;
            break;
        }
        for (const pollfd& p : fds) {
            if (p.revents == 0)
                continue;
            if (p.fd == in.write) {
                ssize_t n = write_no_sigpipe(in.write, input.constData() + written,
                                             static_cast<size_t>(input.size() - written));
                if (n > 0)
                    written += n;
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written >= input.size())
                    in.close_write();
            }
        }
    }
    if (pidfd >= 0)
        close(pidfd);
    // What the process wrote before it ended; a background child of it may go on writing, unread.
    result.out = out.contents();
    result.err = err.contents();
    if (!killed) {
        if (WIFEXITED(wait_status)) {
            result.exit_code = WEXITSTATUS(wait_status);
        } else if (WIFSIGNALED(wait_status)) {
            result.error =
                QStringLiteral("%1: durch Signal %2 beendet").arg(program).arg(WTERMSIG(wait_status));
        }
    }
    return result;
}

bool start_detached(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                    QString* error, qint64* pid_out)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    const QString path = find_program(program, env);
    if (path.isEmpty())
        return fail(QStringLiteral("%1: Programm nicht gefunden").arg(program));
    ExecImage image(path, args, env);
    Pipe status;
    if (!status.open())
        return fail(errno_text(errno));

    // Two forks: the middle process starts the session and ends at once, so the program is nobody's child
    // that anyone must wait for.
    pid_t middle = fork();
    if (middle < 0)
        return fail(errno_text(errno));
    if (middle == 0) {
        status.close_read();
        setsid();
        pid_t child = fork();
        if (child < 0) {
            int code = errno;
            long long none = -1;
            write_all(status.write, &none, sizeof none);
            write_all(status.write, &code, sizeof code);
            _exit(1);
        }
        if (child == 0) {
            int null_fd = open("/dev/null", O_RDWR);
            if (null_fd < 0)
                _exit(127);
            dup2(null_fd, STDIN_FILENO);
            dup2(null_fd, STDOUT_FILENO);
            dup2(null_fd, STDERR_FILENO);
            exec_child(image, status.write);
        }
        long long child_pid = child;
        write_all(status.write, &child_pid, sizeof child_pid);
        _exit(0);
    }

    status.close_write();
    int middle_status = 0;
    while (waitpid(middle, &middle_status, 0) < 0 && errno == EINTR) {
    }
    long long child_pid = -1;
    if (read_full(status.read, &child_pid, sizeof child_pid) != sizeof child_pid)
        return fail(QStringLiteral("%1: Start fehlgeschlagen").arg(program));
    int exec_errno = 0;
    // End-of-file here means the exec succeeded (the descriptor closes on exec).
    if (read_full(status.read, &exec_errno, sizeof exec_errno) == sizeof exec_errno)
        return fail(QStringLiteral("%1: %2").arg(program, errno_text(exec_errno)));
    if (pid_out)
        *pid_out = child_pid;
    return true;
}

} // namespace lumora
