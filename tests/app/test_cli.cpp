// The command-line commands run as child processes against the stand-in, each with a private X server
// (its own clipboard), a private bus with a recording notification service, and private folders.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <future>
#include <gtest/gtest.h>

#include "core/config.h"
#include "service/account.h"
#include "service/history.h"
#include "service/http.h"
#include "service/outbox.h"
#include "service/uploader.h"
#include "support/desktop.h"
#include "support/pattern.h"
#include "support/process.h"
#include "support/standin.h"
#include "support/test_env.h"

using namespace lumora;

namespace {

// Fixture for running the command-line program as a child process: a fresh home, a private X
// display, a private bus whose notification double records every call, the service in `standin_`,
// and two private folders. SetUp points TMPDIR at `tmp_` so the children's temporary files land
// there, and `temporary_files` can then show whether any were left.
class Cli : public ::testing::Test {
protected:
    // The 320×240 default is the size the full-screen tests expect of a captured image; CliEdit
    // passes a larger screen. With its default argument this constructor also serves as the
    // default constructor the test framework calls.
    explicit Cli(QSize screen = QSize(320, 240)) : display_(screen) {}

    void SetUp() override
    {
        // A fatal failure in SetUp stops the test body from running, so no command is ever started
        // against a display, bus or service that failed to come up.
        ASSERT_TRUE(display_.ok());
        ASSERT_TRUE(bus_.ok());
        ASSERT_TRUE(notifications_.ok());
        ASSERT_TRUE(standin_.running());
        // This changes the test process's own environment. `run` passes
        // `QProcessEnvironment::systemEnvironment()`, which is read at call time, so every child
        // started later inherits this TMPDIR.
        env_.set("TMPDIR", tmp_.path());
    }

    // The environment is read on every call, so variables set after SetUp (by ScopedEnv or
    // TestPath::set_env) reach the child. The default 60 s timeout is for the slow commands that
    // drive a window.
    test::RunResult run(const QStringList& args, int timeout_ms = 60000)
    {
        return test::run_lumora(args, QProcessEnvironment::systemEnvironment(), timeout_ms);
    }

    // Signs in within the test process, with no command run, using a token the service has just
    // issued. The returned record lets a test break the token or delete it afterwards. The upload
    // address is given explicitly, so uploads reach the endpoint that
    // `standin_.count("/api/upload")` counts.
    account::Record sign_in()
    {
        account::TokenResult result;
        result.access_token = standin_.issue_token("Jürgen", "box");
        result.account = QStringLiteral("Jürgen");
        result.device = QStringLiteral("box");
        result.server = ServiceAddress(standin_.url());
        result.upload_url = QString(standin_.url() + "/api/upload");
        return account::sign_in(result);
    }

    QString clipboard() const
    {
        // Reads the private display's clipboard as text through xsel. The call gets the same
        // environment as the children, so it sees the clipboard they wrote to.
        return QString::fromUtf8(test::run_program("xsel", {"--clipboard", "--output"},
                                                   QProcessEnvironment::systemEnvironment(), 5000)
                                     .out);
    }

    // Title and body of every notification shown, in order.
    std::vector<std::pair<QString, QString>> notifications() const
    {
        // Each recorded call that fits the Notify shape yields one pair. Calls of any other form,
        // and Notify calls whose replaces-id is not 0, are left out.
        std::vector<std::pair<QString, QString>> out;
        // The fields follow the Notify argument order: application name, replaces-id (here 0),
        // icon, summary, body. The two groups capture summary and body; the body's escaped "\n" is
        // turned back into a line break, so a two-line body compares equal to a literal such as "2
        // Dateien hochgeladen\n1 fehlgeschlagen".
        static const QRegularExpression notify(
            QStringLiteral("^Notify \\S+ s=[^|]*\\|u=0\\|s=[^|]*\\|s=([^|]*)\\|s=([^|]*)\\|"));
        for (const QString& call : notifications_.calls()) {
            auto m = notify.match(call);
            if (m.hasMatch())
                out.emplace_back(m.captured(1), m.captured(2).replace("\\n", "\n"));
        }
        return out;
    }

    // Writes the bytes under `files_` using the name exactly as given, control characters
    // included, and returns the full path for the command line.
    QString file(const QString& name, const QByteArray& bytes)
    {
        QString path = files_.filePath(name);
        test::write_file(path, bytes);
        return path;
    }

    // What is left in the private temporary folder (nothing, after every command).
    QStringList temporary_files() const
    {
        // Hidden entries are listed as well, so a leftover dotfile also fails the "nothing left"
        // checks.
        return QDir(tmp_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
    }

    test::FreshHome home_;
    test::PrivateDisplay display_;
    test::PrivateBus bus_;
    // The double takes the notification service's name on the private bus and records each call
    // made to it. `notifications()` only parses those records.
    test::BusDouble notifications_{{"org.freedesktop.Notifications"}};
    // With these options, the device-code logins in this file finish without the test taking any
    // approval step.
    test::Standin standin_{{"--approve-after", "0", "--device-interval", "1", "--connect", "approve"}};
    // `tmp_` is the children's temporary folder. `files_` holds input files and exit-code files
    // and is kept separate, so test inputs never count as leftovers.
    QTemporaryDir tmp_;
    QTemporaryDir files_;
    test::ScopedEnv env_;
};

// Logging out while signed out is not an error (exit 0), but status reports "not signed in" with
// exit 1.
TEST_F(Cli, StatusAndLogoutWhileSignedOut)
{
    auto status = run({"status"});
    EXPECT_EQ(status.exit_code, 1);
    EXPECT_EQ(status.out_text(), "Nicht angemeldet. Anmelden mit: lumora-desktop login\n");
    auto logout = run({"logout"});
    EXPECT_EQ(logout.exit_code, 0);
    EXPECT_EQ(logout.out_text(), "Nicht angemeldet.\n");
}

TEST_F(Cli, DeviceCodeSignInStatusAndSignOut)
{
    // The server address is given with a trailing slash. The stored record's server text (checked
    // below) equals the address without it, so the slash is dropped before the record is saved.
    auto login = run({"login", "--device-code", "--server", standin_.url() + "/"});
    ASSERT_EQ(login.exit_code, 0) << login.err.toStdString();
    // The prompt must name a loopback address with any port, and some code, on its first line.
    EXPECT_TRUE(QRegularExpression("^Öffne http://127\\.0\\.0\\.1:\\d+/\\S+ und bestätige den Code: \\S+\n")
                    .match(login.out_text())
                    .hasMatch())
        << login.out.toStdString();
    // The account is reported with the host alone; the port does not appear.
    EXPECT_TRUE(login.out_text().endsWith("Angemeldet als Jürgen auf 127.0.0.1\n"))
        << login.out.toStdString();

    auto record = account::current();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->server.text(), standin_.url());
    auto status = run({"status"});
    EXPECT_EQ(status.exit_code, 0);
    // Status adds the device name taken from the stored record.
    EXPECT_EQ(status.out_text(), "Angemeldet als Jürgen auf 127.0.0.1 (Gerät: " + record->device + ")\n");

