#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <set>

#include "platform/linux/desktop_integration.h"
#include "platform/platform.h"
#include "service/account.h"
#include "support/desktop.h"
#include "support/process.h"
#include "support/standin.h"
#include "support/test_env.h"

using namespace lumora;
namespace li = platform::linux_integration;

namespace {

// desktop-file-validate's complaints, without the three that every Dolphin service menu draws: KDE's
// Type=Service carries MimeType and Actions and no Name, which the freedesktop format knows only for
// applications.
QStringList validation_errors(const QString& path)
{
    // If the tool cannot be run, the expectation fails with a hint, and the list is still built
    // from whatever output came back.
    auto result = test::run_program("desktop-file-validate", {path});
    EXPECT_TRUE(result.finished) << "desktop-file-validate is missing (desktop-file-utils)";
    QStringList errors;
    // Standard output and error are joined before splitting, and skipping empty parts means the
    // trailing newline adds no entry.
    for (const QString& line : QString::fromUtf8(result.out + result.err).split('\n', Qt::SkipEmptyParts)) {
        // The "contains" test covers both the MimeType and the Actions complaint, since those
        // messages differ only in the key they name.
        if (line.endsWith("required key \"Name\" in group \"Desktop Entry\" is not present") ||
            line.contains(
                "but the type is \"Service\" while this key is only valid for type \"Application\""))
            continue;
        errors << line;
    }
    return errors;
}

class ServiceMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        context_.home = home_.home();
        context_.executable = "/usr/bin/lumora-desktop";
        // Only the path is set here, and the file is not created; tests that need a real icon
        // write it themselves.
        context_.icon = icon_dir_.filePath("lumora.ico");
    }
    QString folder() const { return home_.path(".local/share/kio/servicemenus"); }
    QString menu() const { return folder() + "/lumora-upload.desktop"; }
    QString legacy() const { return folder() + "/vistrel-upload.desktop"; }
    // Hidden files are listed too, so a leftover dot-file from writing the entry would break the
    // equality checks on this list.
    QStringList files() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden); }
    // Matching on "key=" keeps keys apart: for line("Name"), the line "Name[de]=Zu …" does not
    // start with "Name=", so only "Name=Upload …" is returned. A null string comes back when no
    // line matches.
    QString line(const QString& key) const
    {
        for (const QString& l : QString::fromUtf8(test::read_file(menu())).split('\n'))
            if (l.startsWith(key + "="))
                return l;
        return {};
    }

    test::FreshHome home_;
    QTemporaryDir icon_dir_;
    li::Context context_;
};

TEST_F(ServiceMenu, InstallWritesTheEntryAndRemovesTheLegacyOne)
{
    // CommandAndIconByKindOfInstallation expects Icon=camera-photo for the same context when this
    // file is not written, so the exact text below depends on this write.
    ASSERT_TRUE(test::write_file(context_.icon, "icon"));
    // The legacy entry alone does not make is_installed true, as the next check shows, although
    // uninstall does remove it.
    ASSERT_TRUE(test::write_file(legacy(), "[Desktop Entry]\n"));
    EXPECT_FALSE(li::is_installed(context_));
    test::LogCapture log;
    auto [ok, message] = li::install(context_);
    ASSERT_TRUE(ok) << message.toStdString();
    EXPECT_EQ(message, "Kontextmenü erfolgreich installiert");
    EXPECT_TRUE(log.text().contains("Dolphin-Kontextmenü installiert: " + menu()));
    // Only the new entry is left: the legacy file is deleted, and no temporary file stays beside
    // it.
    EXPECT_EQ(files(), QStringList{"lumora-upload.desktop"});
    EXPECT_EQ(test::read_file(menu()), QString("[Desktop Entry]\n"
                                               "Type=Service\n"
                                               "ServiceTypes=KonqPopupMenu/Plugin\n"
                                               "MimeType=image/png;image/jpeg;image/jpg;image/gif;image/webp;"
                                               "image/bmp;\n"
                                               "Actions=UploadToVistrel;\n"
                                               "X-KDE-StartupNotify=false\n"
                                               "\n"
                                               "[Desktop Action UploadToVistrel]\n"
                                               "Name=Upload to Vistrel\n"
                                               "Name[de]=Zu Vistrel hochladen\n"
                                               "Icon=" +
                                               context_.icon +
                                               "\n"
                                               "Exec=/usr/bin/lumora-desktop upload %F\n")
                                           .toUtf8());
    EXPECT_TRUE(QFileInfo(menu()).permissions() & QFileDevice::ExeOwner);
    EXPECT_EQ(validation_errors(menu()), QStringList());
    EXPECT_TRUE(li::is_installed(context_));

    auto [removed, text] = li::uninstall(context_);
    EXPECT_TRUE(removed);
    EXPECT_EQ(text, "Kontextmenü erfolgreich deinstalliert");
    EXPECT_EQ(files(), QStringList());
    EXPECT_FALSE(li::is_installed(context_));
    // A second uninstall still reports success, but with its own message.
    EXPECT_EQ(li::uninstall(context_), std::make_pair(true, QString("Kontextmenü war nicht installiert")));
}

