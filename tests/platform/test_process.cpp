/*
 * Runs one set of expectations against two process helper pairs: the POSIX
 * run_process/start_detached and the process_qt versions. Each Impl holds a name and both function
 * pointers, and INSTANTIATE_TEST_SUITE_P runs every TEST_P once per Impl. The plain TESTs cover
 * only the POSIX helpers: the new session and closed descriptors of a detached child, exec
 * failure, background children that outlive the call, and the PATH search of find_program.
 */
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/process_qt.h"
#include "core/utils_env.h"
#include "support/desktop.h"

using namespace lumora;

namespace {

// The same expectations hold for the POSIX helpers and the QProcess ones of the Windows variant.
struct Impl {
    // Used by the name generator below as the suffix of each instantiated test.
    const char* name;
    // Arguments: program, arguments, time limit in milliseconds, environment, bytes for standard
    // input.
    ProcessResult (*run)(const QString&, const QStringList&, int, const QProcessEnvironment&,
                         const QByteArray&);
    // The last two are out-parameters for the error text and the process id. The tests pass
    // nullptr for either.
    bool (*detach)(const QString&, const QStringList&, const QProcessEnvironment&, QString*, qint64*);
};

// These wrappers give the POSIX functions the exact pointer type. run_process is also called
// without the input argument further down.
ProcessResult run_posix(const QString& p, const QStringList& a, int t, const QProcessEnvironment& e,
                        const QByteArray& i)
{
    return run_process(p, a, t, e, i);
}
bool detach_posix(const QString& p, const QStringList& a, const QProcessEnvironment& e, QString* err,
                  qint64* pid)
{
    return start_detached(p, a, e, err, pid);
}

class Process : public ::testing::TestWithParam<Impl> {};

TEST_P(Process, CapturesOutputExitCodeAndInput)
{
    const Impl impl = GetParam();
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // cat echoes the input back and the shell then exits 3, so one call shows input, both outputs
    // and the exit code.
    ProcessResult r = impl.run("sh", {"-c", "cat; echo fehler >&2; exit 3"}, 5000, env, "Grüße\n");
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, QString("Grüße\n").toUtf8());
    EXPECT_EQ(r.err, "fehler\n");
    // Started and finished, yet not ok, because the exit code is not 0.
    EXPECT_FALSE(r.ok());

    // A big input is written while the output is read: neither side blocks.
    QByteArray big(3 * 1024 * 1024, 'x');
    // 3 MiB is far larger than a pipe's buffer, so writing all input before reading would
    // deadlock.
    r = impl.run("cat", {}, 10000, env, big);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out.size(), big.size());
}

TEST_P(Process, KillsAtTheTimeLimit)
{
    const Impl impl = GetParam();
    // A program that never ends by itself: the call returns only because the limit stopped it.
    ProcessResult r = impl.run("sh", {"-c", "echo $$; exec sleep infinity"}, 300,
                               QProcessEnvironment::systemEnvironment(), {});
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.error.contains("Zeitlimit von 300 ms")) << r.error.toStdString();
    // Killed and reaped: nothing of it is left.
    const pid_t pid = r.out.trimmed().toInt();
    ASSERT_GT(pid, 0) << r.out.toStdString();
    // A process that was killed but not reaped would still answer kill(pid, 0), so ESRCH shows it
    // was also waited for.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST_P(Process, ReportsAProgramThatCannotStart)
{
    const Impl impl = GetParam();
    ProcessResult r =
        impl.run("lumora-no-such-program", {}, 1000, QProcessEnvironment::systemEnvironment(), {});
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.error.isEmpty());
    QString error;
    // The detached start must report the failure and an error text as well.
    EXPECT_FALSE(
        impl.detach("lumora-no-such-program", {}, QProcessEnvironment::systemEnvironment(), &error, nullptr));
    EXPECT_FALSE(error.isEmpty());
}

TEST_P(Process, DetachedStartGetsNullStreamsAndTheGivenEnvironment)
{
    const Impl impl = GetParam();
    test::TestPath path;
    path.add_fake("opener");
    // The environment starts empty, so HOME being absent below shows nothing of the test's own
    // environment is inherited.
    QProcessEnvironment env;
    env.insert("PATH", path.bin());
    env.insert("FAKE_RECORD_DIR", path.record_dir());
    env.insert("ONLY_THIS", "ja");
    qint64 pid = 0;
    QString error;
    // The argument with a blank must arrive as one argument.
    ASSERT_TRUE(impl.detach("opener", {"https://example.org/a b", "--x"}, env, &error, &pid))
        << error.toStdString();
    auto records = path.wait_for_records("opener");
    ASSERT_EQ(records.size(), 1u);
    const QStringList& rec = records[0];
    EXPECT_EQ(test::record_values(rec, "arg"), QStringList({"https://example.org/a b", "--x"}));
    // The reported pid is that of the final program, not of any intermediate process.
    EXPECT_EQ(test::record_values(rec, "pid"), QStringList{QString::number(pid)});
    EXPECT_EQ(test::record_env(rec, "ONLY_THIS"), "ja");
    EXPECT_TRUE(test::record_env(rec, "HOME").isNull());
    for (int fd = 0; fd < 3; ++fd)
        EXPECT_TRUE(rec.contains(QString("fd=%1:/dev/null").arg(fd))) << fd;
}