    // One token exists at the service before logout and none after it. This shows that logout
    // revoked the token at the service, not just the local copy.
    ASSERT_EQ(standin_.tokens().size(), 1u);
    auto logout = run({"logout"});
    EXPECT_EQ(logout.exit_code, 0);
    EXPECT_EQ(logout.out_text(), "Abgemeldet, das Gerät ist auf Vistrel getrennt.\n");
    EXPECT_TRUE(standin_.tokens().empty());
    EXPECT_FALSE(account::current());
    EXPECT_EQ(run({"status"}).exit_code, 1);
}

// Both cases fail to disconnect the device at the service. The local sign-out still happens, but
// the command exits 1, says so on standard error, and leaves out the full success sentence.
TEST_F(Cli, LogoutSaysWhenTheDeviceStaysConnectedAtTheService)
{
    struct Case {
        const char* name;
        std::function<void(const account::Record&)> fault;
    };
    const std::vector<Case> cases = {
        {"revoke refused",
         [this](const account::Record&) { standin_.set_option("fail", "/api/client/revoke=500"); }},
        {"token unreadable", [](const account::Record& record) { account::delete_token(record.token_ref); }},
    };
    // Each iteration signs in again, because the previous case ended signed out locally.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const account::Record record = sign_in();
        c.fault(record);
        auto logout = run({"logout"});
        EXPECT_EQ(logout.exit_code, 1);
        EXPECT_EQ(logout.out_text(), "Auf diesem Rechner abgemeldet.\n");
        EXPECT_TRUE(logout.err_text().contains("Das Gerät konnte auf Vistrel nicht getrennt werden"))
            << logout.err.toStdString();
        // "getrennt." ends the full-success message. Its absence shows the shorter local-only
        // wording was chosen.
        EXPECT_FALSE(logout.out_text().contains("getrennt."));
        EXPECT_FALSE(account::current());
        // Clears the injected failure so the next case fails only through its own fault.
        standin_.set_option("fail", "clear");
    }
}

TEST_F(Cli, ServiceTextsReachTheTerminalWithoutControlCharacters)
{
    // Terminal controls, and a right-to-left override and an isolate that would reverse what follows them.
    standin_.set_option("account", QString::fromUtf8("J\x1b]0;gekapert\x07\xc2\x9b"
                                                     "31mü\x08r\u202eg\u2066en"));
    // The account name the service returns carries the characters set above. It must be printed
    // both at login and in a later status.
    auto login = run({"login", "--device-code", "--server", standin_.url()});
    ASSERT_EQ(login.exit_code, 0) << login.err.toStdString();
    // The expected name keeps every printable character and drops the control and direction
    // characters between them.
    EXPECT_TRUE(
        login.out_text().endsWith(QString::fromUtf8("Angemeldet als J]0;gekapert31mürgen auf 127.0.0.1\n")))
        << login.out.toStdString();
    auto status = run({"status"});
    EXPECT_TRUE(status.out_text().startsWith(QString::fromUtf8("Angemeldet als J]0;gekapert31mürgen auf ")))
        << status.out.toStdString();
    // Scans both outputs character by character. It rejects C0 controls other than line feed, DEL
    // and the C1 range (0x7f–0x9f), the embedding and override marks (U+202A–U+202E) and the
    // isolates (U+2066–U+2069).
    for (const auto* result : {&login, &status}) {
        for (const QChar c : result->out_text())
            EXPECT_FALSE(c != '\n' && (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f) ||
                                       (c.unicode() >= 0x202a && c.unicode() <= 0x202e) ||
                                       (c.unicode() >= 0x2066 && c.unicode() <= 0x2069)))
                << c.unicode();
    }
}

// A file name reaches the terminal filtered like the service's texts: no carriage return, line feed,
// escape sequence or reversing mark, also for a file that is missing.
TEST_F(Cli, FileNamesReachTheTerminalWithoutControlCharacters)
{
    // Signing in first lets the command reach the point where it prints each file's name.
    sign_in();
    const QString hostile = QString::fromUtf8("a\rb\nc\x1b[2Jd\u202egnp.exe\u2069.png");
    const QString present = file(hostile, "abc");
    const QString missing = files_.filePath(QString::fromUtf8("weg\x1b[31m\u202e.png"));
    // One file exists and one does not. A single failed path is enough to make the exit code 1.
    auto result = run({"upload", present, missing});
    EXPECT_EQ(result.exit_code, 1);
    const QStringList lines = result.out_text().split('\n', Qt::SkipEmptyParts);
    // Exactly two lines: the announcement and the link. A line feed left in the name would have
    // split the announcement into more lines.
    ASSERT_EQ(lines.size(), 2) << result.out.toStdString();
    // Only the file name is shown, not its folder. Carriage return, line feed, escape and the
    // marks are gone; "[2J" stays because it is printable.
    EXPECT_EQ(lines[0], QString::fromUtf8("Lade hoch: abc[2Jdgnp.exe.png..."));
    // The missing file is reported on standard error with its full path, filtered the same way.
    EXPECT_TRUE(result.err_text().contains(QString::fromUtf8("Datei nicht gefunden: ") + files_.path() +
                                           "/weg[31m.png\n"))
        << result.err.toStdString();
    for (const QString& text : {result.out_text(), result.err_text()})
        for (const QChar c : text)
            EXPECT_FALSE(c != '\n' && (c.unicode() < 0x20 || c.unicode() == 0x202e || c.unicode() == 0x2069))
                << c.unicode();
}

