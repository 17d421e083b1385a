#include <QClipboard>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>

#include "app/utils.h"
#include "core/constants.h"
#include "platform/platform.h"
#include "platform/portable/qt_desktop.h"
#include "support/desktop.h"
#include "support/process.h"

using namespace lumora;

namespace {

const QString LINK = QString::fromUtf8("https://vistrel.example/i/Grüße–✓ 1");

// A private bus and X server, and a PATH holding only what the test puts there.
class Fallbacks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus_.ok());
        ASSERT_TRUE(display_.ok());
        xclip_ = QStandardPaths::findExecutable("xclip");
        xsel_ = QStandardPaths::findExecutable("xsel");
        ASSERT_FALSE(xclip_.isEmpty());
        ASSERT_FALSE(xsel_.isEmpty());
        path_.set_env();
    }

    // The clipboard's text as another client reads it. A tool that serves the selection from a background
    // child may take a moment to own it on a loaded machine, so an empty answer is asked again.
    QByteArray clipboard_via(const QString& reader)
    {
        QStringList args = reader == xclip_ ? QStringList{"-selection", "clipboard", "-o"}
                                            : QStringList{"--clipboard", "--output"};
        QByteArray text;
        test::wait_until([&] {
            text = test::run_program(reader, args, QProcessEnvironment::systemEnvironment(), 5000).out;
            return !text.isEmpty();
        });
        return text;
    }

    static bool no_warnings(const QString& log)
    {
        return !log.contains(" - WARNING - ") && !log.contains(" - ERROR - ");
    }

    test::PrivateBus bus_;
    test::PrivateDisplay display_;
    test::TestPath path_;
    QString xclip_, xsel_;
};

TEST_F(Fallbacks, KlipperTakesTheTextAndNoToolStarts)
{
    test::BusDouble klipper({"org.kde.klipper"});
    ASSERT_TRUE(klipper.ok());
    path_.add_fake("xclip");
    path_.add_fake("xsel");
    test::LogCapture log;
    EXPECT_TRUE(platform::clipboard_fallback(LINK.toStdString()));
    EXPECT_EQ(klipper.calls(), QStringList{"setClipboardContents s s=" + LINK});
    EXPECT_TRUE(path_.records("xclip").empty());
    EXPECT_TRUE(path_.records("xsel").empty());
    EXPECT_TRUE(log.text().contains(" - INFO - Zwischenablage ueber Klipper gesetzt\n"));
}

TEST_F(Fallbacks, KlipperRefusingFallsBackToTheTools)
{
    test::BusDouble klipper({"org.kde.klipper"}, 1);
    ASSERT_TRUE(klipper.ok());
    ASSERT_TRUE(path_.add_real("xclip"));
    EXPECT_TRUE(platform::clipboard_fallback("eins"));
    EXPECT_EQ(klipper.calls().size(), 1);
    EXPECT_EQ(clipboard_via(xsel_), "eins");
}

TEST_F(Fallbacks, XclipPutsUtf8OnTheClipboard)
{
    ASSERT_TRUE(path_.add_real("xclip"));
    test::LogCapture log;
    EXPECT_TRUE(platform::clipboard_fallback(LINK.toStdString()));
    EXPECT_EQ(clipboard_via(xsel_), LINK.toUtf8());
    EXPECT_TRUE(log.text().contains(" - INFO - Clipboard set via xclip\n"));
}

TEST_F(Fallbacks, FailingXclipIsOnlyNotedAndXselTakesOver)
{
    path_.add_fake("xclip");
    ASSERT_TRUE(path_.add_real("xsel"));
    test::ScopedEnv fail("FAKE_EXIT_CODE", QString("1"));
    test::ScopedEnv err("FAKE_STDERR", QString("Error: kaputt"));
    test::LogCapture log;
    EXPECT_TRUE(platform::clipboard_fallback(LINK.toStdString()));
    EXPECT_EQ(path_.records("xclip").size(), 1u);
    EXPECT_EQ(clipboard_via(xclip_), LINK.toUtf8());
    EXPECT_TRUE(log.text().contains(" - INFO - Clipboard set via xsel\n"));
    EXPECT_TRUE(no_warnings(log.text())) << log.text().toStdString();
}