TEST_F(ServiceMenu, UninstallWithOnlyTheLegacyEntry)
{
    ASSERT_TRUE(test::write_file(legacy(), "[Desktop Entry]\n"));
    // The legacy file alone counts as something to remove, so the success message is the
    // "deinstalliert" one, not the "war nicht installiert" one.
    EXPECT_EQ(li::uninstall(context_),
              std::make_pair(true, QString("Kontextmenü erfolgreich deinstalliert")));
    EXPECT_EQ(files(), QStringList());
}

TEST_F(ServiceMenu, CommandAndIconByKindOfInstallation)
{
    QTemporaryDir apps;
    const QString image = apps.filePath("Lumora.AppImage");
    struct Case {
        const char* what;
        QString flatpak, appimage, executable, exec, icon;
    };
    // The cases cover four things: a bare path is written unquoted, a path with a blank is
    // double-quoted, an AppImage runs the image itself rather than its mounted executable and
    // takes icons/lumora.ico beside it, and Flatpak wraps %F in @@ markers for file forwarding.
    const std::vector<Case> cases{
        {"packaged executable", "", "", "/usr/bin/lumora-desktop", "Exec=/usr/bin/lumora-desktop upload %F",
         "Icon=camera-photo"},
        {"executable with a blank", "", "", "/opt/Lumora Desktop/lumora-desktop",
         "Exec=\"/opt/Lumora Desktop/lumora-desktop\" upload %F", "Icon=camera-photo"},
        {"AppImage", "", image, "/tmp/.mount_x/usr/bin/lumora-desktop", "Exec=" + image + " upload %F",
         "Icon=" + apps.filePath("icons/lumora.ico")},
        {"Flatpak", "example.vistrel.Lumora", "", "/app/bin/lumora-desktop",
         "Exec=flatpak run --file-forwarding example.vistrel.Lumora upload @@ %F @@", "Icon=camera-photo"},
    };
    ASSERT_TRUE(test::write_file(apps.filePath("icons/lumora.ico"), "icon"));
    for (const Case& c : cases) {
        context_.flatpak_id = c.flatpak;
        context_.appimage = c.appimage;
        context_.executable = c.executable;
        // Each case installs over the previous entry, so this shows that is_installed compares the
        // entry with what the current context would write, not just that the file exists.
        EXPECT_FALSE(li::is_installed(context_)) << c.what; // written by the case before
        ASSERT_TRUE(li::install(context_).first) << c.what;
        EXPECT_EQ(line("Exec"), c.exec) << c.what;
        EXPECT_EQ(line("Icon"), c.icon) << c.what;
        EXPECT_TRUE(li::is_installed(context_)) << c.what;
        EXPECT_EQ(validation_errors(menu()), QStringList()) << c.what;
    }
}

TEST_F(ServiceMenu, UnwritableFolderGivesTheCause)
{
    // A plain file where the kio folder belongs makes creating the servicemenus folder fail.
    ASSERT_TRUE(test::write_file(home_.path(".local/share/kio"), "a file where the folder belongs"));
    test::LogCapture log;
    auto [ok, message] = li::install(context_);
    EXPECT_FALSE(ok);
    // The message carries the cause after this prefix, and the log gets a matching line.
    EXPECT_TRUE(message.startsWith("Fehler: ")) << message.toStdString();
    EXPECT_TRUE(log.text().contains("Fehler beim Installieren des Kontextmenüs: "));
    EXPECT_FALSE(li::is_installed(context_));
}