TEST_F(Cli, AFileWhoseNameIsNotUtf8IsUploaded)
{
    sign_in();
    // A name whose bytes are not valid UTF-8. It cannot be built as a QString without changing
    // those bytes.
    const QByteArray name("bild-\xff\xfe.png");
    const QByteArray path = QFile::encodeName(files_.path()) + '/' + name;
    // The file is created with POSIX calls on the raw byte path, and O_EXCL fails if it already
    // exists. The folder part goes through QFile::encodeName; the name is appended untouched.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ::close(fd);
    // The name's bytes go into the argument list as they are.
    auto result =
        test::run_program("/bin/sh", {"-c", "exec \"$0\" upload \"$1/$(printf 'bild-\\377\\376.png')\"",
                                      test::lumora_binary(), files_.path()});
    // The upload must succeed even though the argument cannot be decoded losslessly.
    ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
    const QStringList lines = result.out_text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    // The announced name is a fixed UTF-8 line, so the undecodable bytes come out as printable
    // text rather than raw bytes.
    EXPECT_EQ(lines[0], QString::fromUtf8("Lade hoch: bild-\xef\xbf\xbd\xef\xbf\xbd.png..."));
    // The service got the three bytes, which shows the file was opened by its raw name, not by a
    // re-encoded one.
    EXPECT_EQ(standin_.journal("/api/upload").at(0)["size"], 3);
}

// Browser sign-in: the program prints an address, hands it to xdg-open, and waits until the
// browser side approves.
TEST_F(Cli, BrowserSignInOpensTheAddressAndWaits)
{
    // The xdg-open placed on the children's path only records its arguments, so no real browser
    // starts.
    test::TestPath path;
    path.add_fake("xdg-open");
    path.set_env();
    // A QProcess is used instead of `run`, because the test must read the first line while the
    // child is still waiting for approval.
    QProcess child;
    child.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    child.start(test::lumora_binary(), {"login", "--server", standin_.url()});
    ASSERT_TRUE(child.waitForStarted(10000));
    // Waits for either a full line or an early exit, whichever comes first. The exit case then
    // fails on the empty line below with the child's error output.
    ASSERT_TRUE(
        test::wait_until([&] { return child.canReadLine() || child.state() != QProcess::Running; }, 20000));
    QString line = QString::fromUtf8(child.readLine());
    ASSERT_FALSE(line.isEmpty()) << child.readAllStandardError().toStdString();
    ASSERT_TRUE(line.startsWith("Bestätige die Anmeldung im Browser: " + standin_.url() + "/connect?"))
        << line.toStdString();
    // `section(": ", 1)` returns everything after the first ": ", so any colons inside the address
    // are kept.
    QString address = line.section(": ", 1).trimmed();

    // The address was opened exactly once, and it was the only argument.
    auto opened = path.wait_for_records("xdg-open");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(test::record_values(opened[0], "arg"), QStringList{address});

    // The browser: the stand-in approves at once and redirects to the program's loopback address.
    auto page = http::get(address);
    // Fetching the page acts as the browser. After it the waiting child must finish on its own
    // with the success line.
    EXPECT_EQ(page.status, 200);
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(child.readAllStandardOutput()), "Angemeldet als Jürgen auf 127.0.0.1\n");
}

TEST_F(Cli, RefusedSignInEndsWithItsOwnText)
{
    // The service refuses the device sign-in. No record may be stored and the refusal has its own
    // message.
    standin_.set_option("deny-device");
    auto login = run({"login", "--device-code", "--server", standin_.url()});
    EXPECT_EQ(login.exit_code, 1);
    EXPECT_TRUE(login.err_text().contains("Die Anmeldung wurde abgelehnt.\n")) << login.err.toStdString();
    EXPECT_FALSE(account::current());
}

// A capture left by a kill -9 more than a day ago goes at the next start of a command; a young one (another
// process may be uploading it) stays.
TEST_F(Cli, AStaleCaptureOfAKilledRunIsRemovedAtStart)
{
    // Both files match the program's temporary-file prefix. Only their modification times differ.
    const QString stale = QDir(tmp_.path()).filePath("lumora-Stale1.png");
    const QString young = QDir(tmp_.path()).filePath("lumora-Young1.png");
    for (const QString& path : {stale, young})
        ASSERT_TRUE(test::write_file(path, "PNG"));
    QFile file(stale);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Only `stale` is dated back two days. `young` keeps the current time and must survive the
    // cleanup.
    ASSERT_TRUE(
        file.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
    file.close();
    // Any command will do; the cleanup runs at start, even with no account.
    EXPECT_EQ(run({"logout"}).exit_code, 0);
    EXPECT_EQ(temporary_files(), QStringList{"lumora-Young1.png"});
}

TEST_F(Cli, UploadWhileSignedOut)
{
    // Signed out, the upload stops before any request. The error names the login command and a
    // notification repeats the reason.
    auto result = run({"upload", file("a.png", "x")});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err_text().contains(QString(NOT_SIGNED_IN) + " (lumora-desktop login)\n"));
    EXPECT_EQ(notifications(),
              (std::vector<std::pair<QString, QString>>{{"Nicht angemeldet", NOT_SIGNED_IN}}));
    EXPECT_EQ(standin_.count("/api/upload"), 0);
}

TEST_F(Cli, UploadOfOneGoodFile)
{
    sign_in();
    // 5000 bytes that are not an image. The upload sends the file as it is, and the journal's size
    // must match.
    QByteArray bytes(5000, 'q');
    auto result = run({"upload", file("bild.png", bytes)});
    ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
    QStringList lines = result.out_text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Lade hoch: bild.png...");
    const QString link = lines[1];
    // A plain file upload yields a /p/ link; the screenshot tests with direct_link expect /i/.
    EXPECT_TRUE(link.startsWith(standin_.url() + "/p/"));
    EXPECT_EQ(clipboard(), link);
    EXPECT_EQ(notifications(), (std::vector<std::pair<QString, QString>>{{"Link kopiert", link}}));
    EXPECT_EQ(standin_.journal("/api/upload").at(0)["size"], bytes.size());
}

// `edit FILE` through real input on the private X server: the editor opens on the file; a stroke drawn with
// the pointer and Ctrl+Return upload the marked picture exactly as `upload` does (its lines, under the opened
// file's name); Ctrl+C ends with the status and the picture on the clipboard after the process is gone; Esc
// discards (exit 1, nothing uploaded); an unreadable or oversized file never opens.
class CliEdit : public Cli {
protected:
    // A screen on which the whole editor window fits, so that the pointer can reach its picture.
    CliEdit() : Cli(QSize(1280, 1024)) {}