TEST_F(Fallbacks, ToolsGetDisplayZeroWhenNoneIsSet)
{
    path_.add_fake("xclip");
    test::ScopedEnv no_display("DISPLAY", std::nullopt);
    test::ScopedEnv read("FAKE_READ_STDIN", QString("1"));
    EXPECT_TRUE(platform::clipboard_fallback(LINK.toStdString()));
    auto records = path_.records("xclip");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(test::record_env(records[0], "DISPLAY"), ":0");
    EXPECT_EQ(test::record_values(records[0], "arg"), QStringList({"-selection", "clipboard"}));
    EXPECT_EQ(test::record_values(records[0], "stdin"), QStringList{LINK});
}

TEST_F(Fallbacks, NoKlipperAndNoToolIsFalseWithAWarning)
{
    test::LogCapture log;
    EXPECT_FALSE(platform::clipboard_fallback("x"));
    EXPECT_TRUE(log.text().contains(" - WARNING - No clipboard tool available or all failed (xclip/xsel)\n"));
}

TEST_F(Fallbacks, HangingToolIsStoppedAtItsLimit)
{
    // A tool that never ends by itself: the call returns only because the limit stopped it.
    const QString pid_file = path_.bin() + "/xclip.pid";
    test::write_file(
        path_.bin() + "/xclip",
        QStringLiteral("#!/bin/sh\necho $$ > '%1'\nexec /bin/sleep infinity\n").arg(pid_file).toUtf8());
    QFile::setPermissions(path_.bin() + "/xclip", QFile::ReadOwner | QFile::ExeOwner);
    path_.add_fake("xsel");
    test::LogCapture log;
    EXPECT_FALSE(platform::clipboard_fallback("x"));
    EXPECT_TRUE(log.text().contains(
        " - ERROR - Clipboard fallback failed: xclip: Zeitlimit von 2000 ms überschritten\n"))
        << log.text().toStdString();
    EXPECT_TRUE(path_.records("xsel").empty());
    // Killed and reaped.
    const pid_t pid = test::read_file(pid_file).trimmed().toInt();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid, 0), -1);
}

TEST_F(Fallbacks, ClipboardManagerWithoutQtGoesStraightToTheFallback)
{
    test::BusDouble klipper({"org.kde.klipper"});
    ASSERT_TRUE(klipper.ok());
    test::LogCapture log;
    EXPECT_TRUE(ClipboardManager::set_clipboard("ohne-qt", false));
    EXPECT_EQ(klipper.calls(), QStringList{"setClipboardContents s s=ohne-qt"});
    EXPECT_FALSE(log.text().contains("QApplication"));
}

TEST_F(Fallbacks, ClipboardManagerWithQtAlsoHandsTheTextToTheFallback)
{
    test::BusDouble klipper({"org.kde.klipper"});
    ASSERT_TRUE(klipper.ok());
    test::LogCapture log;
    EXPECT_TRUE(ClipboardManager::set_clipboard(LINK));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), LINK);
    EXPECT_TRUE(log.text().contains(" - INFO - Clipboard set via QApplication: " + LINK + "\n"));
    EXPECT_EQ(klipper.calls(), QStringList{"setClipboardContents s s=" + LINK});
}

