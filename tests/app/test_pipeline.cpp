// The window's main job end to end on a real X server: a screenshot from the tray menu (driven over D-Bus as
// a panel does) and from the main button, the overlay with real XTEST input, the editor window, the upload to
// the stand-in, and what the user then finds: the PNG's pixels on the service, the clipboard, the last-link
// field, the status line and the tray message the notification service received. Failures show their texts.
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
#include "window_support.h"

using namespace lumora;

namespace {

const QRgb PEN = qRgb(0xff, 0x3b, 0x30);

// Every pixel tells where it is: red = x mod 256, green = y mod 256.
QRgb pattern_at(int x, int y)
{
    return qRgb(x % 256, y % 256, 128);
}

// A window over the whole screen showing the pattern, below everything the test opens later.
class PatternScreen : public QWidget {
public:
    PatternScreen()
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
        image_ = QImage(size(), QImage::Format_RGB32);
        for (int y = 0; y < image_.height(); ++y)
            for (int x = 0; x < image_.width(); ++x)
                image_.setPixel(x, y, pattern_at(x, y));
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, image_); }

private:
    QImage image_;
};

// Calls on another thread, so this process's own D-Bus objects can answer while the test waits.
QDBusMessage call(const QDBusMessage& message)
{
    auto reply = std::async(std::launch::async, [message] {
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
    });
    test::wait_until([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                     10000);
    return reply.get();
}

void collect(const QDBusArgument& argument, QMap<QString, int>& ids)
{
    int id = 0;
    QVariantMap properties;
    QVariantList children;
    argument.beginStructure();
    argument >> id >> properties >> children;
    argument.endStructure();
    const QString label = properties.value("label").toString().remove('&').remove('_');
    if (!label.isEmpty())
        ids.insert(label, id);
    for (QVariant child : children) {
        if (child.canConvert<QDBusVariant>())
            child = child.value<QDBusVariant>().variant();
        collect(child.value<QDBusArgument>(), ids);
    }
}

// The tray icon as the panel sees it: a StatusNotifierItem host on the bus and the icon's menu.
class TrayHost {
public:
    bool start()
    {
        if (!watcher_.start(SNI_WATCHER, {}) || test::first_line(watcher_.process()) != "ready")
            return false;
        return true;
    }
    bool find_menu()
    {
        QString item;
        if (!test::wait_until(
                [&] {
                    if (watcher_.process().canReadLine())
                        item = QString::fromUtf8(watcher_.process().readLine()).trimmed();
                    return item.startsWith("item ");
                },
                10000))
            return false;
        item = item.mid(5);
        service_ = item.left(item.indexOf('/'));
        const QString path = item.mid(item.indexOf('/'));
        QDBusMessage get =
            QDBusMessage::createMethodCall(service_, path, "org.freedesktop.DBus.Properties", "Get");
        get << QString("org.kde.StatusNotifierItem") << QString("Menu");
        const QDBusMessage reply = call(get);
        if (reply.arguments().isEmpty())
            return false;
        menu_ = reply.arguments().first().value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
        return test::wait_until([&] { return (ids_ = menu_ids()).contains("Screenshot aufnehmen"); });
    }
    // Clicks an entry asynchronously: the program may run a nested loop before it answers.
    void click(const QString& label)
    {
        QDBusMessage event =
            QDBusMessage::createMethodCall(service_, menu_, "com.canonical.dbusmenu", "Event");
        event << ids_.value(label) << QString("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        QDBusConnection::sessionBus().asyncCall(event);
    }

private:
    QMap<QString, int> menu_ids()
    {
        QDBusMessage request =
            QDBusMessage::createMethodCall(service_, menu_, "com.canonical.dbusmenu", "GetLayout");
        request << 0 << -1 << QStringList();
        const QDBusMessage reply = call(request);
        QMap<QString, int> ids;
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2)
            collect(reply.arguments().at(1).value<QDBusArgument>(), ids);
        return ids;
    }

    test::Child watcher_;
    QString service_;
    QString menu_;
    QMap<QString, int> ids_;
};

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

QStringList drag(QPoint from, QPoint to)
{
    const QPoint mid = (from + to) / 2;
    auto xy = [](QPoint p) { return QStringList{QString::number(p.x()), QString::number(p.y())}; };
    return QStringList{"mousemove"} + xy(from) + QStringList{"mousedown", "1", "mousemove"} + xy(mid) +
           QStringList{"mousemove"} + xy(to) + QStringList{"mouseup", "1"};
}

QString clipboard()
{
    return QString::fromUtf8(
        test::run_program("xsel", {"--clipboard", "--output"}, QProcessEnvironment::systemEnvironment(), 5000)
            .out);
}

capture::ScreenOverlay* visible_overlay()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* overlay = qobject_cast<capture::ScreenOverlay*>(widget); overlay && overlay->isVisible())
            return overlay;
    return nullptr;
}

