// The token store against the session's real gnome-keyring, the "tokens.json" fallback, and the account
// record with signing in and out against the service stand-in.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <chrono>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>

#include "core/paths.h"
#include "service/account.h"
#include "support/desktop.h"
#include "support/process.h"
#include "support/standin.h"
#include "support/test_env.h"

using namespace lumora;
using account::LoginError;

namespace {

// A 32-digit hex reference of the shape sign_in creates; the file-store tests spell it out in
// their expected JSON.
const QString REF = "0123456789abcdef0123456789abcdef";

// What `secret-tool` finds under the program's service name: other tools see the entry too.
QString keyring_lookup(const QString& ref)
{
    // Looks the entry up by its service and username attributes; a missing entry gives empty
    // output, which the tests compare with "".
    const auto result =
        test::run_program("secret-tool", {"lookup", "service", account::KEYRING_SERVICE, "username", ref});
    return result.out_text();
}

// Permission bits of path (st_mode masked with 0777), or -1 when stat fails, as for a file deleted
// before it could be checked.
int mode_of(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 0777);
}

// With no store chosen, tokens go to the keyring, where secret-tool sees them, and no token file
// is written.
TEST(TokenStore, CredentialStoreIsUsedByDefault)
{
    test::FreshHome home;
    test::ScopedEnv env("LUMORA_TOKEN_STORE", std::nullopt);
    // A fresh random ref for each run, because the keyring is the session's real one and outlives
    // the test.
    const QString ref = QUuid::createUuid().toString(QUuid::Id128);
    account::save_token(ref, QString::fromUtf8("tök-1"));
    // The non-ASCII token checks that the text comes back unchanged from the keyring.
    EXPECT_EQ(keyring_lookup(ref), QString::fromUtf8("tök-1"));
    EXPECT_EQ(account::load_token(ref), QString::fromUtf8("tök-1"));
    EXPECT_FALSE(QFileInfo::exists(account::token_path()));

    // After a second save under the same ref, load returns the newer value.
    account::save_token(ref, "second");
    EXPECT_EQ(account::load_token(ref), "second");
    account::delete_token(ref);
    // After delete, neither secret-tool nor load finds anything.
    EXPECT_EQ(keyring_lookup(ref), "");
    EXPECT_EQ(account::load_token(ref), std::nullopt);
    // Deleting what is gone is no failure.
    account::delete_token(ref);

    // "keyring" is the same as unset.
    env.set("LUMORA_TOKEN_STORE", QString("keyring"));
    account::save_token(ref, "third");
    EXPECT_EQ(keyring_lookup(ref), "third");
    account::delete_token(ref);
}

TEST(TokenStore, FileStoreOnRequest)
{
    test::FreshHome home;
    test::ScopedEnv env("LUMORA_TOKEN_STORE", QString("file"));
    account::save_token(REF, QString::fromUtf8("tök"));
    EXPECT_EQ(test::read_file(account::token_path()),
              "{\"0123456789abcdef0123456789abcdef\": \"t\\u00f6k\"}");
    EXPECT_EQ(mode_of(account::token_path()), 0600);
    EXPECT_EQ(keyring_lookup(REF), "");
    EXPECT_EQ(account::load_token(REF), QString::fromUtf8("tök"));

    // A new ref is added after the existing one, so entries keep the order they were saved in.
    account::save_token("other", "x");
    EXPECT_EQ(test::read_file(account::token_path()),
              "{\"0123456789abcdef0123456789abcdef\": \"t\\u00f6k\", \"other\": \"x\"}");
    // Deleting rewrites the file without the entry, and load then finds nothing.
    account::delete_token(REF);
    EXPECT_EQ(test::read_file(account::token_path()), "{\"other\": \"x\"}");
    EXPECT_EQ(account::load_token(REF), std::nullopt);

    // An entry that is not there leaves the file as it is (a rewrite would give it a new inode).
    const auto inode = [] {
        struct stat info {};
        ::stat(QFile::encodeName(account::token_path()).constData(), &info);
        return info.st_ino;
    };
    const ino_t before = inode();
    account::delete_token("missing");
    EXPECT_EQ(inode(), before);
    // The content is unchanged as well. The listing below counts hidden files too, so a leftover
    // temporary file would show up.
    EXPECT_EQ(test::read_file(account::token_path()), "{\"other\": \"x\"}");
    // No temporary files stay behind.
    EXPECT_EQ(QDir(paths::data_dir()).entryList(QDir::Files | QDir::Hidden), QStringList{"tokens.json"});
}

