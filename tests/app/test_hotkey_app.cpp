// The global hotkey in the running tray application, as a user meets it: lumora-desktop runs as its own
// process on the session's X server (window manager, tray host, notification service, keyring, the stand-in),
// with Print as its hotkey. Print pressed on the desktop through XTEST opens the overlay; a selection made
// with real mouse input and confirmed with the keyboard ends as a link on the clipboard, in a tray message
// and on the service, holding exactly the selected pixels of the screen.
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/shell/hotkey_controller.h"
#include "core/config.h"
#include "core/constants.h"
#include "hotkeys/kglobalaccel.h"
#include "hotkeys/portal_double.h"
#include "service/http.h"
#include "support/desktop.h"
#include "support/pattern.h"
#include "support/process.h"
#include "support/standin.h"
#include "support/test_env.h"
#include "window_support.h"

using namespace lumora;
using test::drag;
using test::PatternScreen;
using test::xdotool;

namespace {

QString clipboard()
{
    return QString::fromUtf8(
        test::run_program("xsel", {"--clipboard", "--output"}, QProcessEnvironment::systemEnvironment(), 5000)
            .out);
}

// The program as a user starts it from the desktop, with a home, runtime and temporary folder of its own.
class RunningApp {
public:
    // extra: variables that differ from this process's environment.
    explicit RunningApp(const test::FreshHome& home, const QMap<QString, QString>& extra = {})
        : log_path_(home.config() + "/lumora/lumora.log")
    {
        QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            env.insert(it.key(), it.value());
        env.insert("XDG_RUNTIME_DIR", runtime_.path());
        env.insert("TMPDIR", tmp_.path());
        env.insert("LUMORA_HOTKEY_TRACE", "1");
        env.remove("QT_QPA_PLATFORM");
        process_.setProcessEnvironment(env);
        process_.start(test::lumora_binary(), QStringList());
    }
    ~RunningApp() { test::stop_process(process_); }

    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() == QProcess::Running; }
    QString log() const { return QString::fromUtf8(test::read_file(log_path_)); }
    QStringList temporary_files() const
    {
        return QDir(tmp_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
    }

    // Waits for a trace line ("listening print_screen", "capture") beyond those already counted.
    bool wait_for_trace(const QString& event, int timeout_ms = 30000)
    {
        return test::wait_until(
            [&] {
                errors_ += QString::fromUtf8(process_.readAllStandardError());
                const int seen = errors_.count("hotkey-trace " + event + " ");
                if (seen <= counted_.value(event))
                    return false;
                counted_[event] = seen;
                return true;
            },
            timeout_ms);
    }

    // The program's visible window that covers the whole screen: its overlay. Empty when there is none.
    QString overlay_window() { return overlay_windows().value(0); }
    QStringList overlay_windows()
    {
        const QSize screen = QGuiApplication::primaryScreen()->size();
        const QString ids =
            test::run_program("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid())})
                .out_text();
        QStringList found;
        for (const QString& id : ids.split('\n', Qt::SkipEmptyParts)) {
            const QString shape =
                test::run_program("xdotool", {"getwindowgeometry", "--shell", id}).out_text();
            if (shape.contains(QStringLiteral("WIDTH=%1\n").arg(screen.width())) &&
                shape.contains(QStringLiteral("HEIGHT=%1\n").arg(screen.height())))
                found << id;
        }
        return found;
    }

private:
    QTemporaryDir runtime_;
    QTemporaryDir tmp_;
    QString log_path_;
    QProcess process_;
    QString errors_;
    QMap<QString, int> counted_;
};

class HotkeyApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the headless session (scripts/test)";
        ASSERT_TRUE(standin_.running());
        Config config;
        config.set("hotkey_0", "print_screen");
        config.set("mode", SCREENSHOT_MODES_UI().first());
        config.set("direct_link", true);
        config.set("notifications", true);
        config.set("delay", 0);
        test::sign_in_directly(standin_.url(), standin_.issue_token("Jürgen"), "Jürgen");
        pattern_.showFullScreen();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pattern_));
        // A panel's StatusNotifierItem host, so the program has a tray for its messages.
        ASSERT_TRUE(tray_.start(SNI_WATCHER, {}));
        ASSERT_EQ(test::first_line(tray_.process()), "ready");
    }

    // After a hotkey's capture request: drags a selection on the program's overlay with real input, confirms
    // it and checks what the user gets.
    void select_and_expect_the_link(RunningApp& app, test::NotificationMonitor& notifications)
    {
        ASSERT_TRUE(test::wait_until([&] { return !app.overlay_window().isEmpty(); }, 30000))
            << app.log().toStdString();
        const QPoint from(100, 120), to(400, 320);
        ASSERT_TRUE(xdotool(drag(from, to)));
        ASSERT_TRUE(xdotool({"key", "ctrl+Return"}));

        QString link;
        ASSERT_TRUE(test::wait_until(
            [&] {
                const QString log = app.log();
                const int at = log.indexOf(" - INFO - Upload erfolgreich: ");
                if (at < 0)
                    return false;
                link = log.mid(at).section(": ", 1).section('\n', 0, 0);
                return true;
            },
            60000))
            << app.log().toStdString();
        EXPECT_TRUE(link.startsWith(standin_.url() + "/i/")) << link.toStdString();
        EXPECT_EQ(standin_.count("/api/upload"), 1);

        const QImage image = QImage::fromData(http::get(link).body, "PNG");
        ASSERT_EQ(image.size(), QSize(to.x() - from.x(), to.y() - from.y()));
        QString first;
        EXPECT_EQ(test::pattern_mismatches(image, 0, from, &first), 0) << first.toStdString();

        EXPECT_TRUE(test::wait_until([&] { return clipboard() == link; }, 10000))
            << clipboard().toStdString();
        EXPECT_TRUE(test::wait_until(
            [&] {
                for (const auto& shown : notifications.shown())
                    if (shown == std::make_pair(QString("Link kopiert"), link))
                        return true;
                return false;
            },
            10000));
        EXPECT_TRUE(test::wait_until([&] { return app.temporary_files().isEmpty(); }))
            << app.temporary_files().join(' ').toStdString();
        EXPECT_TRUE(app.running());
    }

    test::FreshHome home_;
    test::Standin standin_;
    PatternScreen pattern_;
    test::Child tray_;
};

} // namespace