ImageEditor* open_editor()
{
    return qobject_cast<ImageEditor*>(QApplication::activeModalWidget());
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
    PatternScreen pattern_;
};

} // namespace

// From the tray menu: a selection on the overlay with one pen stroke, confirmed with Ctrl+Return.
TEST_F(Pipeline, AreaFromTheTrayMenuWithAMarkReachesTheServiceAndTheUser)
{
    TrayHost host;
    ASSERT_TRUE(host.start());
    test::NotificationMonitor notifications;
    sign_in();
    LumoraWindow window;
    choose_mode(window, "Bereich auswählen");
    ASSERT_TRUE(host.find_menu());

    Input input;
    Driver driver([&] {
        capture::ScreenOverlay* overlay = visible_overlay();
        if (!overlay || !overlay->windowHandle() || !overlay->windowHandle()->isExposed())
            return false;
        input.run({drag({100, 120}, {400, 320}), drag({150, 200}, {350, 200}), {"key", "ctrl+Return"}});
        return true;
    });
    host.click("Screenshot aufnehmen");
    ASSERT_TRUE(wait_for_status(window, "Hochgeladen, Link kopiert."));
    EXPECT_EQ(status(window)->property("state").toString(), "ok");

    const QString link = window.last_url();
    EXPECT_TRUE(link.startsWith(standin_.url() + "/i/")) << link.toStdString();
    EXPECT_EQ(clipboard(), link);
    EXPECT_EQ(window.findChild<QLabel*>("lastUrl")->text(), link);
    EXPECT_TRUE(test::find_button(&window, "Link kopieren")->isEnabled());
    EXPECT_EQ(Config().get("last_url").toString(), link);

    const QImage image = QImage::fromData(http::get(link).body, "PNG");
    ASSERT_EQ(image.size(), QSize(300, 200));
    EXPECT_EQ(image.pixel(20, 20), pattern_at(120, 140));
    EXPECT_EQ(image.pixel(250, 150), pattern_at(350, 270));
    EXPECT_EQ(image.pixel(150, 80), PEN);
    ASSERT_TRUE(test::wait_until([&] { return !notifications.shown().empty(); }, 10000));
    EXPECT_EQ(notifications.shown().front(), std::make_pair(QString("Link kopiert"), link));
    EXPECT_TRUE(test::wait_until([&] { return temporary_files().isEmpty(); }))
        << temporary_files().join(' ').toStdString();
}

// From the main button: the whole screen, through the editor window.
TEST_F(Pipeline, FullScreenFromTheMainButtonGoesThroughTheEditor)
{
    sign_in();
    LumoraWindow window;
    window.show_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    choose_mode(window, "Vollbild");

    bool edited = false;
    Driver driver([&] {
        ImageEditor* editor = open_editor();
        if (!editor || !editor->isVisible())
            return false;
        edited = true;
        editor->accept();
        return true;
    });
    ASSERT_TRUE(test::xdotool_click(test::find_button(&window, "Screenshot aufnehmen")));
    ASSERT_TRUE(wait_for_status(window, "Hochgeladen, Link kopiert."));
    EXPECT_TRUE(edited);
    EXPECT_TRUE(window.isVisible());
    const QImage image = QImage::fromData(http::get(window.last_url()).body, "PNG");
    const QSize screen = QGuiApplication::primaryScreen()->size();
    ASSERT_EQ(image.size(), screen);
    for (QPoint p : {QPoint(5, 5), QPoint(700, 900), QPoint(screen.width() - 3, screen.height() - 3)})
        EXPECT_EQ(image.pixel(p), pattern_at(p.x(), p.y())) << p.x() << "," << p.y();
    EXPECT_EQ(clipboard(), window.last_url());
    EXPECT_TRUE(test::wait_until([&] { return temporary_files().isEmpty(); }));
}

