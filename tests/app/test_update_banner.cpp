// The window's update banner against the stand-in's update server, signed with a key of the test: the
// window's own first check finds the release, "Was ist neu?" opens the release notes, "Später" hides the
// banner until the next check, and a manifest with a bad signature shows its text and offers nothing.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/gui_start.h"
#include "app/shell/shell.h"
#include "app/shell/update_controller.h"
#include "app/theme.h"
#include "app/view/update_banner.h"
#include "core/config.h"
#include "core/constants.h"
#include "support/desktop.h"
#include "support/standin.h"
#include "support/test_env.h"
#include "update/signing_key.h"
#include "window_support.h"

using namespace lumora;

namespace {

class WindowUpdateBanner : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        install_qt_translation(*qApp);
        theme::apply(*qApp);
    }

    void start(const QStringList& options = {})
    {
        ASSERT_TRUE(signer_.write_pem(dir_.filePath("update-key.pem")));
        standin_ = std::make_unique<test::Standin>(
            QStringList{"--update-key", dir_.filePath("update-key.pem"), "--quiet"} + options);
        env_.set("LUMORA_UPDATE_URL", standin_->url() + "/updates/");
        env_.set("APPIMAGE", std::nullopt);
        env_.set("FLATPAK_ID", std::nullopt);
        env_.set("TMPDIR", dir_.path());
        Config().set("update_channel", "stable");
    }

    QLabel* text(LumoraWindow& window) { return window.update_banner()->findChild<QLabel*>("updateText"); }

    test::FreshHome home_;
    test::SigningKey signer_;
    QTemporaryDir dir_;
    test::ScopedEnv env_;
    std::unique_ptr<test::Standin> standin_;
};

} // namespace

TEST_F(WindowUpdateBanner, OfferedOnTheWindowsTimerWithNotesAndLater)
{
    start();
    test::TestPath path;
    path.add_fake("xdg-open");
    path.set_env();
    Shell shell;
    LumoraWindow& window = shell.window();
    shell.updates().keys = QStringList{signer_.public_base64()};
    window.show_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The first check runs by itself a few seconds after the window is built.
    ASSERT_TRUE(test::wait_until([&] { return window.update_banner()->isVisible(); }, 30000));
    ASSERT_TRUE(shell.updates().pending_release().has_value());
    EXPECT_EQ(shell.updates().pending_release()->version, "1.0.2");
    EXPECT_EQ(text(window)->text(),
              QString("<span style=\"color:%1\">Version 1.0.2 ist da.</span> Du nutzt %2.")
                  .arg(palette::PAPER, APP_VERSION));
    // A development run cannot replace itself: the main button downloads in the browser.
    QPushButton* main_button = test::find_button(window.update_banner(), "Herunterladen");
    ASSERT_NE(main_button, nullptr);
    EXPECT_TRUE(main_button->isEnabled());
    QPushButton* notes = test::find_button(window.update_banner(), "Was ist neu?");
    ASSERT_TRUE(notes && notes->isVisible());

    QTest::mouseClick(notes, Qt::LeftButton);
    auto opened = path.wait_for_records("xdg-open");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(test::record_values(opened[0], "arg"),
              QStringList{QString(account::DEFAULT_SERVER) + "/changelog?app=lumora"});

    QTest::mouseClick(main_button, Qt::LeftButton);
    opened = path.wait_for_records("xdg-open", 2);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(
        test::record_values(opened[1], "arg").value(0).startsWith(standin_->url() + "/updates/files/"))
        << test::record_values(opened[1], "arg").join(' ').toStdString();

    QTest::mouseClick(test::find_button(window.update_banner(), "Später"), Qt::LeftButton);
    EXPECT_FALSE(window.update_banner()->isVisible());
    EXPECT_TRUE(shell.updates().pending_release().has_value());

    // The next check shows it again while it is still the newest.
    shell.updates().check();
    EXPECT_TRUE(test::wait_until([&] { return window.update_banner()->isVisible(); }, 30000));
}

TEST_F(WindowUpdateBanner, BadSignatureOrChannelShowsItsTextAndOffersNothing)
{
    struct Case {
        const char* what;
        QStringList options;
        QString message;
    } cases[] = {
        {"signature over other bytes",
         {"--update-sig", "other-bytes"},
         QString::fromUtf8("Die Versionsdatei ist nicht korrekt signiert und wird ignoriert.")},
        {"manifest of another channel",
         {"--update-manifest-channel", "ptb"},
         QString::fromUtf8("Die Versionsdatei gehört zu einem anderen Kanal.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.options);
        Shell shell;
        LumoraWindow& window = shell.window();
        shell.updates().keys = QStringList{signer_.public_base64()};
        // The warning box comes when the check's result arrives; a timer answers it inside its loop.
        QString shown;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                box && box->isVisible()) {
                shown = box->text();
                box->accept();
            }
        });
        answer.start(50);
        shell.updates().check(true);
        ASSERT_TRUE(test::wait_until([&] { return !shown.isEmpty(); }, 30000));
        EXPECT_EQ(shown, c.message);
        EXPECT_FALSE(window.update_banner()->isVisible());
        EXPECT_FALSE(shell.updates().pending_release().has_value());
    }
}

// A check the user asked for answers in a box: nothing newer on the channel, or the server's failure, which
// the log also keeps under "Update-Prüfung".
TEST_F(WindowUpdateBanner, ManualCheckTellsUpToDateAndAFailedCheck)
{
    struct Case {
        const char* what;
        QStringList options;
        QString message;
    } cases[] = {
        {"same version",
         {"--update-stable", APP_VERSION},
         QString::fromUtf8("Keine neuere Version im Kanal Stable. Du nutzt %1.").arg(APP_VERSION)},
        {"server error",
         {"--fail", "/updates/stable/latest.json=500"},
         QString::fromUtf8("Update-Server nicht erreichbar: HTTP 500")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.options);
        test::LogCapture log;
        Shell shell;
        LumoraWindow& window = shell.window();
        shell.updates().keys = QStringList{signer_.public_base64()};
        QString shown;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                box && box->isVisible()) {
                shown = box->text();
                box->accept();
            }
        });
        answer.start(50);
        shell.updates().check(true);
        ASSERT_TRUE(test::wait_until([&] { return !shown.isEmpty(); }, 30000));
        EXPECT_EQ(shown, c.message);
        EXPECT_FALSE(window.update_banner()->isVisible());
        EXPECT_EQ(log.text().contains(" - WARNING - Update-Prüfung: " + c.message + "\n"),
                  QString(c.what) == "server error")
            << log.text().toStdString();
    }
}