// The window's way: Qt answers at once, the fallback runs in the background, and hand-overs keep their order
// even when an earlier one is slow, so the newest text is the one left on the clipboard.
TEST_F(Fallbacks, AsyncHandOversKeepTheirOrderWhileQtAnswersAtOnce)
{
    const QString seen = path_.bin() + "/seen";
    test::write_file(path_.bin() + "/xclip",
                     QStringLiteral("#!/bin/sh\ntext=$(/bin/cat)\n[ \"$text\" = eins ] && /bin/sleep 0.5\n"
                                    "printf '%s\\n' \"$text\" >> '%1'\n")
                         .arg(seen)
                         .toUtf8());
    QFile::setPermissions(path_.bin() + "/xclip", QFile::ReadOwner | QFile::ExeOwner);
    QObject context;
    QStringList answers;
    for (const QString text : {"eins", "zwei", "drei"}) {
        ClipboardManager::set_clipboard_async(
            text, true, &context, [&, text](bool copied) { answers << text + (copied ? "+" : "-"); });
        EXPECT_EQ(answers.size(), text == "eins" ? 1 : text == "zwei" ? 2 : 3) << "Qt's answer comes at once";
    }
    EXPECT_EQ(answers, QStringList({"eins+", "zwei+", "drei+"}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "drei");
    ASSERT_TRUE(test::wait_until([&] { return test::read_lines(seen).size() == 3; }, 10000));
    EXPECT_EQ(test::read_lines(seen), QStringList({"eins", "zwei", "drei"}));
}

// Without Qt the answer is the fallback's, delivered later while the caller goes on (here past a tool that
// hangs until its limit), and never to a context that is gone by then.
TEST_F(Fallbacks, AsyncWithoutQtAnswersFromTheFallbackAndSkipsAGoneContext)
{
    const QString pid_file = path_.bin() + "/xclip.pid";
    test::write_file(
        path_.bin() + "/xclip",
        QStringLiteral("#!/bin/sh\necho $$ > '%1'\nexec /bin/sleep infinity\n").arg(pid_file).toUtf8());
    QFile::setPermissions(path_.bin() + "/xclip", QFile::ReadOwner | QFile::ExeOwner);
    QStringList answers;
    auto gone = std::make_unique<QObject>();
    ClipboardManager::set_clipboard_async("weg", false, gone.get(), [&](bool) { answers << "weg"; });
    QObject context;
    ClipboardManager::set_clipboard_async("x", false, &context,
                                          [&](bool copied) { answers << (copied ? "x+" : "x-"); });
    gone.reset();
    EXPECT_TRUE(answers.isEmpty());
    // The first hand-over's tool hangs while this thread is free to look at it.
    ASSERT_TRUE(test::wait_until([&] {
        const pid_t pid = test::read_file(pid_file).trimmed().toInt();
        return pid > 0 && kill(pid, 0) == 0;
    }));
    EXPECT_TRUE(answers.isEmpty());
    ASSERT_TRUE(test::wait_until([&] { return !answers.isEmpty(); }, 15000));
    EXPECT_EQ(answers, QStringList{"x-"});
}

TEST(WindowsVariantOnLinux, QtClipboardAndTrayWithoutTrayArea)
{
    EXPECT_TRUE(platform::qt::clipboard_set("von-qt"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "von-qt");
    // The session has no tray area: no icon, no waiting. The icon's hold would run the event loop and with
    // it this queued call.
    bool events_ran = false;
    QTimer::singleShot(0, [&] { events_ran = true; });
    EXPECT_FALSE(platform::qt::tray_notify("Titel", "Text", 10000));
    EXPECT_FALSE(events_ran);
    QCoreApplication::processEvents();
    EXPECT_TRUE(events_ran);
}

class Notifications : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus_.ok());
        path_.set_env();
    }
    test::PrivateBus bus_;
    test::TestPath path_;
};

QString expected_notify(const QString& icon)
{
    return "Notify susssasa{sv}i s=Lumora Desktop|u=0|s=" + icon +
           "|s=Hochgeladen|s=https://vistrel.example/i/ä|as=[]|{s=desktop-entry:v<s=" + QString(APP_ID) +
           ">,s=urgency:v<y=1>}|i=10000";
}

QStringList notify_calls(const test::BusDouble& service)
{
    return service.calls().filter(QRegularExpression("^Notify "));
}

TEST_F(Notifications, GoToTheServiceWithTheExactCall)
{
    test::BusDouble service({"org.freedesktop.Notifications"});
    ASSERT_TRUE(service.ok());
    test::LogCapture log;
    EXPECT_TRUE(platform::notify_system("Hochgeladen", "https://vistrel.example/i/ä", 10000));
    EXPECT_EQ(notify_calls(service), QStringList{expected_notify("camera-photo")});
    EXPECT_TRUE(log.text().contains(" - INFO - Desktop notification sent: Hochgeladen\n"));

    // Inside a Flatpak the icon is the application id.
    test::ScopedEnv flatpak("FLATPAK_ID", QString(APP_ID));
    EXPECT_TRUE(platform::notify_system("Hochgeladen", "https://vistrel.example/i/ä", 10000));
    ASSERT_EQ(notify_calls(service).size(), 2);
    EXPECT_EQ(notify_calls(service)[1], expected_notify(APP_ID));
}