// A cancelled selection and a discarded editor end early; a refused upload and a service that is gone show
// their texts; a revoked sign-in returns the window to the sign-in page.
TEST_F(Pipeline, EarlyEndsAndFailuresShowTheirTexts)
{
    sign_in();
    LumoraWindow window;
    window.show_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    {
        SCOPED_TRACE("overlay cancelled");
        choose_mode(window, "Bereich auswählen");
        Driver driver([&] {
            capture::ScreenOverlay* overlay = visible_overlay();
            if (!overlay || !overlay->windowHandle() || !overlay->windowHandle()->isExposed())
                return false;
            QTest::keyClick(overlay, Qt::Key_Escape);
            return true;
        });
        window.take_screenshot();
        ASSERT_TRUE(wait_for_status(window, "Aufnahme abgebrochen."));
        EXPECT_EQ(status(window)->property("state").toString(), "");
    }
    choose_mode(window, "Vollbild");
    auto through_editor = [&](bool accept) {
        return std::make_unique<Driver>([accept] {
            ImageEditor* editor = open_editor();
            if (!editor || !editor->isVisible())
                return false;
            if (accept)
                editor->accept();
            else
                editor->reject();
            return true;
        });
    };
    {
        SCOPED_TRACE("editor cancelled");
        auto driver = through_editor(false);
        window.take_screenshot();
        ASSERT_TRUE(wait_for_status(window, "Aufnahme verworfen."));
    }
    const QString before = window.last_url();
    {
        SCOPED_TRACE("upload refused");
        standin_.set_option("fail", "/api/upload=500");
        auto driver = through_editor(true);
        window.take_screenshot();
        ASSERT_TRUE(test::wait_until([&] { return status(window)->property("state") == "error"; }, 60000));
        EXPECT_TRUE(status(window)->text().startsWith("Upload fehlgeschlagen (HTTP 500): "))
            << status(window)->text().toStdString();
        EXPECT_EQ(window.last_url(), before);
        standin_.set_option("fail", "clear");
    }
    {
        SCOPED_TRACE("revoked sign-in");
        standin_.set_option("fail", "/api/upload=401");
        auto driver = through_editor(true);
        window.take_screenshot();
        ASSERT_TRUE(
            test::wait_until([&] { return test::current_page(window) == LumoraWindow::PAGE_LOGIN; }, 60000));
        EXPECT_FALSE(window.account().has_value());
        EXPECT_TRUE(window.isVisible());
        bool message_shown = false;
        for (QLabel* label : window.login_page()->findChildren<QLabel*>())
            message_shown |= label->isVisible() && label->text().contains(QString::fromUtf8(REVOKED));
        EXPECT_TRUE(message_shown);
        standin_.set_option("fail", "clear");
    }
    EXPECT_TRUE(test::wait_until([&] { return temporary_files().isEmpty(); }));
}

TEST_F(Pipeline, ServiceDownShowsTheUploadFailure)
{
    auto standin = std::make_unique<test::Standin>();
    const QString server = standin->url();
    test::sign_in_directly(server, standin->issue_token("Jürgen"), "Jürgen");
    standin.reset();
    LumoraWindow window;
    window.show_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    choose_mode(window, "Vollbild");
    Driver driver([] {
        ImageEditor* editor = open_editor();
        if (!editor || !editor->isVisible())
            return false;
        editor->accept();
        return true;
    });
    window.take_screenshot();
    ASSERT_TRUE(test::wait_until([&] { return status(window)->property("state") == "error"; }, 60000));
    EXPECT_TRUE(status(window)->text().startsWith("Upload fehlgeschlagen: "))
        << status(window)->text().toStdString();
    EXPECT_TRUE(window.last_url().isEmpty());
    EXPECT_TRUE(test::wait_until([&] { return temporary_files().isEmpty(); }));
}

// Two instances of the same account with separate homes: a tool chosen in one editor reaches the other
// through the account, by the upload that follows a capture and the fetch of a newly built window.
TEST_F(Pipeline, PreferenceSyncCarriesAnEditorValueToAnotherInstance)
{
    sign_in();
    LumoraWindow first;
    choose_mode(first, "Vollbild");
    Driver driver([] {
        ImageEditor* editor = open_editor();
        if (!editor || !editor->isVisible())
            return false;
        editor->panel->select_tool("text");
        editor->accept();
        return true;
    });
    first.take_screenshot();
    ASSERT_TRUE(wait_for_status(first, "Hochgeladen, Link kopiert."));
    EXPECT_EQ(first.config().get("editor/tool").toString(), "text");
    // The upload of the new value has been answered once the fingerprint of what was sent is stored.
    ASSERT_TRUE(test::wait_until(
        [&] {
            return !first.config().get("sync/last_hash").toString().isEmpty() &&
                   !prefsync::changed_since_sync(first.config());
        },
        30000));

    test::FreshHome other_home;
    test::sign_in_directly(standin_.url(), standin_.issue_token("Jürgen", "zweites"), "Jürgen");
    LumoraWindow second;
    EXPECT_EQ(second.config().get("editor/tool", "pen").toString(), "pen");
    EXPECT_TRUE(
        test::wait_until([&] { return second.config().get("editor/tool").toString() == "text"; }, 30000));
}