INSTANTIATE_TEST_SUITE_P(Variants, Process,
                         ::testing::Values(Impl{"posix", run_posix, detach_posix},
                                           Impl{"qt", process_qt::run_process, process_qt::start_detached}),
                         [](const ::testing::TestParamInfo<Impl>& param) {
                             return std::string(param.param.name);
                         });

TEST(PosixProcess, DetachedChildIsInANewSessionWithoutOurDescriptors)
{
    test::TestPath path;
    path.add_fake("opener");
    // A descriptor without close-on-exec, as a library might leave one.
    int leaked = open("/dev/zero", O_RDONLY);
    ASSERT_GE(leaked, 3);
    QProcessEnvironment env;
    env.insert("PATH", path.bin());
    env.insert("FAKE_RECORD_DIR", path.record_dir());
    qint64 pid = 0;
    ASSERT_TRUE(start_detached("opener", {}, env, nullptr, &pid));
    auto records = path.wait_for_records("opener");
    // Closed only after the fake has recorded its descriptors.
    close(leaked);
    ASSERT_EQ(records.size(), 1u);
    const QStringList& rec = records[0];
    // A session of its own, whose leader (the intermediate process) is already gone: no terminal of ours
    // can become the child's, and nobody waits for it.
    const QString sid = test::record_values(rec, "sid").value(0);
    EXPECT_NE(sid, QString::number(getsid(0)));
    // The sid is neither ours nor the child's pid: an intermediate process led the new session,
    // and the child's parent is not this process either.
    EXPECT_NE(sid, QString::number(pid));
    EXPECT_NE(test::record_values(rec, "ppid"), QStringList{QString::number(getpid())});
    // Exactly three descriptors, the null streams, so the leaked one was not passed on.
    EXPECT_EQ(test::record_values(rec, "fd").size(), 3) << rec.join("\n").toStdString();

    // The run helper hands over no descriptor either.
    ProcessResult r = run_process("opener", {}, 5000, env);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    // Waits for a second record of the same fake.
    auto all = path.wait_for_records("opener", 2);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(test::record_values(all[1], "fd").size(), 3) << all[1].join("\n").toStdString();
}

TEST(PosixProcess, ExecFailureIsReported)
{
    QTemporaryDir dir;
    QString script = dir.filePath("kaputt");
    // Not a program and without a #! line, so exec fails even though the file is executable. The
    // error must name the file.
    test::write_file(script, "not a program");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QString error;
    EXPECT_FALSE(start_detached(script, {}, QProcessEnvironment::systemEnvironment(), &error));
    EXPECT_TRUE(error.contains("kaputt")) << error.toStdString();
    ProcessResult r = run_process(script, {}, 1000, QProcessEnvironment::systemEnvironment());
    // run_process reports the same failure as not started.
    EXPECT_FALSE(r.started);
}

TEST(PosixProcess, EndsWhenTheProcessEndsThoughABackgroundChildHoldsItsOutput)
{
    // The background child never ends by itself and holds the output open: waiting for the output's end
    // would run into the time limit.
    ProcessResult r = run_process("sh", {"-c", "sleep infinity & echo bereit $!"}, 10000,
                                  QProcessEnvironment::systemEnvironment());
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.ok());
    const QList<QByteArray> words = r.out.trimmed().split(' ');
    ASSERT_EQ(words.size(), 2) << r.out.toStdString();
    EXPECT_EQ(words[0], "bereit");
    EXPECT_TRUE(r.out.endsWith("\n"));
    const pid_t child = words[1].toInt();
    ASSERT_GT(child, 0);
    // Kills the background sleep, which would otherwise outlive the test.
    kill(child, SIGKILL);
}

// A clipboard program's server writes after the call has ended (a warning, a debug trace): it lives on.
TEST(PosixProcess, ABackgroundChildMayWriteAfterTheCallEnded)
{
    QTemporaryDir dir;
    const QString mark = dir.filePath("geschrieben");
    // With sh -c, the first argument after the script becomes $0, so the background part touches
    // the mark path.
    ProcessResult r = run_process(
        "sh", {"-c", "(sleep 0.3; echo später; echo später >&2; touch \"$0\") & echo bereit", mark}, 10000,
        QProcessEnvironment::systemEnvironment());
    EXPECT_TRUE(r.ok());
    // The late writes are not in the result, yet the background part is not killed: the mark file
    // still appears.
    EXPECT_EQ(r.out, "bereit\n");
    EXPECT_TRUE(test::wait_until([&] { return QFileInfo::exists(mark); }, 5000));
}

TEST(FindProgram, SearchesTheGivenSearchPath)
{
    test::TestPath path;
    path.add_fake("only-here");
    QProcessEnvironment env;
    // The missing folder is skipped and the search goes on to the next one.
    env.insert("PATH", "/nonexistent:" + path.bin());
    EXPECT_EQ(find_program("only-here", env), path.bin() + "/only-here");
    // sh is not found because only the given PATH is searched, not the process's own.
    EXPECT_TRUE(find_program("sh", env).isEmpty());
    env.insert("PATH", "");
    // An empty PATH finds nothing, not even by falling back to a default search path.
    EXPECT_TRUE(find_program("only-here", env).isEmpty());
}

} // namespace
