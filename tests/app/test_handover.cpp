// "lumora-desktop screenshot" while the tray application runs for the same user: the command hands its
// capture to the running instance (whose warm process shows the overlay) and prints exactly what it would
// have printed alone; it does the work itself when nobody answers in time, when the instance is signed out
// or busy, and it never talks to, or answers, another user. The tray application runs as its own process on
// the session's X server, against the stand-in, as in the hotkey tests.
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <csignal>
#include <gtest/gtest.h>

#include "core/config.h"
#include "service/http.h"
#include "support/desktop.h"
#include "support/pattern.h"
#include "support/process.h"
#include "support/standin.h"
#include "support/test_env.h"
#include "window_support.h"

using namespace lumora;
using test::drag;
using test::PatternScreen;
using test::xdotool;

namespace {

constexpr uid_t OTHER_UID = 65534; // nobody
const QString GONE = "Lumora Desktop wurde während der Aufnahme beendet; die Aufnahme ist abgebrochen.";

QString clipboard()
{
    return QString::fromUtf8(test::run_program("xsel", {"--clipboard", "--output"}).out);
}

// The full-screen windows of a process: its overlay.
QStringList overlays_of(qint64 pid)
{
    const QSize screen = QGuiApplication::primaryScreen()->size();
    QStringList found;
    const QString ids =
        test::run_program("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)}).out_text();
    for (const QString& id : ids.split('\n', Qt::SkipEmptyParts)) {
        const QString shape = test::run_program("xdotool", {"getwindowgeometry", "--shell", id}).out_text();
        if (shape.contains(QStringLiteral("WIDTH=%1\n").arg(screen.width())) &&
            shape.contains(QStringLiteral("HEIGHT=%1\n").arg(screen.height())))
            found << id;
    }
    return found;
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
}

// The stream's lines without the log's records ("2026-… - pid - LEVEL - …"), which carry times and pids.
QStringList plain_lines(const QString& text)
{
    static const QRegularExpression record("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} - \\d+ - ");
    QStringList lines;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
        if (!record.match(line).hasMatch())
            lines << line;
    return lines;
}

// The tray application as a user starts it, with a runtime folder (where it listens) and a temporary folder
// of its own.
class RunningApp {
public:
    explicit RunningApp(const QString& runtime) : runtime_(runtime)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime_);
        env.insert("TMPDIR", tmp_.path());
        process_.setProcessEnvironment(env);
        process_.start(test::lumora_binary(), QStringList());
    }
    ~RunningApp() { stop(); }

    // Waits until it listens for commands (a file of an instance before it may still be there).
    bool ready() { return logged("Nimmt Aufnahmen der Kommandozeile an: " + runtime_, 30000); }
    qint64 pid() const { return process_.processId(); }
    void stop() { test::stop_process(process_); }
    void kill()
    {
        process_.kill();
        process_.waitForFinished(10000);
    }
    // The records this process wrote (its standard error carries the log).
    QString log()
    {
        errors_ += QString::fromUtf8(process_.readAllStandardError());
        return errors_;
    }
    bool logged(const QString& text, int timeout_ms = 20000)
    {
        return test::wait_until([&] { return log().contains(text); }, timeout_ms);
    }
    QStringList temporary_files() const { return entries(tmp_.path()); }

private:
    QString runtime_;
    QTemporaryDir tmp_;
    QProcess process_;
    QString errors_;
};

class Handover : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the headless session (scripts/test)";
        ASSERT_TRUE(standin_.running());
        QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        Config config;
        config.set("direct_link", true); // the link is the picture itself
        config.set("notifications", true);
        pattern_.showFullScreen();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pattern_));
    }

    void sign_in() { test::sign_in_directly(standin_.url(), standin_.issue_token("Jürgen"), "Jürgen"); }

    QProcessEnvironment command_env() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime_.path());
        env.insert("TMPDIR", command_tmp_.path());
        return env;
    }
    test::RunResult command(const QStringList& args) { return test::run_lumora(args, command_env(), 60000); }
    void start_command(QProcess& process, const QStringList& args)
    {
        process.setProcessEnvironment(command_env());
        process.start(test::lumora_binary(), args);
        ASSERT_TRUE(process.waitForStarted(5000));
    }
    test::RunResult finish(QProcess& process)
    {
        test::RunResult result;
        result.finished = process.waitForFinished(60000);
        result.exit_code = process.exitCode();
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    // Drags a selection from one point to another through the X server.
    static bool select(QPoint from, QPoint to)
    {
        auto xy = [](QPoint p) { return QStringList{QString::number(p.x()), QString::number(p.y())}; };
        return xdotool(QStringList{"mousemove"} + xy(from) + QStringList{"mousedown", "1", "mousemove"} +
                       xy((from + to) / 2) + QStringList{"mousemove"} + xy(to) + QStringList{"mouseup", "1"});
    }

    QString socket_path() const { return runtime_.path() + "/lumora-desktop.handover"; }

    test::FreshHome home_;
    test::Standin standin_;
    QTemporaryDir runtime_;
    QTemporaryDir command_tmp_;
    PatternScreen pattern_;
};