TEST_F(HotkeyApp, PrintOnTheDesktopCapturesASelectionThatArrivesAsALink)
{
    test::NotificationMonitor notifications;
    RunningApp app(home_);
    ASSERT_TRUE(app.wait_for_trace("listening print_screen")) << "the hotkey never started listening; log:\n"
                                                              << app.log().toStdString();

    {
        SCOPED_TRACE("a selection cancelled with Esc");
        ASSERT_TRUE(xdotool({"key", "Print"}));
        ASSERT_TRUE(app.wait_for_trace("capture"));
        ASSERT_TRUE(test::wait_until([&] { return !app.overlay_window().isEmpty(); }, 30000))
            << app.log().toStdString();
        ASSERT_TRUE(xdotool({"key", "Escape"}));
        ASSERT_TRUE(
            test::wait_until([&] { return app.log().contains(" - INFO - Aufnahme abgebrochen\n"); }, 30000))
            << app.log().toStdString();
        EXPECT_TRUE(test::wait_until([&] { return app.overlay_window().isEmpty(); }));
        EXPECT_EQ(standin_.count("/api/upload"), 0);
    }

    // The hook still listens after a capture: the next press starts the next one.
    ASSERT_TRUE(xdotool({"key", "Print"}));
    ASSERT_TRUE(app.wait_for_trace("capture"));
    select_and_expect_the_link(app, notifications);
}

// Print pressed again while the overlay is up asks for a capture, and the program ignores it: one overlay
// stays, and the selection made on it ends as one upload.
TEST_F(HotkeyApp, ASecondPressWhileTheOverlayIsUpOpensNoSecondOverlay)
{
    test::NotificationMonitor notifications;
    RunningApp app(home_);
    ASSERT_TRUE(app.wait_for_trace("listening print_screen")) << app.log().toStdString();
    ASSERT_TRUE(xdotool({"key", "Print"}));
    ASSERT_TRUE(app.wait_for_trace("capture"));
    ASSERT_TRUE(test::wait_until([&] { return !app.overlay_window().isEmpty(); }, 30000))
        << app.log().toStdString();

    ASSERT_TRUE(xdotool({"key", "Print"}));
    ASSERT_TRUE(app.wait_for_trace("capture"));
    ASSERT_TRUE(test::wait_until(
        [&] { return app.log().contains(" - INFO - Aufnahme läuft schon (Auswahl), Anfrage übergangen\n"); },
        10000))
        << app.log().toStdString();
    EXPECT_EQ(app.overlay_windows().size(), 1);
    select_and_expect_the_link(app, notifications);
    EXPECT_EQ(app.log().count(QStringLiteral("Bildschirm eingefroren")), 1) << app.log().toStdString();
}

// On KDE the desktop owns the keys: the running program binds its shortcut through the portal, KDE's real
// kglobalaccel5 holds exactly Print for it, and a real press, grabbed there, reaches the program and starts
// the same capture. The screen is read as there, by spectacle; its stand-in here reads the X server's root
// window.
TEST_F(HotkeyApp, OnKdePrintHeldByKglobalaccelCapturesThroughThePortal)
{
    ASSERT_TRUE(kglobalaccel::available()) << "the session runs no kglobalaccel5";
    test::ShortcutsPortalDouble portal({"--kglobalaccel"});
    ASSERT_TRUE(portal.ok());
    QTemporaryDir bin;
    const QString spectacle = bin.filePath("spectacle");
    ASSERT_TRUE(test::write_file(spectacle, "#!/bin/sh\n# spectacle -b -n -f -o FILE\nfor last; do :; done\n"
                                            "exec import -window root \"png:$last\"\n"));
    QFile::setPermissions(spectacle, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    test::NotificationMonitor notifications;
    RunningApp app(home_, {{"XDG_SESSION_TYPE", "wayland"},
                           {"XDG_CURRENT_DESKTOP", "KDE"},
                           {"PATH", bin.path() + ":" + qEnvironmentVariable("PATH")}});
    ASSERT_TRUE(
        test::wait_until([&] { return app.log().contains(" - INFO - Tastenkuerzel im System: "); }, 30000))
        << app.log().toStdString();
    EXPECT_EQ(portal.calls_of("BindShortcuts").size(), 1u);
    EXPECT_EQ(kglobalaccel::read_key("capture-0", HotkeyController::description(0)),
              QStringLiteral("print_screen"));

    ASSERT_TRUE(xdotool({"key", "Print"}));
    ASSERT_TRUE(app.wait_for_trace("capture")) << app.log().toStdString();
    select_and_expect_the_link(app, notifications);
    EXPECT_TRUE(app.log().contains(" - INFO - Bildschirm lesen: spectacle -b -n -f -o "))
        << app.log().toStdString();
    // Leave the session's kglobalaccel5 without a grab of Print.
    EXPECT_TRUE(kglobalaccel::set_key("capture-0", HotkeyController::description(0), ""));
}
