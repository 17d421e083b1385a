// The tray application's messages sent straight to the notification service: plain text on servers that
// read markup, the ids kept so the program can take its messages off the screen before it reads the screen,
// and Qt's own road where no service answers.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "platform/dbus/desktop_notifier.h"
#include "support/desktop.h"

using namespace lumora;
using platform::DesktopNotifier;

namespace {

QStringList calls_of(const test::BusDouble& service, const QString& member)
{
    return service.calls().filter(QRegularExpression("^" + member + " "));
}

} // namespace

TEST(DesktopNotifier, BodyIsPlainTextAndTheCloseComesBeforeTheScreenIsRead)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    const QString hostile = "<b>fett</b> <img src=\"/dev/zero\"> & https://i.example/a?x=1&y=2";
    const QString escaped = "&lt;b&gt;fett&lt;/b&gt; &lt;img src=\"/dev/zero\"&gt; &amp; "
                            "https://i.example/a?x=1&amp;y=2";
    struct Case {
        const char* capabilities;
        QString body;
    };
    for (const Case& c : {Case{"body,body-markup,body-images,actions", escaped}, Case{"body", hostile}}) {
        SCOPED_TRACE(c.capabilities);
        test::ScopedEnv capabilities("DBUS_DOUBLE_CAPABILITIES", QString(c.capabilities));
        test::BusDouble service({"org.freedesktop.Notifications"});
        ASSERT_TRUE(service.ok());
        DesktopNotifier notifier;
        QSignalSpy refused(&notifier, &DesktopNotifier::not_delivered);
        notifier.notify("Link kopiert", hostile, "dialog-information", 10000);
        ASSERT_TRUE(test::wait_until([&] { return notifier.open_count() == 1; }));
        const QStringList notifies = calls_of(service, "Notify");
        ASSERT_EQ(notifies.size(), 1);
        EXPECT_TRUE(notifies[0].contains("|s=dialog-information|s=Link kopiert|s=" + c.body + "|"))
            << notifies[0].toStdString();
        EXPECT_TRUE(refused.isEmpty());

        // Before a capture: the message the server gave id 1 is closed, and the capture waits for it.
        bool done = false;
        notifier.withdraw([&] { done = true; });
        EXPECT_FALSE(done);
        ASSERT_TRUE(test::wait_until([&] { return done; }, 3000));
        EXPECT_EQ(calls_of(service, "CloseNotification"), QStringList{"CloseNotification u u=1"});
        EXPECT_EQ(notifier.open_count(), 0);

        // Nothing open: no wait and no call.
        bool again = false;
        notifier.withdraw([&] { again = true; });
        EXPECT_TRUE(again);
        EXPECT_EQ(calls_of(service, "CloseNotification").size(), 1);
    }
}

// A message still on its way when the screen is to be cleared is closed as soon as its id comes.
TEST(DesktopNotifier, AMessageOnItsWayIsClosedWhenItsIdComes)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    test::BusDouble service({"org.freedesktop.Notifications"});
    ASSERT_TRUE(service.ok());
    DesktopNotifier notifier;
    notifier.notify("Link kopiert", "https://i.example/a.png", "dialog-information", 10000);
    bool done = false;
    notifier.withdraw([&] { done = true; });
    ASSERT_TRUE(test::wait_until([&] { return done; }, 3000));
    EXPECT_EQ(calls_of(service, "Notify").size(), 1);
    EXPECT_EQ(calls_of(service, "CloseNotification"), QStringList{"CloseNotification u u=1"});
}

// Without a notification service the message goes back to the caller (Qt's tray shows it); a service that
// starts later gets the next one. A click on our message ("default") is told.
TEST(DesktopNotifier, WithoutAServiceTheMessageGoesBackAndALaterServiceIsUsed)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    DesktopNotifier notifier;
    QSignalSpy refused(&notifier, &DesktopNotifier::not_delivered);
    notifier.notify("Upload fehlgeschlagen", "kaputt", "dialog-warning", 10000);
    ASSERT_TRUE(test::wait_until([&] { return refused.size() == 1; }));
    EXPECT_EQ(refused[0], (QVariantList{"Upload fehlgeschlagen", "kaputt", "dialog-warning"}));

    test::BusDouble service({"org.freedesktop.Notifications"});
    ASSERT_TRUE(service.ok());
    QSignalSpy clicked(&notifier, &DesktopNotifier::clicked);
    notifier.notify("Link kopiert", "https://i.example/b.png", "dialog-information", 10000);
    ASSERT_TRUE(test::wait_until([&] { return notifier.open_count() == 1; }));
    EXPECT_EQ(refused.size(), 1);

    QDBusConnection other = QDBusConnection::connectToBus(bus.address(), "clicker");
    auto action = [&](uint id) {
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                         "org.freedesktop.Notifications", "ActionInvoked");
        signal << id << QString("default");
        other.send(signal);
    };
    action(7); // another program's message
    action(1);
    ASSERT_TRUE(test::wait_until([&] { return clicked.size() == 1; }));
    QDBusConnection::disconnectFromBus("clicker");
}