// Every line the command prints, with the link in place of the link, and its exit code: alone and through
// the instance the same, for each mode that needs no hand on the overlay, with a delay, a local copy and a
// failed upload.
TEST_F(Handover, TheCommandPrintsTheSameThroughTheInstanceAsAlone)
{
    sign_in();
    QTemporaryDir pictures;
    Config config;
    config.set("local_save_path", pictures.path());
    config.set("filename_pattern", "<title>_<ss>.png");
    struct Case {
        const char* name;
        QStringList args;
        const char* fail; // a failure rule of the stand-in for the upload, or none
    };
    const Case cases[] = {
        {"full screen after a delay, saved",
         {"screenshot", "--mode", "fullscreen", "--delay", "1", "--save"},
         nullptr},
        {"the active window by the old switch", {"--cli", "--mode", "window", "--tool", "Auto"}, nullptr},
        {"a refused upload", {"screenshot", "--mode", "fullscreen"}, "/api/upload=503x1,retry-after=3600"},
    };
    auto normalised = [this](test::RunResult result) {
        QString text = QStringLiteral("exit %1\n").arg(result.exit_code) +
                       plain_lines(result.out_text()).join('\n') + "\n--\n" +
                       plain_lines(result.err_text()).join('\n');
        text.replace(QRegularExpression(QRegularExpression::escape(standin_.url()) + "/i/\\S+"), "<link>");
        text.replace(QRegularExpression("Upload folgt später: \\S+"), "Upload folgt später: <file>");
        return text;
    };
    std::vector<QString> alone;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fail)
            standin_.set_option("fail", c.fail);
        alone.push_back(normalised(command(c.args)));
    }
    const int copies_alone = entries(pictures.path()).size();

    test::NotificationMonitor notifications;
    RunningApp app(runtime_.path());
    ASSERT_TRUE(app.ready()) << app.log().toStdString();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        if (cases[i].fail)
            standin_.set_option("fail", cases[i].fail);
        const test::RunResult result = command(cases[i].args);
        EXPECT_EQ(normalised(result).toStdString(), alone[i].toStdString());
        EXPECT_TRUE(test::wait_until([&] {
            return app.log().count("Aufnahme für die Kommandozeile übernommen") == int(i) + 1;
        })) << app.log().toStdString();
        if (result.exit_code == 0) {
            const QString link = result.out_text().split('\n', Qt::SkipEmptyParts).last();
            EXPECT_TRUE(test::wait_until([&] { return clipboard() == link; }, 10000)) << link.toStdString();
            EXPECT_TRUE(test::wait_until(
                [&] {
                    for (const auto& shown : notifications.shown())
                        if (shown == std::make_pair(QString("Link kopiert"), link))
                            return true;
                    return false;
                },
                10000));
        }
        EXPECT_EQ(app.temporary_files(), QStringList());
        EXPECT_EQ(entries(command_tmp_.path()), QStringList());
    }
    EXPECT_EQ(static_cast<int>(entries(pictures.path()).size()), 2 * copies_alone);
}

// A region: the instance's own overlay comes up, takes the selection made with real input, and the command
// prints the link of exactly the selected pixels; Esc on the overlay is the command's cancel.
TEST_F(Handover, ARegionIsSelectedOnTheInstancesOverlay)
{
    sign_in();
    RunningApp app(runtime_.path());
    ASSERT_TRUE(app.ready()) << app.log().toStdString();
    {
        QProcess screenshot;
        start_command(screenshot, {"screenshot"});
        ASSERT_TRUE(test::wait_until([&] { return !overlays_of(app.pid()).isEmpty(); }, 30000))
            << app.log().toStdString();
        EXPECT_EQ(overlays_of(screenshot.processId()), QStringList());
        // Away from the window the instance shows at its start.
        const QPoint from(900, 700), to(1100, 860);
        ASSERT_TRUE(select(from, to));
        const test::RunResult result = finish(screenshot);
        ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
        const QStringList lines = plain_lines(result.out_text());
        ASSERT_EQ(lines.size(), 2) << result.out.toStdString();
        EXPECT_EQ(lines[0], "Starte Upload...");
        const QImage image = QImage::fromData(http::get(lines[1]).body, "PNG");
        ASSERT_EQ(image.size(), QSize(to.x() - from.x(), to.y() - from.y()));
        QString first;
        EXPECT_EQ(test::pattern_mismatches(image, 0, from, &first), 0) << first.toStdString();
    }
    {
        QProcess screenshot;
        start_command(screenshot, {"screenshot", "--mode", "area"});
        ASSERT_TRUE(test::wait_until([&] { return !overlays_of(app.pid()).isEmpty(); }, 30000));
        ASSERT_TRUE(xdotool({"key", "Escape"}));
        const test::RunResult result = finish(screenshot);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out_text(), "Aufnahme abgebrochen\n");
    }
    EXPECT_EQ(standin_.count("/api/upload"), 1);
    EXPECT_EQ(app.temporary_files(), QStringList());
}

