/*
 * Tests the log record format "timestamp - pid - LEVEL - message" and the file logging set up by
 * setup_logging. That logging writes INFO and above together with Qt's own messages, and it
 * records exceptions that escape run_guarded or an event handler as CRITICAL while the program
 * goes on. It also tests size-based rotation of the shared log file, which keeps three older
 * files. Two LOG_WRITER processes writing at once must leave whole lines in per-process order, and
 * a log folder that cannot be created must send records to stderr with a single notice.
 */
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

#include "core/logger.h"
#include "core/os.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "support/process.h"
#include "support/test_env.h"

using namespace lumora;

namespace {

// Milliseconds follow a comma, then come the process id and one of the five level names. The whole
// line must match, so a torn or merged line fails.
const QRegularExpression RECORD_LINE(QStringLiteral(
    "^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2},\\d{3} - \\d+ - (DEBUG|INFO|WARNING|ERROR|CRITICAL) - .*$"));

QString log_text()
{
    // Reads the whole log file anew on each call, so a check sees everything written to it up to
    // that moment.
    return QString::fromUtf8(test::read_file(paths::log_path()));
}

TEST(Log, RecordFormat)
{
    EXPECT_EQ(format_record("2026-12-16 09:05:01,042", 4711, LogLevel::Warning, "Läuft bereits"),
              "2026-12-16 09:05:01,042 - 4711 - WARNING - Läuft bereits\n");
}

TEST(Log, WritesInfoAndAboveWithQtMessagesInTheSameFile)
{
    // The debug record must be dropped, the logger named "andere" must write to the same file, and
    // qWarning must show up as WARNING.
    Logger log = setup_logging();
    log.debug("verworfen-debug");
    get_logger("andere").info("sichtbar-info");
    qWarning("qt-warnung-xyz");
    QString text = log_text();
    EXPECT_FALSE(text.contains("verworfen-debug"));
    QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    auto line_with = [&](const QString& needle) {
        for (const QString& line : lines)
            if (line.contains(needle))
                return line;
        return QString();
    };
    QString info = line_with("sichtbar-info");
    EXPECT_TRUE(RECORD_LINE.match(info).hasMatch()) << info.toStdString();
    // The pid in the record must be this test process's own.
    EXPECT_TRUE(info.contains(QStringLiteral(" - %1 - INFO - ").arg(QCoreApplication::applicationPid())));
    EXPECT_TRUE(info.endsWith(" - INFO - sichtbar-info"));
    EXPECT_TRUE(line_with("qt-warnung-xyz").contains(" - WARNING - qt-warnung-xyz"));
}

TEST(Log, FailuresNobodyHandledAreLoggedAndTheProgramGoesOn)
{
    setup_logging();
    // run_guarded returns false when its callable throws. The record puts the exception type and
    // its text on the line after "Unbehandelter Fehler".
    EXPECT_FALSE(run_guarded([] { throw std::runtime_error("Kaputt im Faden"); }));
    EXPECT_TRUE(
        log_text().contains(" - CRITICAL - Unbehandelter Fehler\nstd::runtime_error: Kaputt im Faden\n"));

    struct Throwing : QObject {
        // The exception is thrown out of event() during sendEvent, and the test expects it to be
        // logged and sendEvent to return false.
        bool event(QEvent*) override { throw std::logic_error("Kaputt im Ereignis"); }
    } receiver;
    QEvent event(QEvent::User);
    EXPECT_FALSE(QCoreApplication::sendEvent(&receiver, &event));
    EXPECT_TRUE(log_text().contains("Unbehandelter Fehler\nstd::logic_error: Kaputt im Ereignis\n"));
}

TEST(Log, RotatesBeforePassingTheLimitAndKeepsThreeOlderFiles)
{
    QTemporaryDir dir;
    QString path = dir.filePath("lumora.log");
    std::string error;
    // 1000-byte limit with three older files kept.
    auto file = os::open_shared_log(path.toStdString(), 1000, 3, error);
    ASSERT_TRUE(file) << error;
    const std::string record(100, 'r'); // 99 characters and a line break
    for (int i = 0; i < 100; ++i) {
        // The number overwrites the leading characters and the last one becomes '\n', so every
        // line is 100 bytes; for example, i = 7 gives "7" followed by 98 'r' and a line break. The
        // 100 lines make 10000 bytes, and a file holds exactly ten of them.
        std::string line = std::to_string(i) + record.substr(std::to_string(i).size());
        line.back() = '\n';
        ASSERT_TRUE(file->append(line));
    }
    for (const char* suffix : {"", ".1", ".2", ".3"}) {
        QFileInfo info(path + suffix);
        ASSERT_TRUE(info.exists()) << suffix;
        EXPECT_LE(info.size(), 1000) << suffix;
    }
    EXPECT_FALSE(QFileInfo::exists(path + ".4"));
    // The newest records are in the current file, the ones before them in ".1", whole.
    EXPECT_TRUE(test::read_file(path).startsWith("90"));
    EXPECT_TRUE(test::read_file(path + ".1").startsWith("80"));
    EXPECT_EQ(test::read_file(path + ".1").size(), 1000);
}

TEST(Log, TwoProcessesShareTheFileWithoutBrokenLines)
{
    test::FreshHome home;
    auto env = QProcessEnvironment::systemEnvironment();
    QProcess a, b;
    a.setProcessEnvironment(env);
    b.setProcessEnvironment(env);
    // About 1.3 MB together: one rotation happens while both write.
    a.start(LOG_WRITER, {"6000", "A"});
    b.start(LOG_WRITER, {"6000", "B"});
    ASSERT_TRUE(a.waitForFinished(60000) && b.waitForFinished(60000));
    ASSERT_EQ(a.exitCode(), 0);
    ASSERT_EQ(b.exitCode(), 0);

    QString log = home.config() + "/lumora/lumora.log";
    // ".1" holds the older records, so reading it first keeps each writer's lines in order.
    QString all = QString::fromUtf8(test::read_file(log + ".1") + test::read_file(log));
    EXPECT_TRUE(QFileInfo::exists(log + ".1"));
    // No ".2" means exactly one rotation took place, under a 1000000-byte limit.
    EXPECT_FALSE(QFileInfo::exists(log + ".2"));
    EXPECT_LE(QFileInfo(log).size(), 1000000);
    EXPECT_LE(QFileInfo(log + ".1").size(), 1000000);
    QStringList lines = all.split('\n', Qt::SkipEmptyParts);
    // Holds the next sequence number expected from each writer, and the check below moves it on by
    // one per line.
    std::map<QString, int> next{{"A", 0}, {"B", 0}};
    // Writer letter, counter, 60 'x' and "Ende": a line cut short or mixed with another fails the
    // match.
    static const QRegularExpression body(QStringLiteral(" - INFO - ([AB]) (\\d+) x{60} Ende$"));
    for (const QString& line : lines) {
        ASSERT_TRUE(RECORD_LINE.match(line).hasMatch()) << line.toStdString();
        auto m = body.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        // Each process's records arrive complete and in order.
        EXPECT_EQ(m.captured(2).toInt(), next[m.captured(1)]++);
    }
    EXPECT_EQ(next["A"], 6000);
    EXPECT_EQ(next["B"], 6000);
}

TEST(Log, UnwritableDataFolderLogsToTheConsoleAndSaysSoOnce)
{
    QTemporaryDir dir;
    // A regular file set as XDG_CONFIG_HOME means the log folder cannot be created beneath it.
    QString blocker = dir.filePath("not-a-folder");
    ASSERT_TRUE(test::write_file(blocker, "x"));
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", blocker);
    auto result = test::run_program(LOG_WRITER, {"3", "K"}, env);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exit_code, 0);
    // Three records produce the notice only once, and the records themselves still reach stderr.
    EXPECT_EQ(result.err_text().count("Protokolldatei kann nicht geschrieben werden"), 1);
    EXPECT_EQ(result.err_text().count(" - INFO - K "), 3);
}

} // namespace