// Three unreadable forms: cut-off JSON, a JSON array in place of an object, and bytes that are not
// UTF-8.
TEST(TokenStore, ABrokenTokenFileCountsAsEmpty)
{
    test::FreshHome home;
    test::ScopedEnv env("LUMORA_TOKEN_STORE", QString("file"));
    for (const QByteArray& broken : {QByteArray("{\"0123"), QByteArray("[1, 2]"), QByteArray("\xff\xfe")}) {
        ASSERT_TRUE(test::write_file(account::token_path(), broken));
        // An unreadable file gives no token, not an error.
        EXPECT_EQ(account::load_token(REF), std::nullopt);
        // Deleting from a broken file does not fail, and a save afterwards writes a file that load
        // can read again.
        account::delete_token(REF);
        account::save_token(REF, "new");
        EXPECT_EQ(account::load_token(REF), "new");
    }
    // The unreadable file is reported in the process log.
    EXPECT_TRUE(test::process_log().contains("Tokendatei nicht lesbar"));
}

// Loading and deleting look in the token file as well as the keyring: a token saved while the file
// store was chosen is still found once the default store is back.
TEST(TokenStore, AFileTokenIsFoundWhileTheCredentialStoreIsBack)
{
    test::FreshHome home;
    {
        // The scoped variable ends with this block, so everything after it runs with the default
        // store.
        test::ScopedEnv env("LUMORA_TOKEN_STORE", QString("file"));
        account::save_token(REF, "from-file");
    }
    EXPECT_EQ(account::load_token(REF), "from-file");
    account::delete_token(REF);
    EXPECT_EQ(account::load_token(REF), std::nullopt);
    // delete leaves an empty object behind, not a missing file.
    EXPECT_EQ(test::read_file(account::token_path()), "{}");
}

// Watches a folder with inotify and records the permission bits of every file the moment it appears or
// changes.
class PermissionWatch {
public:
    // The descriptor and its watch exist before the thread starts, so changes from then on are
    // queued for the thread even before it runs. IN_MOVED_TO catches files renamed into the
    // folder, and IN_ATTRIB catches a later chmod.
    explicit PermissionWatch(const QString& dir) : dir_(dir)
    {
        fd_ = inotify_init1(IN_NONBLOCK);
        inotify_add_watch(fd_, QFile::encodeName(dir).constData(),
                          IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB);
        thread_ = std::thread([this] { run(); });
    }
    // Ends a watch that finish did not end; run notices stop_ within one 20 ms poll. join runs
    // only if the thread is joinable, since finish may have joined it already.
    ~PermissionWatch()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }

    // Everything recorded up to now: a marker file is created, and the events before its own are all
    // handled once the watch sees it.
    std::vector<std::pair<QString, int>> finish()
    {
        // run returns when it meets the marker's event, and inotify queues events in order, so
        // every event before it has been handled by then.
        const QString marker = dir_ + "/" + MARKER;
        const int created = ::open(QFile::encodeName(marker).constData(), O_CREAT | O_WRONLY, 0600);
        EXPECT_GE(created, 0) << "no marker";
        // Without a marker, run would never return, so stop_ ends it at its next poll.
        if (created < 0)
            stop_ = true;
        else
            ::close(created);
        // seen_ is read only after this join, when the watcher thread no longer writes it.
        thread_.join();
        QFile::remove(marker);
        return seen_;
    }

