/*
 * Runs the lumora-desktop binary as a child process and checks what its start does: the exit codes
 * and texts of the command line, its behaviour with both standard streams closed, and, for the
 * graphical start, the lock file in the runtime folder and the start lines of the log.
 * GraphicalStart gives each child the same private XDG_RUNTIME_DIR, so a second start meets the
 * first one's lock, and it kills every process it started in TearDown. LUMORA_WAIT_PID drives the
 * start after an update: the log must report it, and the lock must wait for that process to end.
 */
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include "app/commandline.h"
#include "support/desktop.h"
#include "support/process.h"
#include "support/test_env.h"

using namespace lumora;

namespace {

// An example line from the help; output containing it shows the help got as far as its examples.
const QString EXAMPLES_END = "  lumora-desktop logout               # Abmelden und Gerät trennen\n";

// One command-line run: its arguments, the exit code expected, and a text each that stdout and
// stderr must contain.
struct CliCase {
    const char* name;
    QStringList args;
    int exit_code;
    QString out_contains;
    QString err_contains;
};

TEST(Startup, CommandLineTable)
{
    test::FreshHome home;
    // An empty expected text puts no demand on that stream, since every string contains the empty
    // one.
    const std::vector<CliCase> cases = {
        {"help", {"--help"}, 0, EXAMPLES_END, ""},
        {"help with a command runs nothing", {"upload", "-h"}, 0, EXAMPLES_END, ""},
        {"upload without files", {"upload"}, 1, "Verwendung: upload <datei> [<datei> ...]\n", ""},
        {"a file name without the command", {"bild.png"}, 2, "", "lumora-desktop: Fehler: "},
        {"mode outside the list", {"screenshot", "--mode", "region"}, 2, "", "Verwendung: lumora-desktop"},
        {"delay that is no whole number", {"--delay", "zwei", "screenshot"}, 2, "", "'zwei'"},
    };
    for (const CliCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = test::run_lumora(c.args);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_TRUE(result.out_text().contains(c.out_contains)) << result.out.toStdString();
        EXPECT_TRUE(result.err_text().contains(c.err_contains)) << result.err.toStdString();
        // Exit code 2 is the usage-error case: its message goes to stderr only, so stdout must
        // stay empty, as for "bild.png".
        EXPECT_TRUE(c.exit_code != 2 || result.out.isEmpty());
    }
}

TEST(Startup, WorksWithoutStandardStreams)
{
    test::FreshHome home;
    for (const char* args : {"--help", "bild.png", "upload"}) {
        auto result = test::run_program(
            "/bin/sh", {"-c", QStringLiteral("exec \"$0\" %1 >&- 2>&-").arg(args), test::lumora_binary()});
        ASSERT_TRUE(result.finished) << args;
        // The codes match the table: --help 0, upload without files 1, a bare file name 2.
        EXPECT_EQ(result.exit_code, QString(args) == "--help" ? 0 : (QString(args) == "upload" ? 1 : 2))
            << args;
    }
    // What would have been printed is dropped: the log file, opened first, never takes the number of a
    // closed standard stream.
    const QByteArray log = test::read_file(home.config() + "/lumora/lumora.log");
    EXPECT_FALSE(log.contains("Beispiele:"));
    EXPECT_FALSE(log.contains("Verwendung:"));
}

// A graphical instance started as a child process with its own runtime folder (where the lock lives).
class GraphicalStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the headless session (scripts/test)";
        QDir().mkpath(runtime_.path());
        // Owner-only permissions, as a runtime folder is expected to have.
        QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("XDG_RUNTIME_DIR", runtime_.path());
        // Without this the child inherits the platform plugin this test process was started with;
        // removed, it uses Qt's default on the display.
        env_.remove("QT_QPA_PLATFORM");
    }
    void TearDown() override
    {
        for (auto& process : running_) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

    QProcess* start_gui(const QStringList& args = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env_);
        process->start(test::lumora_binary(), args);
        process->waitForStarted(5000);
        running_.push_back(std::move(process));
        return running_.back().get();
    }

    bool wait_for_lock() const
    {
        return test::wait_until([this] { return QFileInfo::exists(lock_path()); }, 5000);
    }

    // Waits until the lock names process as its holder.
    bool wait_for_lock_of(const QProcess* process) const
    {
        // The lock file's first line holds the holder's PID, compared as text with the child's.
        const QByteArray pid = QByteArray::number(process->processId());
        return test::wait_until([&] { return test::read_file(lock_path()).split('\n').value(0) == pid; },
                                10000);
    }

    // Waits until process shows a window on the X server: it got through its start and runs its event loop.
    static bool wait_for_window(const QProcess* process)
    {
        const QString pid = QString::number(process->processId());
        return test::wait_until(
            [&] {
                // xdotool search exits 0 only when it finds a match, here a visible window
                // belonging to that PID.
                return test::run_program("xdotool", {"search", "--onlyvisible", "--pid", pid}).exit_code == 0;
            },
            15000);
    }

    QString lock_path() const { return runtime_.filePath("lumora-desktop.lock"); }
    QString log() const { return QString::fromUtf8(test::read_file(home_.config() + "/lumora/lumora.log")); }

    test::FreshHome home_;
    QTemporaryDir runtime_;
    QProcessEnvironment env_;
    std::vector<std::unique_ptr<QProcess>> running_;
};