    // A grey picture large enough that the middle of the editor's window lies on it.
    QString picture(const QString& name)
    {
        // A 700×420 picture, larger than the editor's central area, filled with one grey so that
        // any changed pixel is easy to find.
        QImage image(700, 420, QImage::Format_RGB32);
        image.fill(QColor(90, 90, 90));
        const QString path = files_.filePath(name);
        // EXPECT instead of ASSERT, because fatal assertions only compile in functions that return
        // void.
        EXPECT_TRUE(image.save(path));
        return path;
    }

    // Runs `edit path`, doing `keys` (xdotool arguments; %1 is the editor's window) once the editor shows.
    test::RunResult edit(const QString& path, const QStringList& keys)
    {
        // Wraps the fixed list in the size-taking overload, ignoring the window size.
        return edit(path, [&](QSize) { return keys; });
    }
    // The same with arguments made for the window's size.
    test::RunResult edit(const QString& path, const std::function<QStringList(QSize)>& keys)
    {
        // The command runs on another thread because `run` blocks until the child exits, while
        // this thread has to drive its window. `running.get()` joins it and returns its result.
        auto running = std::async(std::launch::async, [this, path] { return run({"edit", path}); });
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // `--sync` makes xdotool wait until a visible window with that title exists.
        // `getwindowgeometry --shell` then prints WINDOW=, WIDTH= and HEIGHT= lines.
        const test::RunResult found = test::run_program("xdotool",
                                                        {"search", "--sync", "--onlyvisible", "--name",
                                                         "Lumora bearbeiten", "getwindowgeometry", "--shell"},
                                                        env, 20000);
        EXPECT_EQ(found.exit_code, 0) << found.err.toStdString();
        QSize size;
        QString window;
        // The `mid` offsets 7, 6 and 7 are the lengths of "WINDOW=", "WIDTH=" and "HEIGHT=".
        for (const QString& line : found.out_text().split('\n')) {
            if (line.startsWith("WINDOW="))
                window = line.mid(7);
            else if (line.startsWith("WIDTH="))
                size.setWidth(line.mid(6).toInt());
            else if (line.startsWith("HEIGHT="))
                size.setHeight(line.mid(7).toInt());
        }
        // Focuses the editor and pauses 0.3 s before the input, so the keys go to that window.
        // `replaceInStrings` puts the window id into every argument that contains %1.
        const test::RunResult done =
            test::run_program("xdotool",
                              QStringList{"windowfocus", "--sync", window, "sleep", "0.3"} +
                                  keys(size).replaceInStrings("%1", window),
                              env, 20000);
        EXPECT_EQ(done.exit_code, 0) << done.err.toStdString();
        // If xdotool failed, this still waits for the command, which can then run until `run`'s 60
        // s timeout.
        return running.get();
    }
};

TEST_F(CliEdit, ThePictureIsUploadedLikeAFile)
{
    sign_in();
    const QString path = picture("bild.png");
    // A stroke with the pen (the first tool of a fresh editor) across the middle of the window, which lies on
    // the fitted picture.
    const auto result = edit(path, [](QSize window) {
        // Positions are relative to the window: its centre plus an offset. The stroke therefore
        // lands on the picture whatever the window's size.
        const auto at = [&](int dx, int dy) {
            return QStringList{"mousemove", "--window", "%1", QString::number(window.width() / 2 + dx),
                               QString::number(window.height() / 2 + dy)};
        };
        // Press 50 px left of centre, pass 2 px below the centre, release 50 px right of it. This
        // gives a stroke about 100 px long, and after a pause Ctrl+Return uploads.
        return at(-50, 0) + QStringList{"mousedown", "1"} + at(0, 2) + at(50, 0) +
               QStringList{"mouseup", "1", "sleep", "0.3", "key", "ctrl+Return"};
    });
    ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
    const QStringList lines = result.out_text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << result.out.toStdString();
    EXPECT_EQ(lines[0], "Lade hoch: bild.png...");
    EXPECT_TRUE(lines[1].startsWith(standin_.url() + "/p/"));
    EXPECT_EQ(clipboard(), lines[1]);
    // The same upload under /i/ serves the image bytes. `-f` makes curl fail, leaving the output
    // empty, on an HTTP error.
    const test::RunResult served =
        test::run_program("curl", {"-sf", QString(lines[1]).replace("/p/", "/i/")});
    const QImage uploaded = QImage::fromData(served.out, "PNG");
    // The upload keeps the file's own size, not the size it was shown at in the window.
    ASSERT_EQ(uploaded.size(), QSize(700, 420));
    // The grey file with one red band across it: the pen's colour along the stroke, and nothing changed
    // outside the rows it crosses.
    const QImage marked = uploaded.convertToFormat(QImage::Format_RGB32);
    const QImage original = QImage(path).convertToFormat(QImage::Format_RGB32);
    // Counts changed pixels within 4 per channel of the pen's colour, and records the first and
    // last rows where any pixel changed.
    int pen = 0;
    int top = marked.height();
    int bottom = -1;
    for (int y = 0; y < marked.height(); ++y) {
        for (int x = 0; x < marked.width(); ++x) {
            const QRgb got = marked.pixel(x, y);
            if (got == original.pixel(x, y))
                continue;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            pen += std::abs(qRed(got) - 0xff) <= 4 && std::abs(qGreen(got) - 0x3b) <= 4 &&
                           std::abs(qBlue(got) - 0x30) <= 4
                       ? 1
                       : 0;
        }
    }
    // At least 300 pen-coloured pixels, which fits a stroke about 100 px long and a few pixels
    // thick.
    EXPECT_GE(pen, 300);
    // All changes fall within 17 rows (bottom − top ≤ 16): a horizontal band, not a change spread
    // over the picture.
    EXPECT_LE(bottom - top, 16) << top << ".." << bottom;
    EXPECT_TRUE(temporary_files().isEmpty()) << temporary_files().join(' ').toStdString();
}