private:
    static constexpr const char* MARKER = ".permission-watch-end";

    void run()
    {
        // Aligned for inotify_event so that the casts below read aligned records; one read can
        // return several events.
        alignas(inotify_event) char buffer[8192];
        while (!stop_) {
            pollfd pfd{fd_, POLLIN, 0};
            // The 20 ms timeout lets the loop check stop_ while no events arrive.
            if (::poll(&pfd, 1, 20) <= 0)
                continue;
            const ssize_t length = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Events without a name refer to the watched folder itself and are skipped.
                if (event->len) {
                    const QString name = QString::fromLocal8Bit(event->name);
                    if (name == MARKER)
                        return;
                    const QString path = dir_ + "/" + name;
                    // The mode is taken when the event is handled; a file already gone by then
                    // gives -1 and is not recorded.
                    const int mode = mode_of(path);
                    if (mode >= 0)
                        seen_.emplace_back(path, mode);
                }
                // len covers the name with its terminating NUL and padding, so this lands on the
                // next record.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
    QString dir_;
    int fd_ = -1;
    // Set by the test thread and read by the watcher thread.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Written by the watcher thread only, and read by finish after the join.
    std::vector<std::pair<QString, int>> seen_;
};

// With umask 0 and a token file that starts out readable by group and others, every file state the
// watch records during 200 saves and one delete must show no group or other bits.
TEST(TokenStore, TheTokenFileIsNeverReadableByOthers)
{
    test::FreshHome home;
    test::ScopedEnv env("LUMORA_TOKEN_STORE", QString("file"));
    // With no umask at all, a file created without explicit owner-only rights would be world-readable.
    const mode_t old_mask = ::umask(0);
    // A file that was readable by others before is replaced by an owner-only one.
    ASSERT_TRUE(test::write_file(account::token_path(), "{}"));
    // Makes the existing token file readable by group and others before the first save.
    QFile::setPermissions(account::token_path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ReadOther | QFileDevice::ReadGroup);
    {
        PermissionWatch watch(paths::data_dir());
        // Many saves give the watch many rewrites in which to catch a file in a readable state.
        for (int i = 0; i < 200; ++i)
            account::save_token(QString("ref%1").arg(i), QString("token-%1").arg(i));
        account::delete_token("ref3");
        const auto seen = watch.finish();
        ::umask(old_mask);
        // An empty record would mean the watch saw nothing, and the loop below would then pass
        // without checking anything.
        ASSERT_FALSE(seen.empty());
        for (const auto& [path, mode] : seen)
            EXPECT_EQ(mode & 077, 0) << path.toStdString() << " had mode " << std::oct << mode;
    }
    EXPECT_EQ(mode_of(account::token_path()), 0600);
    // The save of ref7 survives the later saves and the delete of ref3.
    EXPECT_EQ(account::load_token("ref7"), "token-7");
}

// Runs the token tool with a preloaded library that writes a line for each file opened in the data
// folder; the loop reads each line as an octal mode and a path, so the modes files are created
// with are checked directly.
TEST(TokenStore, EveryTokenFileIsCreatedOwnerOnly)
{
    test::FreshHome home;
    const QString recorded = home.path("created.txt");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LUMORA_TOKEN_STORE", "file");
    env.insert("LD_PRELOAD", QStringLiteral(OPEN_RECORDER));
    env.insert("OPEN_RECORDER_DIR", paths::data_dir());
    env.insert("OPEN_RECORDER_LOG", recorded);
    const QString tool = QStringLiteral(TOKEN_STORE_TOOL);
    // Without a umask the rights a file is created with are the rights it gets.
    const mode_t old_mask = ::umask(0);
    // Three separate runs: save, save a second ref, then delete the first.
    const auto first = test::run_program(tool, {"save", REF, "one"}, env);
    const auto second = test::run_program(tool, {"save", "other", "two"}, env);
    const auto third = test::run_program(tool, {"delete", REF}, env);
    ::umask(old_mask);
    ASSERT_EQ(first.exit_code, 0) << first.err_text().toStdString();
    ASSERT_EQ(second.exit_code, 0);
    ASSERT_EQ(third.exit_code, 0);

    int token_files = 0;
    // Each line holds the mode in octal, a space, then the path; empty lines are dropped.
    for (const QString& line : QString::fromUtf8(test::read_file(recorded)).split('\n', Qt::SkipEmptyParts)) {
        // Everything but the log: token files, their temporary files, and unnamed files (O_TMPFILE, recorded
        // under the folder's name) that are linked into place later.
        const QString path = line.section(' ', 1);
        // The program's log file is not a token file and is left out of the count.
        if (QFileInfo(path).fileName().startsWith("lumora.log"))
            continue;
        ++token_files;
        // The first field is parsed in base 8, and its group and other bits must be clear.
        EXPECT_EQ(line.section(' ', 0, 0).toInt(nullptr, 8) & 077, 0) << line.toStdString();
    }
    // The three runs must have created at least three token-related files between them.
    EXPECT_GE(token_files, 3);
    EXPECT_EQ(mode_of(account::token_path()), 0600);
    // After saving REF, saving other and deleting REF, only the second entry is left.
    EXPECT_EQ(test::read_file(account::token_path()), "{\"other\": \"two\"}");
}

TEST(TokenStore, WithoutSecretServiceTheTokenGoesToAnOwnerOnlyFile)
{
    // A bus without services, so no Secret Service can be reached or started; only the tool is sent there,
    // the keyring check below still asks the session's bus.
    test::PrivateBus bus(test::Scope::AddressOnly);
    // The tool must get a unix-socket address from the private bus.
    ASSERT_TRUE(bus.address().startsWith("unix:")) << bus.address().toStdString();
    test::FreshHome home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // No store is forced, so the tool tries the keyring first.
    env.remove("LUMORA_TOKEN_STORE");
    const QString tool = QStringLiteral(TOKEN_STORE_TOOL);

    // Saving still succeeds: with no Secret Service on that bus, the tool writes the owner-only
    // file.
    auto result = test::run_program(tool, {"save", REF, QString::fromUtf8("tök")}, env);
    ASSERT_EQ(result.exit_code, 0) << result.err_text().toStdString();
    EXPECT_EQ(test::read_file(account::token_path()),
              "{\"0123456789abcdef0123456789abcdef\": \"t\\u00f6k\"}");
    EXPECT_EQ(mode_of(account::token_path()), 0600);
    const QString log = QString::fromUtf8(test::read_file(home.config() + "/lumora/lumora.log"));
    // The fallback is logged with its reason after the colon, but the token itself must not appear
    // in the log.
    EXPECT_TRUE(log.contains("Schlüsselbund nicht verfügbar, Token wird in einer Datei abgelegt: "))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QString::fromUtf8("tök")));
    // The session's real keyring did not get it.
    EXPECT_EQ(keyring_lookup(REF), "");

    // Later runs on the same bus read and delete through the file as well, and a load of a missing
    // ref prints nothing.
    result = test::run_program(tool, {"load", REF}, env);
    EXPECT_EQ(result.out_text(), QString::fromUtf8("tök"));
    result = test::run_program(tool, {"delete", REF}, env);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(test::read_file(account::token_path()), "{}");
    EXPECT_EQ(test::run_program(tool, {"load", REF}, env).out_text(), "");
}