// Nobody answers: a socket file left by an instance that died, and a listener that takes the request and
// never answers. The command captures by itself, the second time once its 200 ms are over.
TEST_F(Handover, WithoutAnAnswerTheCommandCapturesByItself)
{
    sign_in();
    {
        SCOPED_TRACE("a socket file nobody listens at");
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, socket_path().toUtf8().constData(), sizeof address.sun_path);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        const test::RunResult result = command({"screenshot", "--mode", "fullscreen"});
        EXPECT_EQ(result.exit_code, 0) << result.err.toStdString();
        EXPECT_EQ(plain_lines(result.out_text()).value(0), "Starte Upload...");
        ::unlink(socket_path().toUtf8().constData());
    }
    {
        SCOPED_TRACE("a listener that never answers");
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, socket_path().toUtf8().constData(), sizeof address.sun_path);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        QProcess screenshot;
        start_command(screenshot, {"screenshot", "--mode", "fullscreen"});
        const int peer = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        QElapsedTimer connected;
        connected.start();
        QByteArray asked;
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(peer, chunk, sizeof chunk)) > 0)
            asked.append(chunk, static_cast<int>(n));
        const qint64 waited = connected.elapsed();
        EXPECT_TRUE(asked.startsWith("{") && asked.contains("\"request\":\"screenshot\""))
            << asked.toStdString();
        EXPECT_GE(waited, 190);
        const test::RunResult result = finish(screenshot);
        EXPECT_EQ(result.exit_code, 0) << result.err.toStdString();
        EXPECT_EQ(plain_lines(result.out_text()).value(0), "Starte Upload...");
        ::close(peer);
        ::close(listener);
    }
    EXPECT_EQ(standin_.count("/api/upload"), 2);
}

// The instance is busy with another command's overlay, or signed out: the command does the work itself
// (here with the account it finds, which the instance started without).
TEST_F(Handover, ABusyOrSignedOutInstanceLeavesTheWorkToTheCommand)
{
    {
        SCOPED_TRACE("signed out");
        RunningApp app(runtime_.path());
        ASSERT_TRUE(app.ready()) << app.log().toStdString();
        sign_in();
        const test::RunResult result = command({"screenshot", "--mode", "fullscreen"});
        EXPECT_EQ(result.exit_code, 0) << result.err.toStdString();
        EXPECT_TRUE(app.logged("Übergabe nicht angenommen: signed-out")) << app.log().toStdString();
    }
    SCOPED_TRACE("busy");
    RunningApp app(runtime_.path());
    ASSERT_TRUE(app.ready()) << app.log().toStdString();
    QProcess first;
    start_command(first, {"screenshot"});
    ASSERT_TRUE(test::wait_until([&] { return !overlays_of(app.pid()).isEmpty(); }, 30000))
        << app.log().toStdString();
    QProcess second;
    start_command(second, {"screenshot", "--mode", "area"});
    ASSERT_TRUE(test::wait_until(
        [&] {
            const QString focus = test::run_program("xdotool", {"getwindowfocus"}).out_text().trimmed();
            return !focus.isEmpty() && overlays_of(second.processId()).contains(focus);
        },
        30000))
        << app.log().toStdString();
    EXPECT_TRUE(app.logged("Übergabe nicht angenommen: busy"));
    // The second command's own overlay is on top: Esc ends it, and the first command's capture goes on.
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    const test::RunResult second_result = finish(second);
    EXPECT_EQ(second_result.exit_code, 1);
    EXPECT_EQ(second_result.out_text(), "Aufnahme abgebrochen\n");
    EXPECT_TRUE(test::wait_until([&] { return overlays_of(app.pid()).size() == 1; }))
        << app.log().toStdString();
    EXPECT_EQ(first.state(), QProcess::Running)
        << first.readAllStandardOutput().toStdString() << first.readAllStandardError().toStdString();
    test::stop_process(first);
}