TEST_F(CliEdit, CopyEndsWithThePictureOnTheClipboardAndEscapeDiscards)
{
    sign_in();
    const QString path = picture("bild.png");
    // Ctrl+C ends the command with exit 0 and only the status line. No upload follows.
    auto result = edit(path, {"key", "ctrl+c"});
    EXPECT_EQ(result.exit_code, 0) << result.err.toStdString();
    EXPECT_EQ(result.out_text(), "Bild kopiert.\n");
    const test::RunResult pasted =
        test::run_program("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"});
    EXPECT_EQ(QImage::fromData(pasted.out, "PNG").size(), QSize(700, 420));

    // A second run on the same file. Escape discards, exits 1, sends nothing and leaves no
    // temporary file.
    result = edit(path, {"key", "Escape"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(standin_.count("/api/upload"), 0);
    EXPECT_TRUE(temporary_files().isEmpty());
}

TEST_F(CliEdit, FilesThatAreNoPictureOrTooLargeAreRefused)
{
    sign_in();
    // One pixel wider than the 16384 limit named in the message. The height is tiny, so only the
    // width trips the check.
    QImage wide(16385, 2, QImage::Format_RGB32);
    wide.fill(Qt::white);
    ASSERT_TRUE(wide.save(files_.filePath("breit.png")));
    // The errors name only the file, not its folder. Unreadable content and a missing file get the
    // same message.
    struct Case {
        QString path;
        QString error;
    } cases[] = {
        {file("text.png", "kein Bild"), "Datei nicht lesbar: text.png\n"},
        {files_.filePath("fehlt.png"), "Datei nicht lesbar: fehlt.png\n"},
        {files_.filePath("breit.png"),
         QString::fromUtf8("Bild zu groß: breit.png (16385 × 2 Pixel; höchstens "
                           "16384 × 16384 Pixel und 256 MiB entpackt)\n")},
    };
    for (const Case& c : cases) {
        const auto result = run({"edit", c.path});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_TRUE(result.err_text().contains(c.error)) << result.err.toStdString();
    }
    // `edit` with no file also fails with exit 1.
    EXPECT_EQ(run({"edit"}).exit_code, 1);
    EXPECT_EQ(standin_.count("/api/upload"), 0);
}

TEST_F(Cli, UploadOfThreePathsOneMissing)
{
    sign_in();
    const QString missing = files_.filePath("fehlt.png");
    // The third file is not a picture; `upload` still sends it. The missing path sits between the
    // other two.
    auto result = run({"upload", file("a.png", "aaa"), missing, file("b.txt", "bbb")});
    EXPECT_EQ(result.exit_code, 1);
    QStringList out = result.out_text().split('\n', Qt::SkipEmptyParts);
    // Four lines: an announcement and a link for each existing file. The missing one adds lines
    // only to standard error.
    ASSERT_EQ(out.size(), 4) << result.out.toStdString();
    EXPECT_EQ(out[0], "Lade hoch: a.png...");
    EXPECT_EQ(out[2], "Lade hoch: b.txt...");
    EXPECT_TRUE(result.err_text().contains("Datei nicht gefunden: " + missing + "\n"));
    // The clipboard holds both links in argument order, joined by one line feed.
    EXPECT_EQ(clipboard(), out[1] + "\n" + out[3]);
    // One notification sums up the run: two uploaded, one failed.
    EXPECT_EQ(notifications(), (std::vector<std::pair<QString, QString>>{
                                   {"Link kopiert", "2 Dateien hochgeladen\n1 fehlgeschlagen"}}));
}

TEST_F(Cli, UploadWithOnlyFailingPaths)
{
    sign_in();
    // Every upload is refused with 500. With one path missing and the other refused, no link
    // exists at all.
    standin_.set_option("fail", "/api/upload=500");
    auto result = run({"upload", files_.filePath("weg.png"), file("c.png", "ccc")});
    EXPECT_EQ(result.exit_code, 1);
    auto shown = notifications();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Upload fehlgeschlagen");
    EXPECT_TRUE(shown[0].second.startsWith("Upload fehlgeschlagen (HTTP 500): "))
        << shown[0].second.toStdString();
    EXPECT_TRUE(clipboard().isEmpty());
}

// An answer 200 without a usable link is a failed upload: exit 1, the reason on standard error and in the
// notification, and nothing on the clipboard.
TEST_F(Cli, AnAnswerWithoutALinkIsAFailure)
{
    sign_in();
    // Each form is a 200 answer from which no link can be taken.
    for (const char* form : {"empty", "truncated", "page"}) {
        SCOPED_TRACE(form);
        standin_.set_option("upload-answer", form);
        // The bus double keeps every call across iterations, so the count is taken first and
        // exactly one new notification is expected.
        const size_t shown = notifications().size();
        auto result = run({"upload", file("a.png", "aaa")});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out_text(), "Lade hoch: a.png...\n");
        EXPECT_TRUE(result.err_text().contains(QString(NO_ADDRESS) + "\n")) << result.err.toStdString();
        const auto now = notifications();
        ASSERT_EQ(now.size(), shown + 1);
        EXPECT_EQ(now.back(), std::make_pair(QString("Upload fehlgeschlagen"), QString(NO_ADDRESS)));
        EXPECT_TRUE(clipboard().isEmpty());
    }
}

// Runs the program with its standard output on a pipe whose reader is already gone; the exit code lands in
// the returned file.
QString run_into_closed_pipe(const QStringList& args, const QString& folder)
{
    // The exit code is written to a file, because the pipeline's own status is that of `true`, not
    // of the program.
    const QString code = folder + "/exit-code";
    QStringList quoted;
    // Each argument is single-quoted for sh, and a quote inside it becomes '\'', so every
    // character reaches the program unchanged.
    for (const QString& arg : args)
        quoted << "'" + QString(arg).replace("'", "'\\''") + "'";
    // The 1 s sleep gives `true` time to exit and close the pipe's read end before the program
    // writes. The binary is passed as `$0` after the script.
    test::run_program("/bin/sh",
                      {"-c",
                       QString("{ sleep 1; \"$0\" %1; echo $? > '%2'; } | true").arg(quoted.join(' '), code),
                       test::lumora_binary()},
                      QProcessEnvironment::systemEnvironment(), 90000);
    return code;
}