// A keyring that asks for a password before it stores, and nobody answers. The store gives up after 30 s and
// the token goes to the owner-only file with the same warning as for a refused keyring, instead of the
// sign-in hanging.
TEST(TokenStore, AKeyringPromptNobodyAnswersEndsInTheFileAfterThirtySeconds)
{
    test::FreshHome home;
    test::PrivateBus bus;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("LUMORA_TOKEN_STORE");
    // A Secret Service whose new items wait for a password prompt that nobody answers.
    test::ScopedEnv prompt("DBUS_DOUBLE_SECRET_PROMPT", QString("1"));
    // A bus double that owns the Secret Service name; calls() later lists the requests it
    // received.
    test::BusDouble keyring({"org.freedesktop.secrets"});
    ASSERT_TRUE(keyring.ok());
    const auto started = std::chrono::steady_clock::now();
    // The 90 s limit on the run is well above the 30 s the store waits, so a hang would show as an
    // unfinished run.
    auto result = test::run_program(QStringLiteral(TOKEN_STORE_TOOL), {"save", REF, "gewartet"}, env, 90000);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exit_code, 0) << result.err_text().toStdString();
    // At least about the 30 s limit, and well short of the run's own limit.
    EXPECT_GE(waited, std::chrono::seconds(29));
    EXPECT_LT(waited, std::chrono::seconds(60));
    EXPECT_EQ(test::read_file(account::token_path()), "{\"0123456789abcdef0123456789abcdef\": \"gewartet\"}");
    EXPECT_EQ(mode_of(account::token_path()), 0600);
    const QString log = QString::fromUtf8(test::read_file(home.config() + "/lumora/lumora.log"));
    EXPECT_TRUE(
        log.contains("Schlüsselbund nicht verfügbar, Token wird in einer Datei abgelegt: keine Antwort "
                     "nach 30 s"))
        << log.toStdString();
    // The token must not appear anywhere in the log.
    EXPECT_FALSE(log.contains("gewartet"));
    // It really waited in the prompt, and gave it up.
    const QStringList calls = keyring.calls();
    // One CreateItem and one Prompt: the store asked once and then gave up, with no retry.
    EXPECT_TRUE(calls.filter(QRegularExpression("^CreateItem ")).size() == 1)
        << calls.join('\n').toStdString();
    EXPECT_TRUE(calls.filter(QRegularExpression("^Prompt ")).size() == 1) << calls.join('\n').toStdString();
}