// The command's side ends: Ctrl-C closes the instance's overlay and frees it for the next command. The
// instance's side ends (it is killed with its overlay up): the command says so in German and fails.
TEST_F(Handover, EitherSideEndingMidCaptureEndsTheCapture)
{
    sign_in();
    RunningApp app(runtime_.path());
    ASSERT_TRUE(app.ready()) << app.log().toStdString();
    {
        QProcess screenshot;
        start_command(screenshot, {"screenshot"});
        ASSERT_TRUE(test::wait_until([&] { return !overlays_of(app.pid()).isEmpty(); }, 30000));
        ::kill(static_cast<pid_t>(screenshot.processId()), SIGINT);
        ASSERT_TRUE(screenshot.waitForFinished(10000));
        EXPECT_TRUE(test::wait_until([&] { return overlays_of(app.pid()).isEmpty(); }, 10000));
        EXPECT_TRUE(test::wait_until([&] { return app.temporary_files().isEmpty(); }))
            << app.temporary_files().join(' ').toStdString();
    }
    QProcess screenshot;
    start_command(screenshot, {"screenshot", "--mode", "area"});
    ASSERT_TRUE(test::wait_until([&] { return !overlays_of(app.pid()).isEmpty(); }, 30000))
        << app.log().toStdString();
    // The instance's standard error is read as it arrives: the line may come just after the overlay shows.
    EXPECT_TRUE(test::wait_until([&] {
        return app.log().count("Aufnahme für die Kommandozeile übernommen") == 2;
    })) << app.log().toStdString();
    app.kill();
    const test::RunResult result = finish(screenshot);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out_text(), "");
    EXPECT_EQ(plain_lines(result.err_text()), QStringList{GONE});
    EXPECT_EQ(standin_.count("/api/upload"), 0);
}

// Runs body in a child process as another user (nobody) and returns its exit code (-1 when it did not end
// normally). Only async-signal-safe calls in body: this test process has threads.
int as_other_user(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(OTHER_UID, OTHER_UID, OTHER_UID) != 0 ||
            ::setresuid(OTHER_UID, OTHER_UID, OTHER_UID) != 0)
            ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Another user reaches neither the instance nor the command: the private folder keeps it out; where the
// folder and the socket are opened to everyone, the instance still refuses it by its user id, and a command
// never talks to a socket another user listens at.
TEST_F(Handover, AnotherUserIsRefusedOnBothSides)
{
    ASSERT_EQ(::geteuid(), 0u) << "needs root to act as a second user";
    sign_in();
    RunningApp app(runtime_.path());
    ASSERT_TRUE(app.ready()) << app.log().toStdString();
    const QByteArray path = socket_path().toUtf8();
    const QByteArray request = "{\"request\":\"screenshot\",\"protocol\":1}\n";
    // 10: no connection; 20: connected, and the instance closed it without a word; 30: it answered.
    auto ask = [&]() -> int {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return 10;
        if (::write(fd, request.constData(), static_cast<size_t>(request.size())) < 0)
            return 20;
        char answer[64];
        return ::read(fd, answer, sizeof answer) > 0 ? 30 : 20;
    };
    EXPECT_EQ(as_other_user(ask), 10);
    ASSERT_TRUE(QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                           QFile::ExeOwner | QFile::ExeGroup |
                                                           QFile::ExeOther));
    ASSERT_EQ(::chmod(path.constData(), 0666), 0);
    EXPECT_EQ(as_other_user(ask), 20);
    EXPECT_TRUE(
        app.logged(QStringLiteral("Übergabe eines anderen Benutzers abgewiesen (uid %1)").arg(OTHER_UID)))
        << app.log().toStdString();
    app.stop();

    // The socket is made by root and listened at as nobody, whose id the kernel then reports.
    ::unlink(path.constData());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t listener = ::fork();
    if (listener == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::setresgid(OTHER_UID, OTHER_UID, OTHER_UID) != 0 ||
            ::setresuid(OTHER_UID, OTHER_UID, OTHER_UID) != 0 || ::listen(fd, 4) != 0)
            ::_exit(90);
        (void)!::write(ready[1], "r", 1);
        const int peer = ::accept(fd, nullptr, nullptr);
        char chunk[256];
        const ssize_t n = ::read(peer, chunk, sizeof chunk);
        ::_exit(n == 0 ? 0 : 40); // 0: the command left without saying anything
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    const test::RunResult result = command({"screenshot", "--mode", "fullscreen"});
    EXPECT_EQ(result.exit_code, 0) << result.err.toStdString();
    EXPECT_EQ(plain_lines(result.out_text()).value(0), "Starte Upload...");
    int status = 0;
    ASSERT_EQ(::waitpid(listener, &status, 0), listener);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::unlink(path.constData());
}

} // namespace