// `upload a b | head -1`: no death by SIGPIPE. Every file is uploaded, the links reach the clipboard and the
// notification, and the closed output ends the command with 1.
TEST_F(Cli, AClosedOutputEndsTheCommandAfterItsWork)
{
    sign_in();
    const QString code =
        run_into_closed_pipe({"upload", file("a.png", "aaa"), file("b.png", "bbb")}, files_.path());
    // Exit code 1 means the command ended on its own. A death by SIGPIPE would have shown the
    // shell's 141.
    EXPECT_EQ(test::read_file(code).trimmed(), "1");
    EXPECT_EQ(standin_.count("/api/upload"), 2);
    // Both links reached the clipboard even though standard output was already closed.
    EXPECT_EQ(clipboard().split('\n').size(), 2) << clipboard().toStdString();
    ASSERT_FALSE(notifications().empty());
    EXPECT_EQ(notifications().back().second, "2 Dateien hochgeladen");
}

TEST_F(Cli, RevokedUploadKeepsTheAccount)
{
    auto record = sign_in();
    // Replaces the stored token with a value the service never issued, so the upload is refused as
    // a revoked token.
    account::save_token(record.token_ref, "vom-dienst-vergessen");
    auto result = run({"upload", file("a.png", "aaa")});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err_text().contains(QString(REVOKED) + "\n"));
    // The refusal is reported, but the local account record stays.
    EXPECT_TRUE(account::current());
}

// The private display shows one known colour, so the uploaded screenshot can be checked pixel by pixel.
class CliScreenshot : public Cli {
protected:
    void SetUp() override
    {
        // The base setup runs first; the painter needs the private display it starts.
        Cli::SetUp();
        painter_.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        // The painter gets `screen_content()` as its argument and prints "ready" once the screen
        // shows it. The test waits for that before any capture.
        painter_.start(PAINT_SCREEN, {screen_content()});
        ASSERT_TRUE(painter_.waitForReadyRead(10000));
        ASSERT_EQ(painter_.readLine(), "ready\n");
        // Written to the configuration before any command starts, so each screenshot's link points
        // at the image itself (the /i/ links checked below).
        Config().set("direct_link", true); // the link is the image itself
    }
    void TearDown() override
    {
        painter_.kill();
        painter_.waitForFinished(5000);
    }

    // Virtual, so that CliArea can paint a positional pattern instead of one colour.
    virtual QString screen_content() const { return QStringLiteral("#336699"); }
    QImage downloaded(const QString& link) const { return QImage::fromData(http::get(link).body, "PNG"); }

    QProcess painter_;
};

// Compares only the RGB bits, masking alpha away, because the decoded image may carry an opaque
// alpha channel.
bool every_pixel_is(const QImage& image, QRgb colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xffffff) != (colour & 0xffffff))
                return false;
    return true;
}

