// What the window's pipeline tests share: a known picture on the screen, the tray host and the notification
// recorder on the private bus, XTEST input that does not block the event loop, and a fixture with a private
// stand-in and temporary folder.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <future>
#include <gtest/gtest.h>

#include "app/gui_start.h"
#include "app/login_page.h"
#include "app/theme.h"
#include "capture/screen_overlay.h"
#include "core/config.h"
#include "editor/editor_window.h"
#include "service/http.h"
#include "service/prefsync.h"
#include "service/uploader.h"
#include "support/desktop.h"
#include "support/process.h"
#include "support/standin.h"
#include "support/test_env.h"
#include "tray_host.h"
#include "window_support.h"

namespace lumora::pipeline_test {

const QRgb PEN = qRgb(0xff, 0x3b, 0x30);

// Every pixel tells where it is: red = x mod 256, green = y mod 256.
inline QRgb pattern_at(int x, int y)
{
    return qRgb(x % 256, y % 256, 128);
}

// The pattern over the whole screen, below everything the test opens later.
inline QImage pipeline_pattern()
{
    QImage image(QGuiApplication::primaryScreen()->geometry().size(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, pattern_at(x, y));
    return image;
}

// The recorder of Notify calls on the session bus (window_support.h).
using test::NotificationMonitor;

// The tray icon as the panel sees it.
using TrayHost = test::SniTrayHost;

// Runs step whenever the event loop turns, nested loops included, until it returns true.
class Driver : public QObject {
public:
    explicit Driver(std::function<bool()> step) : step_(std::move(step))
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (step_())
                timer_.stop();
        });
        timer_.start(50);
    }
    bool done() const { return !timer_.isActive(); }

private:
    std::function<bool()> step_;
    QTimer timer_;
};

// XTEST input through xdotool, the commands one after another without blocking the event loop.
class Input : public QObject {
public:
    void run(const QList<QStringList>& commands)
    {
        pending_ = commands;
        next();
    }
    bool finished() const { return pending_.isEmpty() && process_.state() == QProcess::NotRunning; }

private:
    void next()
    {
        if (pending_.isEmpty())
            return;
        const QStringList args = pending_.takeFirst();
        process_.start("xdotool", args);
        connect(
            &process_, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, [this] { next(); },
            Qt::UniqueConnection);
    }
    QList<QStringList> pending_;
    QProcess process_;
};

using test::drag;

inline QString clipboard()
{
    return QString::fromUtf8(
        test::run_program("xsel", {"--clipboard", "--output"}, QProcessEnvironment::systemEnvironment(), 5000)
            .out);
}

// Puts text on the clipboard as another program does (xsel owns it, not this process).
inline void set_clipboard(const QString& text)
{
    QProcess xsel;
    xsel.setStandardOutputFile(QProcess::nullDevice());
    xsel.setStandardErrorFile(QProcess::nullDevice());
    xsel.start("xsel", {"--clipboard", "--input"});
    xsel.write(text.toUtf8());
    xsel.closeWriteChannel();
    xsel.waitForFinished(5000);
}

inline capture::ScreenOverlay* visible_overlay()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* overlay = qobject_cast<capture::ScreenOverlay*>(widget); overlay && overlay->isVisible())
            return overlay;
    return nullptr;
}

inline ImageEditor* open_editor()
{
    return qobject_cast<ImageEditor*>(QApplication::activeModalWidget());
}

// Accepts the editor as soon as it shows, while it lives.
inline std::unique_ptr<Driver> accept_editor()
{
    return std::make_unique<Driver>([] {
        ImageEditor* editor = open_editor();
        if (!editor || !editor->isVisible())
            return false;
        editor->accept();
        return true;
    });
}

class Pipeline : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        install_qt_translation(*qApp);
        theme::apply(*qApp);
    }

    void SetUp() override
    {
        env_.set("TMPDIR", tmp_.path());
        ASSERT_TRUE(standin_.running());
        Config config;
        config.set("direct_link", true);
        config.set("notifications", true);
        config.set("delay", 0);
        pattern_.showFullScreen();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pattern_));
    }

    void sign_in() { test::sign_in_directly(standin_.url(), standin_.issue_token("Jürgen"), "Jürgen"); }

    void choose_mode(LumoraWindow& window, const QString& label)
    {
        for (QAbstractButton* button : window.findChildren<QAbstractButton*>())
            if (button->text() == label && button->isCheckable())
                button->click();
        ASSERT_EQ(window.current_mode(), label);
    }

    QLabel* status(LumoraWindow& window) { return window.findChild<QLabel*>("status"); }

    // Waits until the status line holds one of the final texts of a request.
    bool wait_for_status(LumoraWindow& window, const QString& text)
    {
        return test::wait_until([&] { return status(window)->text() == text; }, 60000);
    }

    QStringList temporary_files() const
    {
        return QDir(tmp_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
    }

    test::FreshHome home_;
    QTemporaryDir tmp_;
    test::ScopedEnv env_;
    test::Standin standin_;
    test::PatternScreen pattern_{pipeline_pattern()};
};

} // namespace lumora::pipeline_test
