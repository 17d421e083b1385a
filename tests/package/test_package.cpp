// The Debian package built from this tree, unpacked into a scratch root: its files are where a desktop looks
// for them, and its program runs on its own with the checkout (and so the build tree) hidden from it.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/config.h"
#include "service/account.h"
#include "service/http.h"
#include "support/desktop.h"
#include "support/process.h"
#include "support/standin.h"
#include "support/test_env.h"

using namespace lumora;

namespace {

// The package is built once for all tests of this file.
struct Built {
    // The scratch folder holds the packages and the unpacked root. Since Built lives in a static,
    // the folder stays until the test program exits.
    QTemporaryDir dir;
    QString deb;
    QString root; // the package's files unpacked here
    // Non-empty when cpack or dpkg failed. Each test checks it first and reports it.
    QString error;
};

// Runs cpack with the build tree's configuration, allowing up to four minutes, and needs exactly
// one .deb in the output. That package is then extracted with dpkg -x, which unpacks files without
// installing them. A failure is stored in error rather than aborting, so each test reports it.
void build(Built& b)
{
    const QString out = b.dir.filePath("packages");
    auto cpack = test::run_program(
        "cpack", {"-G", "DEB", "--config", QStringLiteral(PACKAGE_BUILD_DIR "/CPackConfig.cmake"), "-B", out},
        QProcessEnvironment::systemEnvironment(), 240000);
    const QStringList debs = QDir(out).entryList({"*.deb"}, QDir::Files);
    if (cpack.exit_code != 0 || debs.size() != 1) {
        b.error = "cpack: " + QString::fromUtf8(cpack.out + cpack.err);
        return;
    }
    b.deb = QDir(out).filePath(debs.first());
    b.root = b.dir.filePath("root");
    auto unpack = test::run_program("dpkg", {"-x", b.deb, b.root});
    if (unpack.exit_code != 0)
        b.error = "dpkg -x: " + QString::fromUtf8(unpack.err);
}

Built& package()
{
    static Built built;
    // The static initialiser runs build once, on the first call, and the language makes that
    // initialisation thread-safe. Later calls get the same result, including a stored error.
    static const bool made = (build(built), true);
    (void)made;
    return built;
}

// Runs the installed program with the checkout hidden behind an empty folder in a mount namespace of its own.
test::RunResult run_installed(const QStringList& args, int timeout_ms = 60000)
{
    // unshare --mount gives the child its own mount namespace. Inside it, sh mounts an empty tmpfs
    // over the source directory, shifts that argument away and execs the installed program with
    // the remaining arguments. The second "sh" fills $0, so the source directory is $1.
    QStringList command{"--mount",
                        "sh",
                        "-c",
                        "mount -t tmpfs none \"$1\" && shift && exec \"$@\"",
                        "sh",
                        QStringLiteral(PACKAGE_SOURCE_DIR),
                        package().root + "/usr/bin/lumora-desktop"};
    command << args;
    return test::run_program("unshare", command, QProcessEnvironment::systemEnvironment(), timeout_ms);
}

TEST(Package, InstallsTheProgramWhereADesktopLooksForIt)
{
    ASSERT_TRUE(package().error.isEmpty()) << package().error.toStdString();
    const QString root = package().root;
    for (const char* path : {
             "usr/bin/lumora-desktop",
             "usr/lib/" LUMORA_MULTIARCH "/lumora-desktop/lumora-app.so",
             "usr/share/lumora-desktop/icons/lumora.svg",
             "usr/share/lumora-desktop/icons/lumora.ico",
             "usr/share/applications/example.vistrel.Lumora.desktop",
             "usr/share/icons/hicolor/scalable/apps/example.vistrel.Lumora.svg",
             "usr/share/man/man1/lumora-desktop.1.gz",
             "usr/share/doc/lumora-desktop/copyright",
             "usr/share/doc/lumora-desktop/changelog.gz",
         })
        EXPECT_TRUE(QFileInfo::exists(QDir(root).filePath(path))) << path;
    // Nothing of the build: no stand-in, tests or benchmarks.
    EXPECT_FALSE(QFileInfo::exists(root + "/usr/bin/lumora-standin"));

    // The entry must pass desktop-file-validate with exit code 0 and no error lines.
    auto validate = test::run_program("desktop-file-validate",
                                      {root + "/usr/share/applications/example.vistrel.Lumora.desktop"});
    // Hints (two main categories, as the program's own entries have) are no errors.
    EXPECT_EQ(validate.exit_code, 0) << validate.out.toStdString() << validate.err.toStdString();
    EXPECT_FALSE(validate.out.contains("error:")) << validate.out.toStdString();

    // lintian may take up to three minutes and fails the run only on errors.
    auto lintian = test::run_program("lintian", {"--fail-on", "error", package().deb},
                                     QProcessEnvironment::systemEnvironment(), 180000);
    EXPECT_EQ(lintian.exit_code, 0) << lintian.out.toStdString();
}

TEST(Package, InstalledProgramAnswersWithTheCheckoutOutOfReach)
{
    ASSERT_TRUE(package().error.isEmpty()) << package().error.toStdString();
    auto help = run_installed({"--help"});
    EXPECT_EQ(help.exit_code, 0) << help.err.toStdString();
    EXPECT_TRUE(help.out_text().startsWith("Verwendung: lumora-desktop")) << help.out.toStdString();
    // The command line's main part is the installed module, not the build tree's.
    auto status = run_installed({"status"});
    // Without a signed-in account, status exits with 1.
    EXPECT_EQ(status.exit_code, 1) << status.err.toStdString();
    EXPECT_EQ(status.out_text(), "Nicht angemeldet. Anmelden mit: lumora-desktop login\n");
}

TEST(Package, InstalledProgramCapturesAndUploads)
{
    ASSERT_TRUE(package().error.isEmpty()) << package().error.toStdString();
    test::FreshHome home;
    test::PrivateDisplay display;
    test::PrivateBus bus;
    test::BusDouble notifications{{"org.freedesktop.Notifications"}};
    test::Standin standin{{"--approve-after", "0", "--device-interval", "0", "--connect", "approve"}};
    ASSERT_TRUE(display.ok() && bus.ok() && notifications.ok() && standin.running());
    QTemporaryDir tmp;
    // TMPDIR points to an empty folder so the final check can show that the program leaves no
    // temporary files.
    test::ScopedEnv env("TMPDIR", tmp.path());

    QProcess painter;
    painter.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    painter.start(PAINT_SCREEN, {"#6a2c91"});
    ASSERT_TRUE(painter.waitForReadyRead(10000));
    // The painter prints ready only after painting, so the capture happens after the screen has
    // its colour.
    ASSERT_EQ(painter.readLine(), "ready\n");

    account::TokenResult token;
    token.access_token = standin.issue_token("Jürgen", "box");
    token.account = QStringLiteral("Jürgen");
    token.device = QStringLiteral("box");
    token.server = ServiceAddress(standin.url());
    token.upload_url = QString(standin.url() + "/api/upload");
    account::sign_in(token);
    Config().set("direct_link", true);

    auto shot = run_installed({"screenshot", "--mode", "fullscreen"});
    painter.kill();
    painter.waitForFinished(5000);
    ASSERT_EQ(shot.exit_code, 0) << shot.err.toStdString();
    // The link is the second non-empty line of the output.
    const QString link = shot.out_text().split('\n', Qt::SkipEmptyParts).value(1);
    ASSERT_TRUE(link.startsWith(standin.url() + "/i/")) << shot.out.toStdString();
    const QImage image = QImage::fromData(http::get(link).body, "PNG");
    ASSERT_EQ(image.size(), QSize(320, 240));
    // Corners and centre must carry the painted colour once the alpha byte is masked off.
    for (const QPoint& p : {QPoint(0, 0), QPoint(160, 120), QPoint(319, 239)})
        EXPECT_EQ(image.pixel(p) & 0xffffff, 0x6a2c91u);
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList());
}

} // namespace