TEST_F(CliScreenshot, WhileSignedOutNothingIsCaptured)
{
    auto result = run({"screenshot", "--mode", "fullscreen"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err_text().contains(QString(NOT_SIGNED_IN) + " (lumora-desktop login)\n"));
    EXPECT_EQ(standin_.count("/api/upload"), 0);
    // The signed-out check comes before any capture, so no temporary file is made.
    EXPECT_EQ(temporary_files(), QStringList());
}

TEST_F(CliScreenshot, FullScreenAfterADelayIsUploadedCopiedAndAnnounced)
{
    sign_in();
    // With a one-second delay the output gains the waiting line ahead of the upload line, three
    // lines in all.
    auto result = run({"screenshot", "--mode", "fullscreen", "--delay", "1"});
    ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
    QStringList lines = result.out_text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << result.out.toStdString();
    EXPECT_EQ(lines[0], "Warte 1 Sekunden...");
    EXPECT_EQ(lines[1], "Starte Upload...");
    const QString link = lines[2];
    EXPECT_TRUE(link.startsWith(standin_.url() + "/i/"));
    EXPECT_EQ(clipboard(), link);
    EXPECT_EQ(notifications(), (std::vector<std::pair<QString, QString>>{{"Link kopiert", link}}));

    QImage image = downloaded(link);
    // The capture covers the whole private display, 320×240 as the fixture sets it.
    EXPECT_EQ(image.size(), QSize(320, 240));
    EXPECT_TRUE(every_pixel_is(image, qRgb(0x33, 0x66, 0x99)));
    // `rfind` only checks that ".png" occurs somewhere in the name the service received.
    EXPECT_TRUE(standin_.journal("/api/upload").at(0)["file_name"].get<std::string>().rfind(".png") !=
                std::string::npos);
    EXPECT_EQ(temporary_files(), QStringList());
}

// `screenshot --mode fullscreen | true`: the capture is uploaded and its temporary file removed.
TEST_F(CliScreenshot, AClosedOutputStillUploadsAndLeavesNoFile)
{
    sign_in();
    const QString code = run_into_closed_pipe({"screenshot", "--mode", "fullscreen"}, files_.path());
    // The closed output still ends the command with 1 after the upload, and the capture's
    // temporary file is gone.
    EXPECT_EQ(test::read_file(code).trimmed(), "1");
    EXPECT_EQ(standin_.count("/api/upload"), 1);
    EXPECT_EQ(temporary_files(), QStringList());
}

TEST_F(CliScreenshot, SavesACopyUnderThePatternBesideTheUpload)
{
    sign_in();
    QTemporaryDir pictures(files_.filePath("bilder-XXXXXX"));
    Config config;
    config.set("local_save_path", pictures.path());
    // The pattern contains a folder separator and the year placeholder.
    config.set("filename_pattern", "<yyyy>/<title>.png");
    auto result = run({"screenshot", "--mode", "fullscreen", "--save"});
    ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
    // The local copy is written before the upload starts.
    EXPECT_TRUE(result.out_text().startsWith("Speichere lokal...\nStarte Upload...\n"));
    // The separator of the pattern becomes "_": the copy stays in the folder.
    QString saved = pictures.filePath(QString::number(QDate::currentDate().year()) + "_Screenshot.png");
    ASSERT_TRUE(QFileInfo::exists(saved));
    // The local copy holds exactly the bytes the service serves under the printed link.
    EXPECT_EQ(test::read_file(saved),
              http::get(result.out_text().split('\n', Qt::SkipEmptyParts).last()).body);
    // The service knows the picture by the same name, not by the temporary file's.
    EXPECT_EQ(QString::fromStdString(standin_.journal("/api/upload").back()["file_name"].get<std::string>()),
              QFileInfo(saved).fileName());
    EXPECT_EQ(temporary_files(), QStringList());
}

TEST_F(CliScreenshot, MissingSaveFolderIsOnlyAWarning)
{
    sign_in();
    // The folder does not exist. The capture must go on and upload, and the folder must not be
    // created.
    Config().set("local_save_path", files_.filePath("gibt-es-nicht"));
    auto result = run({"screenshot", "--mode", "fullscreen", "--save"});
    EXPECT_EQ(result.exit_code, 0) << result.err.toStdString();
    // The warning is logged on standard error in the " - WARNING - " format with the configured
    // path.
    EXPECT_TRUE(result.err_text().contains(" - WARNING - Ungültiger lokaler Speicherpfad: " +
                                           files_.filePath("gibt-es-nicht")));
    EXPECT_EQ(standin_.count("/api/upload"), 1);
    EXPECT_FALSE(QFileInfo::exists(files_.filePath("gibt-es-nicht")));
}

TEST_F(CliScreenshot, RefusedTokenIsReportedAndTheAccountKept)
{
    auto record = sign_in();
    account::save_token(record.token_ref, "vom-dienst-vergessen");
    auto result = run({"screenshot", "--mode", "fullscreen"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err_text().contains(QString(REVOKED) + "\n"));
    // The single notification carries the revoked-token text as its body.
    EXPECT_EQ(notifications(),
              (std::vector<std::pair<QString, QString>>{{"Upload fehlgeschlagen", REVOKED}}));
    EXPECT_TRUE(account::current());
    EXPECT_EQ(temporary_files(), QStringList());
}

TEST_F(CliScreenshot, AnInterruptedCaptureLeavesNoFile)
{
    sign_in();
    // An xdotool that never answers keeps the window capture waiting with its file made.
    test::TestPath path;
    // This xdotool sleeps 60 s and never answers, so the window capture stays blocked after making
    // its file.
    const QString xdotool = path.bin() + "/xdotool";
    ASSERT_TRUE(test::write_file(xdotool, "#!/bin/sh\nexec /bin/sleep 60\n"));
    ASSERT_TRUE(QFile::setPermissions(xdotool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    path.set_env();
    // Each signal is tried in turn on a fresh process, and each must leave no capture file.
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        QProcess screenshot;
        screenshot.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        screenshot.start(test::lumora_binary(), {"screenshot", "--mode", "window"});
        ASSERT_TRUE(screenshot.waitForStarted());
        // Waits until the capture file exists, so the signal arrives while the file is in use.
        ASSERT_TRUE(test::wait_until(
            [&] { return !QDir(tmp_.path()).entryList({"lumora-*.png"}, QDir::Files).isEmpty(); }, 20000));
        ::kill(static_cast<pid_t>(screenshot.processId()), signal_number);
        ASSERT_TRUE(screenshot.waitForFinished(20000));
        // A crash exit means the process ended by the signal itself rather than exiting normally,
        // and it still removed its file first.
        EXPECT_EQ(screenshot.exitStatus(), QProcess::CrashExit);
        // (The fake's own folder lives in the same temporary folder.)
        EXPECT_EQ(QDir(tmp_.path()).entryList({"lumora-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
    }
    // None of the interrupted captures reached the service.
    EXPECT_EQ(standin_.count("/api/upload"), 0);
}

// The area mode, driven through the X server as a hand would: the screen shows a pattern in which every
// pixel tells where it is, so the uploaded image is checked for exactly the selected pixels.
class CliArea : public CliScreenshot {
protected:
    // Each pixel of the painted pattern encodes its position, which `pattern_mismatches` checks
    // against.
    QString screen_content() const override { return QStringLiteral("pattern"); }

    // Starts "lumora-desktop screenshot" and waits until its overlay is on the screen and has the keyboard.
    bool start_area_capture()
    {
        command_.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        // Without `--mode` the command opens the area selection overlay.
        command_.start(test::lumora_binary(), {"screenshot"});
        if (!command_.waitForStarted(5000))
            return false;
        const QString pid = QString::number(command_.processId());
        // Ready means the window with keyboard focus is one of the visible windows of this
        // process. Input sent before that could go to another window.
        return test::wait_until(
            [&] {
                const QByteArray windows =
                    test::run_program("xdotool", {"search", "--onlyvisible", "--pid", pid}).out;
                const QByteArray focus = test::run_program("xdotool", {"getwindowfocus"}).out.trimmed();
                return !focus.isEmpty() && windows.split('\n').contains(focus);
            },
            30000);
    }
    bool xdotool(const QStringList& args) { return test::run_program("xdotool", args).exit_code == 0; }
    // `finished` records whether the command ended within 60 s; the exit code and output are read
    // either way.
    test::RunResult finish()
    {
        test::RunResult result;
        result.finished = command_.waitForFinished(60000);
        result.exit_code = command_.exitCode();
        result.out = command_.readAllStandardOutput();
        result.err = command_.readAllStandardError();
        return result;
    }
    void TearDown() override
    {
        // Stops a command still running after a failed test before the base class kills the
        // painter.
        test::stop_process(command_);
        CliScreenshot::TearDown();
    }

    QProcess command_;
};

TEST_F(CliArea, TheSelectedAreaIsUploadedWithExactlyItsPixels)
{
    sign_in();
    ASSERT_TRUE(start_area_capture());
    // The drag goes from (240,190) up and left to (40,30). The selection must be the rectangle at
    // (40,30) of 240−40 = 200 by 190−30 = 160 pixels, whatever the drag's direction.
    ASSERT_TRUE(xdotool({"mousemove", "240", "190", "mousedown", "1", "mousemove", "120", "100", "mousemove",
                         "40", "30", "mouseup", "1"}));
    auto result = finish();
    ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
    QStringList lines = result.out_text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << result.out.toStdString();
    EXPECT_EQ(lines[0], "Starte Upload...");
    const QImage image = downloaded(lines[1]);
    ASSERT_EQ(image.size(), QSize(200, 160));
    QString first;
    // Checks every pixel against the pattern with the top-left at (40,30). `first` describes the
    // first mismatch, if any.
    EXPECT_EQ(test::pattern_mismatches(image, 0, QPoint(40, 30), &first), 0) << first.toStdString();
    EXPECT_EQ(clipboard(), lines[1]);
    EXPECT_EQ(temporary_files(), QStringList());
}

TEST_F(CliArea, ACancelledSelectionUploadsNothingAndLeavesNoFile)
{
    sign_in();
    ASSERT_TRUE(start_area_capture());
    // Escape cancels the selection. Nothing is uploaded, nothing is notified, and the cancel line
    // is printed.
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    auto result = finish();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out_text(), "Aufnahme abgebrochen\n");
    EXPECT_EQ(standin_.count("/api/upload"), 0);
    EXPECT_EQ(notifications(), (std::vector<std::pair<QString, QString>>{}));
    EXPECT_EQ(temporary_files(), QStringList());
}

// The service is down: the capture stays in the outbox for the tray application, and the user is told where.
TEST_F(CliScreenshot, AFailedUploadKeepsTheCaptureInTheOutbox)
{
    sign_in();
    // The upload answers 503 with a wait of 90 s. The outbox entry's next try is checked below to
    // come about 90 s later.
    standin_.set_option("fail", "/api/upload=503x1,retry-after=90");
    auto result = run({"screenshot", "--mode", "fullscreen"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out_text(), "Starte Upload...\n");
    // Only lines not starting with a digit are kept, so the two messages are compared without the
    // other lines on standard error.
    const QStringList err =
        result.err_text().split('\n', Qt::SkipEmptyParts).filter(QRegularExpression("^[^0-9]"));
    ASSERT_EQ(err.size(), 2) << result.err.toStdString();
    EXPECT_TRUE(err[0].startsWith("Upload fehlgeschlagen (HTTP 503)")) << err[0].toStdString();
    ASSERT_TRUE(err[1].startsWith("Aufnahme gespeichert, Upload folgt später: ")) << err[1].toStdString();
    // The kept path is everything after the first ": " of the message.
    const QString kept = err[1].section(": ", 1);
    // The capture was kept in the outbox's folder, not in the temporary folder, which must be
    // empty.
    EXPECT_EQ(QFileInfo(kept).absolutePath(), outbox::Outbox().folder());
    const QImage image(kept);
    EXPECT_EQ(image.size(), QSize(320, 240));
    EXPECT_TRUE(every_pixel_is(image, qRgb(0x33, 0x66, 0x99)));

    const auto entries = outbox::Outbox().entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].mode, "fullscreen");
    EXPECT_TRUE(entries[0].direct);
    EXPECT_EQ(entries[0].account, "Jürgen");
    EXPECT_EQ(entries[0].attempts, 1);
    EXPECT_EQ(entries[0].state, outbox::State::Waiting);
    // The next try lies 90 s ahead, allowing 5 s for the run itself.
    EXPECT_NEAR(QDateTime::currentDateTimeUtc().secsTo(entries[0].next_try), 90, 5);
    auto shown = notifications();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Upload fehlgeschlagen");
    EXPECT_EQ(temporary_files(), QStringList());
    // A capture waiting in the outbox is not in the history, which only records completed uploads.
    EXPECT_EQ(history::History().count(), 0);
}

TEST_F(CliScreenshot, HistoryListsEveryUploadNewestFirst)
{
    // History works without an account and has its own line for an empty list.
    auto empty = run({"history"});
    EXPECT_EQ(empty.exit_code, 0);
    EXPECT_EQ(empty.out_text(), "Noch nichts hochgeladen.\n");

    sign_in();
    auto shot = run({"screenshot", "--mode", "fullscreen"});
    ASSERT_EQ(shot.exit_code, 0) << shot.err.toStdString();
    const QString shot_link = shot.out_text().split('\n', Qt::SkipEmptyParts).last();
    // The file is created empty, then overwritten with a real 640×480 PNG whose pixel contents do
    // not matter.
    const QString picture = file("bild.png", QByteArray());
    QImage(640, 480, QImage::Format_RGB32).save(picture, "PNG");
    auto upload = run({"upload", picture, file("notiz.txt", QByteArray(3000, 'n'))});
    ASSERT_EQ(upload.exit_code, 0) << upload.err.toStdString();
    const QStringList out = upload.out_text().split('\n', Qt::SkipEmptyParts);
    const QString picture_link = out[1], text_link = out[3];

    auto listed = run({"history"});
    EXPECT_EQ(listed.exit_code, 0);
    const QStringList lines = listed.out_text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << listed.out.toStdString();
    const QString today = QDate::currentDate().toString("yyyy-MM-dd");
    // Newest first: the text file, uploaded last, comes first, with its 3000 bytes shown as "3
    // KB".
    EXPECT_TRUE(QRegularExpression("^" + today + " \\d\\d:\\d\\d  " + QRegularExpression::escape(text_link) +
                                   "  3 KB$")
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    // Pictures are listed with their dimensions and a size in B or KB.
    EXPECT_TRUE(
        QRegularExpression("  " + QRegularExpression::escape(picture_link) + "  640×480, \\d+ (B|KB)$")
            .match(lines[1])
            .hasMatch())
        << lines[1].toStdString();
    // The screenshot, the oldest upload, is last.
    EXPECT_TRUE(lines[2].contains("  " + shot_link + "  320×240, ")) << lines[2].toStdString();

    auto limited = run({"history", "--limit", "1"});
    EXPECT_EQ(limited.out_text().split('\n', Qt::SkipEmptyParts), QStringList{lines[0]});

    // `--json` prints one object per line, newest first, and takes the limit like the plain
    // listing.
    auto json = run({"history", "--json", "--limit", "2"});
    EXPECT_EQ(json.exit_code, 0);
    const QStringList json_lines = json.out_text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(json_lines.size(), 2);
    const auto first = nlohmann::json::parse(json_lines[0].toStdString());
    const auto second = nlohmann::json::parse(json_lines[1].toStdString());
    EXPECT_EQ(first["link"], text_link.toStdString());
    EXPECT_EQ(first["source"], "file");
    EXPECT_EQ(first["file_name"], "notiz.txt");
    EXPECT_EQ(first["bytes"], 3000);
    EXPECT_EQ(second["link"], picture_link.toStdString());
    EXPECT_EQ(second["width"], 640);
    EXPECT_EQ(second["height"], 480);
    // For an uploaded file the history keeps the path it was uploaded from.
    EXPECT_EQ(second["local_path"], picture.toStdString());
    EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(first["time"].get<std::string>()), Qt::ISODate)
                    .isValid());

    // A limit that is not a number is rejected as a usage error with exit code 2.
    auto bad = run({"history", "--limit", "null"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_TRUE(bad.err_text().contains("Argument --limit")) << bad.err.toStdString();
}

} // namespace