TEST(Account, CurrentReadsTheFileEveryTime)
{
    test::FreshHome home;
    // No account file yet, so the result is signed out.
    EXPECT_EQ(account::current(), std::nullopt);
    const QByteArray good =
        "{\n  \"server\": \"https://vistrel.example\",\n  \"account\": \"Jürgen\",\n"
        "  \"device\": \"box\",\n  \"upload_url\": \"https://vistrel.example/api/upload\",\n"
        "  \"token_ref\": \"0123456789abcdef0123456789abcdef\"\n}";
    // A complete record with all five fields parses into the expected Record, and host gives the
    // server's host name without the scheme.
    ASSERT_TRUE(test::write_file(account::account_path(), good));
    const auto record = account::current();
    ASSERT_TRUE(record);
    EXPECT_EQ(*record,
              (account::Record{ServiceAddress("https://vistrel.example"), QString::fromUtf8("Jürgen"), "box",
                               "https://vistrel.example/api/upload", REF}));
    EXPECT_EQ(account::host(*record), "vistrel.example");
    // An address edited by hand with a trailing "/" is read as the one every request builds on.
    ASSERT_TRUE(test::write_file(
        account::account_path(),
        QByteArray(good).replace("\"https://vistrel.example\",", "\"https://vistrel.example//\",")));
    // The two trailing slashes are both removed.
    EXPECT_EQ(account::current()->server.text(), "https://vistrel.example");

    // logged says whether the case must add an error line: records missing fields sign out
    // silently, while text that is no JSON object is logged.
    struct Case {
        const char* name;
        QByteArray text;
        bool logged;
    };
    const std::vector<Case> signed_out = {
        {"no upload_url", "{\"server\": \"s\", \"token_ref\": \"0123\"}", false},
        {"empty token_ref", "{\"server\": \"s\", \"upload_url\": \"u\", \"token_ref\": \"\"}", false},
        {"not JSON", "{\"server\": ", true},
        {"not an object", "[\"server\"]", true},
    };
    for (const auto& c : signed_out) {
        ASSERT_TRUE(test::write_file(account::account_path(), c.text));
        // Only the log lines this call adds are checked, counted from the size before it.
        const qint64 log_size = test::process_log().size();
        EXPECT_EQ(account::current(), std::nullopt) << c.name;
        EXPECT_EQ(test::process_log().mid(log_size).contains("ERROR - Kontodatei nicht lesbar: "), c.logged)
            << c.name;
    }
}

// A token result for server with a fixed account and device. Without with_upload_url the field
// stays empty, and sign_in then derives it, as the next test shows.
account::TokenResult result_for(const QString& token, const QString& server, bool with_upload_url = true)
{
    account::TokenResult result;
    result.access_token = token;
    result.account = QString::fromUtf8("Jürgen");
    result.device = "box";
    result.server = ServiceAddress(server);
    if (with_upload_url)
        result.upload_url = server + "/api/upload";
    return result;
}