// A service's error text is shown as text: a server that reads the body as markup gets "&", "<" and ">"
// as entities, so no bold, no picture read from disk and no file link in its menu; a plain server gets the
// text unchanged. The notify-send fallback is escaped too.
TEST_F(Notifications, BodyIsEscapedForServersThatReadMarkup)
{
    const QString hostile =
        "<b>fett</b> <a href=\"file:///etc/passwd\">klick</a> <img src=\"/dev/zero\"> & mehr";
    const QString escaped = "&lt;b&gt;fett&lt;/b&gt; &lt;a href=\"file:///etc/passwd\"&gt;klick&lt;/a&gt; "
                            "&lt;img src=\"/dev/zero\"&gt; &amp; mehr";
    struct Case {
        const char* capabilities;
        int fail_first;
        QString body;
    };
    const std::vector<Case> cases = {
        {"body,body-markup,body-hyperlinks,body-images", 0, escaped},
        {"body", 0, hostile},
        // Capabilities unknown and the direct call refused: notify-send's body is escaped.
        {"body,body-markup", 2, escaped},
    };
    ASSERT_TRUE(path_.add_real("notify-send"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capabilities);
        test::ScopedEnv capabilities("DBUS_DOUBLE_CAPABILITIES", QString(c.capabilities));
        test::BusDouble service({"org.freedesktop.Notifications"}, c.fail_first);
        ASSERT_TRUE(service.ok());
        EXPECT_TRUE(platform::notify_system("Upload fehlgeschlagen", hostile.toStdString(), 10000));
        ASSERT_TRUE(test::wait_until([&] { return notify_calls(service).size() == (c.fail_first ? 2 : 1); }));
        const QString sent = notify_calls(service).constLast();
        EXPECT_TRUE(sent.contains("|s=Upload fehlgeschlagen|s=" + c.body + "|")) << sent.toStdString();
    }
}

TEST_F(Notifications, RefusedCallFallsBackToNotifySend)
{
    // The capabilities question and the notification are refused.
    test::BusDouble service({"org.freedesktop.Notifications"}, 2);
    ASSERT_TRUE(service.ok());
    ASSERT_TRUE(path_.add_real("notify-send"));
    EXPECT_TRUE(platform::notify_system("Titel", "Nachricht", 10000));
    QStringList notifies = service.calls().filter(QRegularExpression("^Notify "));
    ASSERT_EQ(notifies.size(), 2) << service.calls().join("\n").toStdString();
    // The second is notify-send's, with the program's name, icon, urgency and time-out.
    const QString& sent = notifies[1];
    for (const char* part :
         {"s=Lumora Desktop|u=0|s=camera-photo|s=Titel|s=Nachricht|as=[]|", "s=urgency:v<y=1>", "|i=10000"})
        EXPECT_TRUE(sent.contains(part)) << part << " in " << sent.toStdString();
}

TEST_F(Notifications, NotifySendCountsEvenWhenItFails)
{
    // No notification service on this bus: notify-send exits with an error.
    ASSERT_TRUE(path_.add_real("notify-send"));
    test::LogCapture log;
    EXPECT_TRUE(platform::notify_system("Titel", "Nachricht", 10000));
    EXPECT_TRUE(log.text().contains(" - INFO - Desktop notification sent: Titel\n"));
}

TEST_F(Notifications, WithoutServiceAndNotifySendItIsFalse)
{
    test::LogCapture log;
    EXPECT_FALSE(platform::notify_system("Titel", "Nachricht", 10000));
    EXPECT_TRUE(log.text().contains(" - WARNING - notify-send not available\n"));
}

TEST(SessionNotifications, ReachTheRealDaemon)
{
    if (qEnvironmentVariableIsEmpty("LUMORA_TEST_SESSION"))
        GTEST_SKIP() << "needs the headless session (scripts/test)";
    EXPECT_TRUE(platform::notify_system("Lumora-Test", "an dunst", 1000));
}

} // namespace