TEST_F(GraphicalStart, SecondInstanceEndsAndCommandsStillRun)
{
    QProcess* first = start_gui({"--unbekannt"}); // an unknown option alone still means the graphical start
    ASSERT_TRUE(wait_for_lock());
    ASSERT_TRUE(wait_for_window(first));
    ASSERT_EQ(first->state(), QProcess::Running);

    // Same environment, hence the same runtime folder and lock: the second start must end with 0
    // while the first keeps running.
    auto second = test::run_lumora({}, env_);
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_TRUE(second.err_text().contains("Lumora Desktop läuft bereits.\n"));
    EXPECT_TRUE(log().contains(" - WARNING - Läuft bereits, diese Instanz beendet sich."));

    // A command is not held back by the lock: upload without files still prints its usage and ends
    // with 1.
    auto command = test::run_lumora({"upload"}, env_);
    EXPECT_EQ(command.exit_code, 1);
    EXPECT_TRUE(command.out_text().contains("Verwendung: upload"));
    EXPECT_EQ(first->state(), QProcess::Running);

    // The start line lists the arguments and the canonical path of the executable.
    EXPECT_TRUE(log().contains(
        QStringLiteral("Start Lumora Desktop 1.0.1-ptb.1, Aufruf: ['--unbekannt'], ausfuehrbar: %1, "
                       "nach Update: nein")
            .arg(QFileInfo(test::lumora_binary()).canonicalFilePath())));
}

TEST_F(GraphicalStart, LockOfADeadProcessIsRemoved)
{
    QProcess* first = start_gui();
    ASSERT_TRUE(wait_for_lock());
    first->kill(); // no clean-up: the lock file stays behind
    first->waitForFinished(5000);
    ASSERT_TRUE(QFileInfo::exists(lock_path()));

    // Even with LUMORA_WAIT_PID set, though empty, the lock left by the killed process must give
    // way to the new one's PID.
    env_.insert("LUMORA_WAIT_PID", "");
    QProcess* next = start_gui();
    ASSERT_TRUE(wait_for_lock_of(next)) << next->readAllStandardError().toStdString();
    ASSERT_TRUE(wait_for_window(next));
    EXPECT_EQ(next->state(), QProcess::Running) << next->readAllStandardError().toStdString();
    EXPECT_FALSE(QString::fromUtf8(next->readAllStandardError()).contains("läuft bereits"));
}

TEST_F(GraphicalStart, StartLineTellsAStartAfterAnUpdate)
{
    // With LUMORA_WAIT_PID set, the start line must say it is a start after an update, and "-"
    // stands for no arguments.
    env_.insert("LUMORA_WAIT_PID", "999999");
    start_gui();
    ASSERT_TRUE(wait_for_lock());
    EXPECT_TRUE(log().contains("Aufruf: -, ausfuehrbar: "));
    EXPECT_TRUE(log().contains(", nach Update: ja"));
}

TEST_F(GraphicalStart, WaitsForTheReplacedProcessBeforeTakingTheLock)
{
    QProcess previous; // the copy that handed over; this test's child, so its end is noticed
    previous.start("sleep", {"30"});
    ASSERT_TRUE(previous.waitForStarted(5000));
    const qint64 pid = previous.processId();
    env_.insert("LUMORA_WAIT_PID", QString::number(pid));
    QProcess* next = start_gui();
    // While the previous process lives, the child logs its wait and no lock may exist yet.
    const QString waiting = QStringLiteral(" - INFO - Warte auf das Ende von Prozess %1\n").arg(pid);
    ASSERT_TRUE(test::wait_until([&] { return log().contains(waiting); }, 10000)) << log().toStdString();
    EXPECT_FALSE(QFileInfo::exists(lock_path()));
    EXPECT_TRUE(log().contains(", nach Update: ja"));

    // Ending the previous process releases the wait; the lock then names the new one.
    previous.kill();
    previous.waitForFinished(5000);
    ASSERT_TRUE(wait_for_lock_of(next));
    // The wait saw the end, and the lock is taken only after the wait.
    EXPECT_TRUE(log().contains(QStringLiteral(" - INFO - Prozess %1 beendet\n").arg(pid)));
    EXPECT_FALSE(log().contains("Start ohne weiteres Warten"));
}

} // namespace