// The menu's Exec line, started the way a launcher starts it, uploads the chosen files.
class ServiceMenuLaunch : public ServiceMenu {
protected:
    void SetUp() override
    {
        // The base setup runs first so the context is filled. Each following ASSERT ends the test
        // in SetUp if that service could not be started.
        ServiceMenu::SetUp();
        ASSERT_TRUE(display_.ok());
        ASSERT_TRUE(bus_.ok());
        ASSERT_TRUE(notifications_.ok());
        ASSERT_TRUE(standin_.running());
    }
    test::PrivateDisplay display_;
    test::PrivateBus bus_;
    // The double owns the notification service name on the private bus.
    test::BusDouble notifications_{{"org.freedesktop.Notifications"}};
    test::Standin standin_;
};

TEST_F(ServiceMenuLaunch, GioLaunchUploadsBothFilesWithBlanksAndUmlauts)
{
    account::TokenResult token;
    token.access_token = standin_.issue_token("Jürgen", "box");
    token.account = QStringLiteral("Jürgen");
    token.device = QStringLiteral("box");
    token.server = ServiceAddress(standin_.url());
    token.upload_url = QString(standin_.url() + "/api/upload");
    account::sign_in(token);

    // The program under a path with a blank, as an AppImage would be.
    QTemporaryDir apps;
    const QString program = apps.filePath("Meine Programme/lumora-desktop");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(program).path()));
    // The program path contains a blank, and a link to the built binary is placed there.
    ASSERT_TRUE(QFile::link(test::lumora_binary(), program));
    context_.appimage = program;
    ASSERT_TRUE(li::install(context_).first);
    // Because of the blank, the AppImage path must appear in quotes.
    EXPECT_EQ(line("Exec"), "Exec=\"" + program + "\" upload %F");

    // gio launches applications, not service-menu actions: the action's Exec line goes into an application
    // entry of its own, unchanged.
    const QString launcher = apps.filePath("upload-action.desktop");
    ASSERT_TRUE(test::write_file(
        launcher, ("[Desktop Entry]\nType=Application\nName=Upload\n" + line("Exec") + "\n").toUtf8()));
    QTemporaryDir pictures;
    const QString first = pictures.filePath("Urlaub am Meer.png");
    // The second file sits in a folder with umlauts and a blank. The two sizes differ, so each
    // upload can be matched to its file.
    const QString second = pictures.filePath("Größe ä ö ü/Bild 2.png");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(second).path()));
    ASSERT_TRUE(test::write_file(first, QByteArray(1200, 'a')));
    ASSERT_TRUE(test::write_file(second, QByteArray(3400, 'b')));

    // As from a desktop launcher: the program's output goes nowhere that closes under it.
    QProcess gio;
    gio.setStandardOutputFile(QProcess::nullDevice());
    gio.setStandardErrorFile(QProcess::nullDevice());
    gio.start("gio", {"launch", launcher, first, second});
    // gio returns once the program is started. The uploads happen afterwards, so they are waited
    // for separately.
    ASSERT_TRUE(gio.waitForFinished(30000));
    ASSERT_EQ(gio.exitCode(), 0);
    ASSERT_TRUE(test::wait_until([&] { return standin_.count("/api/upload") == 2; }, 60000))
        << test::read_file(home_.config() + "/lumora/lumora.log").toStdString();
    auto uploads = standin_.journal("/api/upload");
    // A set is used because the order of the two uploads is not fixed. Only the base name reaches
    // the server, not the folder.
    std::set<std::pair<std::string, int>> got;
    for (const auto& upload : uploads)
        got.insert({upload["file_name"].get<std::string>(), upload["size"].get<int>()});
    EXPECT_EQ(got,
              (std::set<std::pair<std::string, int>>{{"Urlaub am Meer.png", 1200}, {"Bild 2.png", 3400}}));
}

} // namespace