TEST(Account, SignInAndOutWithTheCredentialStore)
{
    test::FreshHome home;
    test::Standin standin;
    const QString first = standin.issue_token();
    // No upload_url is given, so the record gets the server address followed by /api/upload.
    const account::Record record = account::sign_in(result_for(first, standin.url(), false));
    EXPECT_EQ(record.upload_url, standin.url() + "/api/upload");
    EXPECT_EQ(record.token_ref.size(), 32);
    // The ref is 32 lowercase hex digits.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(record.token_ref).hasMatch());
    EXPECT_EQ(account::current(), record);
    EXPECT_EQ(keyring_lookup(record.token_ref), first);
    EXPECT_FALSE(QFileInfo::exists(account::token_path()));
    const QByteArray file = test::read_file(account::account_path());
    // The account file is printed with a two-space indent and the fields in this fixed order, and
    // its ref is the one the keyring holds.
    EXPECT_EQ(file, QString("{\n  \"server\": \"%1\",\n  \"account\": \"Jürgen\",\n  \"device\": \"box\",\n"
                            "  \"upload_url\": \"%1/api/upload\",\n  \"token_ref\": \"%2\"\n}")
                        .arg(standin.url(), record.token_ref)
                        .toUtf8());

    // Signing in again revokes the previous device first and replaces the record.
    const QString second = standin.issue_token();
    // The new sign-in gets a new ref, the old keyring entry is gone, and the old token was sent to
    // revoke as the bearer token.
    const account::Record again = account::sign_in(result_for(second, standin.url()));
    EXPECT_NE(again.token_ref, record.token_ref);
    EXPECT_EQ(keyring_lookup(record.token_ref), "");
    EXPECT_EQ(keyring_lookup(again.token_ref), second);
    const auto revokes = standin.journal("/api/client/revoke");
    ASSERT_EQ(revokes.size(), 1u);
    EXPECT_EQ(revokes[0]["authorization"], QString("Bearer " + first).toStdString());
    // Only the second token is still issued at standin.
    EXPECT_EQ(standin.tokens().size(), 1u);
    EXPECT_EQ(account::current(), again);

    account::sign_out();
    // sign_out revokes the current token, which brings the revoke count to two, then removes the
    // keyring entry and the account file.
    EXPECT_EQ(standin.count("/api/client/revoke"), 2);
    EXPECT_TRUE(standin.tokens().empty());
    EXPECT_EQ(keyring_lookup(again.token_ref), "");
    EXPECT_FALSE(QFileInfo::exists(account::account_path()));
    EXPECT_EQ(account::current(), std::nullopt);
    account::sign_out(); // nothing left to do

    // Neither token appears in the program's log or in standin's output.
    for (const QString& token : {first, second}) {
        EXPECT_FALSE(test::process_log().contains(token));
        EXPECT_FALSE(standin.output().contains(token));
    }
}

TEST(Account, SignOutWithoutNetworkStillRemovesEverything)
{
    test::FreshHome home;
    // The revoke request cannot reach a server at this address. sign_out still removes the keyring
    // entry and the account file, and logs a warning without the token.
    const account::Record record = account::sign_in(result_for("offline-token", "http://127.0.0.1:1"));
    account::sign_out();
    EXPECT_EQ(keyring_lookup(record.token_ref), "");
    EXPECT_FALSE(QFileInfo::exists(account::account_path()));
    EXPECT_TRUE(test::process_log().contains("WARNING - Abmelden beim Server nicht möglich: "));
    EXPECT_FALSE(test::process_log().contains("offline-token"));
}

