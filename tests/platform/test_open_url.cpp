#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/utils.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "support/desktop.h"

using namespace lumora;

namespace {

// Receives what Qt's desktop services were asked to open.
class UrlSink : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

class OpenUrl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Whether this build is packaged is read once per process: read it before pretending to be an
        // AppImage.
        paths::is_packaged();
        // Inside a bundle: the opener must get neither the bundle's paths nor its variables.
        env_.set("PATH", "/tmp/.mount_Lumora/usr/bin:" + path_.bin());
        env_.set("APPIMAGE", QString("/home/u/Lumora.AppImage"));
        env_.set("APPDIR", QString("/tmp/.mount_Lumora"));
        env_.set("LD_LIBRARY_PATH", QString("/tmp/.mount_Lumora/usr/lib"));
        env_.set("FAKE_RECORD_DIR", path_.record_dir());
        QDesktopServices::setUrlHandler("https", &sink_, "open");
    }
    void TearDown() override { QDesktopServices::unsetUrlHandler("https"); }

    test::TestPath path_;
    test::ScopedEnv env_;
    UrlSink sink_;
};

const QString ADDRESS = "https://vistrel.example/login?code=a b&x=ä";

TEST_F(OpenUrl, XdgOpenStartsDetachedWithTheCleanedEnvironment)
{
    path_.add_fake("xdg-open");
    path_.add_fake("gio");
    test::LogCapture log;
    EXPECT_TRUE(open_url(ADDRESS));
    auto records = path_.wait_for_records("xdg-open");
    ASSERT_EQ(records.size(), 1u);
    const QStringList& rec = records[0];
    EXPECT_EQ(test::record_values(rec, "arg"), QStringList{ADDRESS});
    EXPECT_NE(test::record_values(rec, "sid"), QStringList{QString::number(getsid(0))});
    EXPECT_EQ(test::record_values(rec, "fd"), QStringList({"0:/dev/null", "1:/dev/null", "2:/dev/null"}));
    EXPECT_EQ(test::record_env(rec, "PATH"), path_.bin());
    EXPECT_TRUE(test::record_env(rec, "LD_LIBRARY_PATH").isNull());
    EXPECT_TRUE(test::record_env(rec, "APPIMAGE").isNull());
    EXPECT_TRUE(test::record_env(rec, "APPDIR").isNull());
    EXPECT_TRUE(path_.records("gio").empty());
    EXPECT_TRUE(sink_.opened.isEmpty());
    EXPECT_TRUE(log.text().contains(" - INFO - Link geoeffnet mit xdg-open\n"));
}

TEST_F(OpenUrl, GioWhenXdgOpenIsMissing)
{
    path_.add_fake("gio");
    EXPECT_TRUE(open_url(ADDRESS));
    auto records = path_.wait_for_records("gio");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(test::record_values(records[0], "arg"), QStringList({"open", ADDRESS}));
}

TEST_F(OpenUrl, QtDesktopServicesWithoutAnyOpener)
{
    EXPECT_TRUE(open_url(ADDRESS));
    ASSERT_EQ(sink_.opened.size(), 1);
    EXPECT_EQ(sink_.opened[0], QUrl(ADDRESS));
}

// An address from the settings file or the service that is no web address is never handed to an opener:
// "file:///etc/passwd" would open a local file.
TEST_F(OpenUrl, OnlyWebAddressesAreOpened)
{
    path_.add_fake("xdg-open");
    test::LogCapture log;
    for (const QString& url :
         {QString("file:///etc/passwd"), QString("javascript:alert(1)"), QString(""), QString("/etc/passwd"),
          QString("ftp://v.example/x"), QString("https://"), QString("https://v.example/\x1b[0m")}) {
        EXPECT_FALSE(open_url(url)) << url.toStdString();
    }
    EXPECT_TRUE(path_.records("xdg-open").empty());
    EXPECT_TRUE(sink_.opened.isEmpty());
    EXPECT_TRUE(log.text().contains(" - WARNING - Keine Web-Adresse, nicht geöffnet: file:///etc/passwd\n"));
    EXPECT_TRUE(open_url("http://127.0.0.1:8765/p/ab"));
    EXPECT_EQ(path_.wait_for_records("xdg-open").size(), 1u);
}

// The sign-in's opener whose answer counts: exit 0 opened, another status failed (xdg-open's 3 "no method
// available"), none installed, and one still running at the limit (a browser in the foreground) opened,
// without waiting for its end. Started detached as the plain opener is.
TEST_F(OpenUrl, CheckedOpenerAnswersByExitStatus)
{
    using platform::OpenerOutcome;
    QTemporaryDir scripts;
    const QString sleeper = scripts.filePath("xdg-open");
    {
        QFile file(sleeper);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nexec /bin/sleep 3\n");
    }
    QFile::setPermissions(sleeper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const struct {
        const char* name;
        const char* opener; // "" none, "fake" the recording fake, "sleeper" the script
        const char* exit_code;
        OpenerOutcome outcome;
    } cases[] = {
        {"exit 0", "fake", "0", OpenerOutcome::Opened},
        {"exit 3", "fake", "3", OpenerOutcome::Failed},
        {"none installed", "", "0", OpenerOutcome::NoOpener},
        {"still running", "sleeper", "0", OpenerOutcome::Opened},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestPath path;
        if (QString(c.opener) == "fake")
            path.add_fake("xdg-open");
        else if (QString(c.opener) == "sleeper")
            path.add_fake("xdg-open", sleeper);
        test::ScopedEnv env("PATH", path.bin());
        env.set("FAKE_RECORD_DIR", path.record_dir());
        env.set("FAKE_EXIT_CODE", QString(c.exit_code));
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(platform::open_url_with_openers_checked(ADDRESS.toStdString(), 500), c.outcome);
        EXPECT_LT(clock.elapsed(), 2500);
        if (QString(c.opener) == "fake") {
            const auto records = path.wait_for_records("xdg-open");
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(test::record_values(records[0], "arg"), QStringList{ADDRESS});
            EXPECT_NE(test::record_values(records[0], "sid"), QStringList{QString::number(getsid(0))});
            EXPECT_EQ(test::record_values(records[0], "fd"),
                      QStringList({"0:/dev/null", "1:/dev/null", "2:/dev/null"}));
        }
    }
}

} // namespace

#include "test_open_url.moc"
