/*
 * Tests the pure functions of the update code: version keys and their order, channel names and
 * addresses, Ed25519 signature checks over strict Base64, reading a manifest into a Release,
 * deciding whether the program may replace itself, the Windows installer command line and the
 * environment given to a newly started copy. Each test builds its inputs inline and checks the
 * results case by case with SCOPED_TRACE. ScopedEnv sets and restores the environment variables
 * that the address, platform and launch functions read, so no test depends on the caller's
 * environment.
 */
#include <QDir>
#include <gtest/gtest.h>

#include "build_settings.h"
#include "platform/portable/command_line.h"
#include "signing_key.h"
#include "support/test_env.h"
#include "update/update.h"

using namespace lumora;
using namespace lumora::update;

namespace {

// A VersionKey holds the three numbers, then 1 for a release or 0 for a pre-release, then the
// pre-release number, so "3.1.0" ({3,1,0,1,0}) sorts above "3.1.0-ptb.7" ({3,1,0,0,7}).
TEST(Versions, KeysAndOrder)
{
    EXPECT_EQ(parse_version("3.1.0"), (VersionKey{3, 1, 0, 1, 0}));
    EXPECT_EQ(parse_version("3.1.0-ptb.7"), (VersionKey{3, 1, 0, 0, 7}));

    struct Case {
        const char* a;
        const char* b;
        bool a_newer;
        bool equal;
    };
    const Case cases[] = {
        {"1.0.1", "1.0.1-ptb.1", true, false},
        {"1.0.1-ptb.2", "1.0.1-ptb.1", true, false},
        {"1.0.1-rc.1", "1.0.1-ptb.2", false, false}, // only the trailing number counts, not the word
        {"1.2", "1.2.0", false, true},
        {"1.2.3.4", "1.2.3", false, true},
        {"1.x.3", "1.0.3", false, true},
        {"1.0.1-ptb", "1.0.1-ptb.0", false, true},
        {"1.0.1-ptb.x", "1.0.1-ptb.0", false, true},
        {"1.0.10", "1.0.9", true, false},
        {"2.0.0-ptb.1", "1.9.9", true, false},
        {"", "0.0.0", false, true},
        {"1.0.0-ptb-2.3", "1.0.0-a.3", false, true}, // split at the first "-"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(is_newer(c.a, c.b), c.a_newer);
        EXPECT_EQ(parse_version(c.a) == parse_version(c.b), c.equal);
    }
    // Against the running program's own version, 1.0.1-ptb.1.
    EXPECT_TRUE(is_newer("1.0.1"));
    // The one-argument form compares with the running version, so an equal version is not newer.
    EXPECT_FALSE(is_newer("1.0.1-ptb.1"));
    EXPECT_FALSE(is_newer("1.0.0"));
}

TEST(Channels, NamesAddressesAndPlatform)
{
    // The order and the display labels are checked exactly, so adding a channel changes this test.
    ASSERT_EQ(CHANNELS().size(), 2u);
    EXPECT_EQ(CHANNELS()[0], std::make_pair(QString("stable"), QString("Stable")));
    EXPECT_EQ(CHANNELS()[1], std::make_pair(QString("ptb"), QString("PTB (Vorabversion)")));
    // A pre-release build still defaults to the stable channel.
    EXPECT_EQ(default_channel("1.0.1-ptb.1"), "stable");
    EXPECT_EQ(default_channel(), "stable");

    // Repeated trailing slashes are trimmed from the override, and an unknown channel maps to the
    // stable manifest address.
    test::ScopedEnv env("LUMORA_UPDATE_URL", QString("http://127.0.0.1:9/updates//"));
    EXPECT_EQ(UPDATE_BASE(), "http://127.0.0.1:9/updates");
    EXPECT_EQ(manifest_url("ptb"), "http://127.0.0.1:9/updates/ptb/latest.json");
    EXPECT_EQ(manifest_url("beta"), "http://127.0.0.1:9/updates/stable/latest.json");
    env.set("LUMORA_UPDATE_URL", std::nullopt);
    // Without the override, the address compiled into the build is used.
    EXPECT_EQ(UPDATE_BASE(), QString::fromUtf8(build::UPDATE_BASE));

    // An empty FLATPAK_ID counts as unset; any non-empty value marks a Flatpak run, whose updates
    // are managed from outside.
    env.set("FLATPAK_ID", QString(""));
    EXPECT_FALSE(managed_externally());
    EXPECT_EQ(platform_key(), "linux");
    env.set("FLATPAK_ID", QString("example.vistrel.Lumora"));
    EXPECT_TRUE(managed_externally());
    EXPECT_EQ(platform_key(), "flatpak");
}

// verify() accepts a signature when any key in the list checks it against the exact bytes, and
// rejects it otherwise.
TEST(Verify, SignaturesAndKeys)
{
    test::SigningKey signer;
    test::SigningKey other;
    const QByteArray body = "{\"version\": \"9.0.0\"}\n";
    const QString good = signer.sign(body);
    const QString trusted = signer.public_base64();

    struct Case {
        const char* name;
        QByteArray body;
        QString signature;
        QStringList keys;
        bool valid;
    };
    QString bad_char = good;
    // Replacing the character at index 5 with one outside the Base64 alphabet has to fail even
    // though the length is unchanged.
    bad_char[5] = QLatin1Char('!');
    const std::vector<Case> cases = {
        {"valid", body, good, {trusted}, true},
        {"line break and blanks around it", body, "  " + good + "\r\n", {trusted}, true},
        {"a character outside the alphabet", body, bad_char, {trusted}, false},
        {"URL-safe alphabet",
         body,
         QString(good).replace('+', '-').replace('/', '_'),
         {trusted},
         !good.contains('+') && !good.contains('/')},
        {"line break inside", body, good.left(40) + "\n" + good.mid(40), {trusted}, false},
        {"padding missing", body, QString(good).remove('='), {trusted}, false},
        {"other bytes", body + " ", good, {trusted}, false},
        {"unknown key", body, good, {other.public_base64()}, false},
        {"second key verifies", body, good, {other.public_base64(), trusted}, true},
        {"broken keys are skipped", body, good, {"kein-schluessel", "QUJD", trusted}, true},
        {"no keys", body, good, {}, false},
        {"empty signature", body, "", {trusted}, false},
        {"a signature of another length", body, QByteArray(48, 'x').toBase64(), {trusted}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verify(c.body, c.signature, c.keys), c.valid);
    }
}

// Strict decoding needs a length that is a multiple of 4, padding only at the end, and nothing but
// alphabet characters; anything else gives no value, while empty input decodes to empty bytes.
TEST(Verify, StrictBase64)
{
    EXPECT_EQ(decode_base64_strict("QUJD"), QByteArray("ABC"));
    EXPECT_EQ(decode_base64_strict("QUI="), QByteArray("AB"));
    EXPECT_EQ(decode_base64_strict("QQ=="), QByteArray("A"));
    EXPECT_EQ(decode_base64_strict(""), QByteArray(""));
    // For example, "QUJD=" has length 5, "QU=D" has padding before data, and "QU D" contains a
    // blank.
    for (const char* bad : {"QUJ", "QQ=", "Q===", "====", "QU=D", "QUJD=", "QUJ\xc3\xa4", "QU D"})
        EXPECT_FALSE(decode_base64_strict(QString::fromUtf8(bad))) << bad;
}

// Wraps JSON members in braces and encodes them as UTF-8, so each case only writes its members.
QByteArray manifest_text(const QString& members)
{
    return ("{" + members + "}").toUtf8();
}

// A complete, valid file entry, reused in the manifests below.
const QString ENTRY = R"({"name": "Lumora-2.0.0.AppImage", "url": "http://x/a", "size": 12, "sha256": "ab"})";

// A Release is read only when the bytes are UTF-8 JSON, form an object with a text version and a
// files object holding a valid entry for the platform, and match the requested channel; every
// other mismatch fails with the same incomplete message.
TEST(Manifest, ReadingAndItsFailures)
{
    const QString incomplete = QString::fromUtf8("Die Versionsdatei ist unvollständig.");
    const QString other_channel = QString::fromUtf8("Die Versionsdatei gehört zu einem anderen Kanal.");
    struct Case {
        const char* name;
        QByteArray manifest;
        QString channel;
        QString platform;
        QString error; // empty: read
    };
    const std::vector<Case> cases = {
        {"complete", manifest_text(R"("version": "2.0.0", "files": {"linux": )" + ENTRY + "}"), "stable",
         "linux", ""},
        {"channel given",
         manifest_text(R"("version": "2.0.0", "channel": "ptb", "files": {"linux": )" + ENTRY + "}"), "ptb",
         "linux", ""},
        {"size as text",
         manifest_text(
             R"("version": "2", "files": {"windows": {"name": "a.exe", "url": "u", "size": "77", "sha256": ""}})"),
         "stable", "windows", ""},
        {"another channel",
         manifest_text(R"("version": "2.0.0", "channel": "ptb", "files": {"linux": )" + ENTRY + "}"),
         "stable", "linux", other_channel},
        {"no channel means stable", manifest_text(R"("version": "2.0.0", "files": {"linux": )" + ENTRY + "}"),
         "ptb", "linux", other_channel},
        {"not JSON", "Lumora 2.0.0", "stable", "linux", incomplete},
        {"not UTF-8", "{\"version\": \"2.0.0\xff\", \"files\": {}}", "stable", "linux", incomplete},
        {"not an object", "[1, 2]", "stable", "linux", incomplete},
        {"no version", manifest_text(R"("files": {"linux": )" + ENTRY + "}"), "stable", "linux", incomplete},
        {"version a number", manifest_text(R"("version": 2, "files": {"linux": )" + ENTRY + "}"), "stable",
         "linux", incomplete},
        {"no files", manifest_text(R"("version": "2.0.0")"), "stable", "linux", incomplete},
        {"files a list", manifest_text(R"("version": "2.0.0", "files": [])"), "stable", "linux", incomplete},
        {"no entry of this platform",
         manifest_text(R"("version": "2.0.0", "files": {"windows": )" + ENTRY + "}"), "stable", "linux",
         incomplete},
        {"entry without url",
         manifest_text(R"("version": "2", "files": {"linux": {"name": "a", "size": 1, "sha256": "ab"}})"),
         "stable", "linux", incomplete},
        {"size a fraction",
         manifest_text(
             R"("version": "2", "files": {"linux": {"name": "a", "url": "u", "size": 1.5, "sha256": "ab"}})"),
         "stable", "linux", incomplete},
        {"size negative",
         manifest_text(
             R"("version": "2", "files": {"linux": {"name": "a", "url": "u", "size": -1, "sha256": "ab"}})"),
         "stable", "linux", incomplete},
        {"size text not a number",
         manifest_text(
             R"("version": "2", "files": {"linux": {"name": "a", "url": "u", "size": "1e3", "sha256": "ab"}})"),
         "stable", "linux", incomplete},
        {"name leaving the folder",
         manifest_text(
             R"("version": "2", "files": {"linux": {"name": "../a", "url": "u", "size": 1, "sha256": "ab"}})"),
         "stable", "linux", incomplete},
        {"channel not a text",
         manifest_text(R"("version": "2", "channel": null, "files": {"linux": )" + ENTRY + "}"), "stable",
         "linux", incomplete},
        {"deeply nested",
         manifest_text(R"("version": "2", "files": {"linux": )" + ENTRY + R"(}, "x": )" + QString(200, '[') +
                       QString(200, ']')),
         "stable", "linux", incomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const Release release = read_release(c.manifest, c.channel, c.platform);
            EXPECT_TRUE(c.error.isEmpty());
            // A successful read adds a "file" member holding the entry chosen for the platform,
            // which file_entry() later reads.
            EXPECT_TRUE(release.members.contains("file"));
        } catch (const UpdateError& error) {
            EXPECT_EQ(error.text(), c.error);
        }
    }
}

// Unknown members, including nested ones, are kept in members, and the files object is kept whole
// alongside the chosen entry.
TEST(Manifest, ReleaseCarriesEveryMemberAndTheChosenEntry)
{
    const QByteArray manifest = manifest_text(
        R"("version": "2.0.0", "channel": "stable", "notes": "Neu: ä", "extra": {"a": [1, true]}, "files": {"linux": )" +
        ENTRY + R"(, "windows": {"name": "a.exe", "url": "w", "size": 5, "sha256": "cd"}})");
    const Release release = read_release(manifest, "stable", "linux");
    EXPECT_EQ(release.version, "2.0.0");
    EXPECT_EQ(release.members["notes"], QString::fromUtf8("Neu: ä"));
    EXPECT_EQ(release.members["extra"].toMap()["a"].toList().size(), 2);
    EXPECT_EQ(release.members["files"].toMap().size(), 2);
    const FileEntry entry = file_entry(release);
    EXPECT_EQ(entry.name, "Lumora-2.0.0.AppImage");
    EXPECT_EQ(entry.url, "http://x/a");
    EXPECT_EQ(entry.size, 12);
    EXPECT_EQ(entry.sha256, "ab");
    // The same bytes read for another platform choose that platform's entry.
    EXPECT_EQ(file_entry(read_release(manifest, "stable", "windows")).name, "a.exe");
}

// The flatpak entry is used only when it is a non-empty object; an empty object, null or a text
// value falls back to the linux entry.
TEST(Manifest, FlatpakFallsBackToLinux)
{
    const QString flatpak = R"({"name": "a.flatpakref", "url": "f", "size": 1, "sha256": "ab"})";
    struct Case {
        QString files;
        QString expected;
    };
    const Case cases[] = {
        {R"("linux": )" + ENTRY + R"(, "flatpak": )" + flatpak, "a.flatpakref"},
        {R"("linux": )" + ENTRY, "Lumora-2.0.0.AppImage"},
        {R"("linux": )" + ENTRY + R"(, "flatpak": {})", "Lumora-2.0.0.AppImage"},
        {R"("linux": )" + ENTRY + R"(, "flatpak": null)", "Lumora-2.0.0.AppImage"},
        {R"("linux": )" + ENTRY + R"(, "flatpak": "")", "Lumora-2.0.0.AppImage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.toStdString());
        const Release release =
            read_release(manifest_text(R"("version": "2", "files": {)" + c.files + "}"), "stable", "flatpak");
        EXPECT_EQ(file_entry(release).name, c.expected);
    }
}

// Only packaged builds may replace themselves. On Linux that takes a set APPIMAGE or an executable
// ending in ".AppImage"; on Windows it takes an executable below LOCALAPPDATA's Programs folder.
TEST(Install, WhoCanReplaceItself)
{
    struct Case {
        const char* name;
        bool packaged;
        bool windows;
        QString executable;
        QString localappdata;
        QString appimage;
        bool can;
    };
    const QString local = R"(C:\Users\Jürgen\AppData\Local)";
    const std::vector<Case> cases = {
        {"development run", false, false, "/opt/x/Lumora.AppImage", "", "/opt/x/Lumora.AppImage", false},
        {"AppImage", true, false, "/tmp/.mount_x/usr/bin/lumora-desktop", "", "/home/j/Lumora.AppImage",
         true},
        {"executable named .AppImage", true, false, "/home/j/Lumora.AppImage", "", "", true},
        {"installed tree", true, false, "/usr/bin/lumora-desktop", "", "", false},
        {"Windows, installed per user", true, true, local + R"(\Programs\Lumora Desktop\lumora-desktop.exe)",
         local, "", true},
        {"Windows, other case and separators", true, true,
         R"(c:/users/JÜRGEN/appdata/local/programs/Lumora/lumora-desktop.exe)", local, "", true},
        {"Windows, portable copy", true, true, R"(D:\Tools\Lumora\lumora-desktop.exe)", local, "", false},
        {"Windows, a sibling folder", true, true, local + R"(\ProgramsOld\lumora-desktop.exe)", local, "",
         false},
        {"Windows, leaving by ..", true, true, local + R"(\Programs\..\Temp\lumora-desktop.exe)", local, "",
         false},
        {"Windows without LOCALAPPDATA", true, true, local + R"(\Programs\L\lumora-desktop.exe)", "", "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Any variable other than the two looked up here reads as empty.
        auto env = [&](const char* name) {
            if (QByteArray(name) == "LOCALAPPDATA")
                return c.localappdata;
            if (QByteArray(name) == "APPIMAGE")
                return c.appimage;
            return QString();
        };
        EXPECT_EQ(can_install_for(c.packaged, c.windows, c.executable, env), c.can);
    }
    // This test runs from the build tree.
    EXPECT_FALSE(can_install());
}

TEST(Install, InstallerCommandLine)
{
    // The installer path comes first in native form, followed by the silent and no-restart flags,
    // the update flag and the log path.
    const QStringList command = installer_command(QDir::tempPath() + "/Lumora-Setup-2.0.0.exe");
    EXPECT_EQ(command, QStringList({QDir::toNativeSeparators(QDir::tempPath() + "/Lumora-Setup-2.0.0.exe"),
                                    "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/update=1",
                                    "/LOG=" + installer_log()}));
    EXPECT_EQ(installer_log(), QDir::toNativeSeparators(QDir::tempPath() + "/Lumora-Update.log"));

    // As Windows' C runtime splits it again.
    using platform::windows_command_line;
    EXPECT_EQ(windows_command_line({R"(C:\Users\Jürgen Müller\AppData\Local\Temp\Lumora-Setup-2.0.0.exe)",
                                    "/VERYSILENT", R"(/LOG=C:\Users\Jürgen Müller\Temp\Lumora-Update.log)"}),
              R"("C:\Users\Jürgen Müller\AppData\Local\Temp\Lumora-Setup-2.0.0.exe" /VERYSILENT )"
              R"("/LOG=C:\Users\Jürgen Müller\Temp\Lumora-Update.log")");
    // Arguments that are empty or contain blanks or quotes are quoted, and an embedded quote
    // becomes \". Backslashes are doubled only where a quote follows: the trailing "\" becomes
    // "\\" before the closing quote, and the "\\" before a quote in x\\"y becomes four backslashes
    // plus the escape.
    EXPECT_EQ(windows_command_line({"a", "", R"(say "hi")", R"(C:\dir with blank\)", R"(x\\"y)"}),
              R"(a "" "say \"hi\"" "C:\dir with blank\\" "x\\\\\"y")");
}

// The launch environment drops the old copy's runtime variables, removes the mounted folder's
// parts from LD_LIBRARY_PATH while keeping the rest, and leaves other variables untouched.
TEST(Install, LaunchEnvironmentForgetsTheOldCopy)
{
    test::ScopedEnv env;
    env.set("APPIMAGE", QString("/home/j/Lumora.AppImage"));
    env.set("APPDIR", QString("/tmp/.mount_Lumora1"));
    env.set("ARGV0", QString("Lumora.AppImage"));
    env.set("OWD", QString("/home/j"));
    env.set("LD_LIBRARY_PATH", QString("/tmp/.mount_Lumora1/usr/lib:/opt/own/lib"));
    env.set("QT_PLUGIN_PATH", QString("/tmp/.mount_Lumora1/usr/plugins"));
    env.set("LUMORA_TEST_KEEP", QString("bleibt"));
    const QProcessEnvironment launch = launch_env();
    for (const QString& name : RUNTIME_VARIABLES())
        EXPECT_FALSE(launch.contains(name)) << name.toStdString();
    EXPECT_EQ(launch.value("LD_LIBRARY_PATH"), "/opt/own/lib");
    // This variable pointed only into the mounted folder, so it is removed entirely rather than
    // left empty.
    EXPECT_FALSE(launch.contains("QT_PLUGIN_PATH"));
    EXPECT_EQ(launch.value("LUMORA_TEST_KEEP"), "bleibt");
    // The launch environment never holds LUMORA_WAIT_PID, even though the new copy started by a
    // handover does receive it.
    EXPECT_FALSE(launch.contains("LUMORA_WAIT_PID"));
}

} // namespace