// A symlink at the account path points to an outside file: sign_in must put a regular file in its
// place and leave the target's content as it was.
TEST(Account, ALinkPlantedAtTheAccountFileIsReplacedNotWrittenThrough)
{
    test::FreshHome home;
    test::ScopedEnv env("LUMORA_TOKEN_STORE", QString("file"));
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath("victim.txt");
    ASSERT_TRUE(test::write_file(victim, "unberührt"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(account::account_path()).path()));
    ASSERT_TRUE(QFile::link(victim, account::account_path()));
    const account::Record record = account::sign_in(result_for("tok", "http://127.0.0.1:1"));
    EXPECT_EQ(test::read_file(victim), "unberührt");
    EXPECT_FALSE(QFileInfo(account::account_path()).isSymLink());
    EXPECT_EQ(account::current(), record);
}

// A folder at the token path makes saving fail: sign_in throws, revokes the new token at the
// service, stores no record and leaves no staged files behind.
TEST(Account, ATokenThatCannotBeStoredIsRevokedAndLeavesNoFile)
{
    test::FreshHome home;
    test::ScopedEnv env("LUMORA_TOKEN_STORE", QString("file"));
    test::Standin standin;
    // A folder where the token file belongs: the token cannot be written.
    ASSERT_TRUE(QDir().mkpath(account::token_path()));
    const QString token = standin.issue_token();
    EXPECT_THROW(account::sign_in(result_for(token, standin.url())), std::runtime_error);
    EXPECT_TRUE(standin.tokens().empty());
    EXPECT_EQ(standin.count("/api/client/revoke"), 1);
    EXPECT_EQ(account::current(), std::nullopt);
    // No staged token or account files and no account.json remain beside the token path.
    EXPECT_EQ(QDir(QFileInfo(account::token_path()).path())
                  .entryList({".tokens-*", ".account-*", "account.json"}, QDir::Files | QDir::Hidden),
              QStringList());
}

// With an HTTPS service, an upload address over plain HTTP is refused: sign_in throws LoginError,
// revokes the token and stores nothing.
TEST(Account, AnUnsafeUploadAddressIsRefusedAndItsTokenRevoked)
{
    test::FreshHome home;
    test::ScopedEnv env("LUMORA_TOKEN_STORE", QString("file"));
    test::Standin standin({}, true);
    // CURL_CA_BUNDLE makes curl trust standin's own certificate.
    test::ScopedEnv trust("CURL_CA_BUNDLE", standin.cert_path());
    ASSERT_TRUE(standin.url().startsWith("https://"));
    account::TokenResult result = result_for(standin.issue_token(), standin.url());
    result.upload_url = "http://127.0.0.1:9/api/upload";
    try {
        account::sign_in(result);
        // Reached only if sign_in did not throw.
        ADD_FAILURE() << "signed in";
    } catch (const LoginError& error) {
        EXPECT_EQ(error.text(), "Anmeldung fehlgeschlagen: Der Server nennt eine unsichere Upload-Adresse.");
    }
    EXPECT_TRUE(standin.tokens().empty());
    EXPECT_EQ(account::current(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(account::token_path()));

    // A second token with an upload address on the same HTTPS server signs in normally.
    result = result_for(standin.issue_token(), standin.url());
    EXPECT_EQ(account::sign_in(result).upload_url, standin.url() + "/api/upload");
}

// Temporary token and account files an hour old count as left by a killed writer and are removed
// at start, while a just-written one is kept.
TEST(Account, StaleTemporaryFilesOfAKilledWriterAreRemovedAtTheNextStart)
{
    test::FreshHome home;
    const QString folder = QFileInfo(account::token_path()).path();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString stale = QDir(folder).filePath(".tokens-AbC123.json");
    const QString stale_account = QDir(folder).filePath(".account-XyZ789.json");
    const QString fresh = QDir(folder).filePath(".tokens-Fresh1.json");
    for (const QString& path : {stale, stale_account, fresh})
        ASSERT_TRUE(test::write_file(path, "{\"ref\": \"live-token\"}"));
    for (const QString& path : {stale, stale_account}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Backdated by an hour.
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                                     QFileDevice::FileModificationTime));
    }
    // Any start runs the cleanup; status is expected to end with 1 in this home.
    const auto status = test::run_lumora({"status"}, QProcessEnvironment::systemEnvironment(), 60000);
    EXPECT_EQ(status.exit_code, 1);
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_FALSE(QFileInfo::exists(stale_account));
    // Young enough to belong to another instance that is writing it right now.
    EXPECT_TRUE(QFileInfo::exists(fresh));
}

// A sign-in killed after storing its token and before putting its record in place leaves the staged
// record: the next start revokes that token at the service and deletes it, and keeps the signed-in device.
TEST(Account, ATokenLeftByAKilledSignInIsRevokedAtTheNextStart)
{
    test::FreshHome home;
    test::ScopedEnv env("LUMORA_TOKEN_STORE", QString("file"));
    test::Standin standin;
    // A finished sign-in whose record must survive the recovery.
    const account::Record kept = account::sign_in(result_for(standin.issue_token(), standin.url()));
    const QString folder = QFileInfo(account::token_path()).path();

    // A staged account record: its token ref, the token saved under it, the staged file name and
    // its age in seconds.
    struct Staged {
        QString ref, token, path;
        int age_s;
    };
    std::vector<Staged> staged = {
        {"fedcba9876543210fedcba9876543210", standin.issue_token(), ".account-Killed.json", 3600},
        // Young: a sign-in that may be running right now.
        {"00112233445566778899aabbccddeeff", standin.issue_token(), ".account-Young1.json", 0},
    };
    for (const Staged& s : staged) {
        // Each staged sign-in has its token stored and its record written under the temporary
        // name, then backdated by age_s.
        account::save_token(s.ref, s.token);
        const QString path = QDir(folder).filePath(s.path);
        ASSERT_TRUE(
            test::write_file(path, QString("{\n  \"server\": \"%1\",\n  \"account\": \"J\",\n  \"device\": "
                                           "\"box\",\n  \"upload_url\": \"%1/api/upload\",\n  "
                                           "\"token_ref\": \"%2\"\n}")
                                       .arg(standin.url(), s.ref)
                                       .toUtf8()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-s.age_s),
                                     QFileDevice::FileModificationTime));
    }
    // Three live tokens: the kept sign-in's and one for each staged record.
    ASSERT_EQ(standin.tokens().size(), 3u);

    // An upload of a missing file, expected to end with 1; the start still runs the recovery
    // first.
    const auto run =
        test::run_lumora({"upload", home.path("fehlt.png")}, QProcessEnvironment::systemEnvironment(), 60000);
    EXPECT_EQ(run.exit_code, 1);
    const auto revokes = standin.journal("/api/client/revoke");
    // Only the hour-old staged record's token is revoked; the young one may belong to a sign-in
    // that is still running.
    ASSERT_EQ(revokes.size(), 1u);
    EXPECT_EQ(revokes[0]["authorization"], QString("Bearer " + staged[0].token).toStdString());
    // The kept token and the young token remain live.
    EXPECT_EQ(standin.tokens().size(), 2u);
    EXPECT_EQ(account::load_token(staged[0].ref), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(staged[0].path)));
    EXPECT_EQ(account::load_token(staged[1].ref), staged[1].token);
    // The recovery leaves the signed-in record untouched.
    EXPECT_EQ(account::current(), kept);
    const QString log = QString::fromUtf8(test::read_file(home.config() + "/lumora/lumora.log"));
    // The recovery is logged as a warning, and none of the tokens appear in the log.
    EXPECT_TRUE(log.contains(" - WARNING - Unterbrochene Anmeldung: Token widerrufen")) << log.toStdString();
    for (const Staged& s : staged)
        EXPECT_FALSE(log.contains(s.token));
}

// A record without upload_url reads as signed out, but current deletes nothing: the stored token
// is still there.
TEST(Account, SignedOutWhenTheRecordLacksItsUploadAddressAlthoughATokenIsStored)
{
    test::FreshHome home;
    test::ScopedEnv env("LUMORA_TOKEN_STORE", QString("file"));
    account::save_token(REF, "kept");
    ASSERT_TRUE(test::write_file(account::account_path(),
                                 "{\"server\": \"s\", \"token_ref\": \"" + REF.toUtf8() + "\"}"));
    EXPECT_EQ(account::current(), std::nullopt);
    EXPECT_EQ(account::load_token(REF), "kept");
}

} // namespace
