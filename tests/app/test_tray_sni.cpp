// The tray icon as a StatusNotifierItem: with a host on the bus the icon registers itself over D-Bus, and
// the host activates it and triggers its menu's entries (com.canonical.dbusmenu) as a panel would.
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QTest>
#include <QTimer>
#include <future>
#include <gtest/gtest.h>

#include "app/shell/shell.h"
#include "support/desktop.h"
#include "tray_host.h"
#include "window_support.h"

using namespace lumora;
using lumora::test::call_as_host;
using lumora::test::menu_ids;

namespace {

// Reads one StatusNotifierItem property through Properties.Get, sent by call_as_host. An empty
// argument list, such as on an error reply, gives an invalid QVariant; otherwise the QDBusVariant
// is unwrapped.
QVariant property(const QString& service, const QString& path, const QString& name)
{
    QDBusMessage get =
        QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
    get << QString("org.kde.StatusNotifierItem") << name;
    const QDBusMessage reply = call_as_host(get);
    return reply.arguments().isEmpty() ? QVariant()
                                       : reply.arguments().first().value<QDBusVariant>().variant();
}

// Sends a dbusmenu "clicked" event for the entry id, with an empty variant and timestamp 0, as a
// panel does on a click.
void click(const QString& service, const QString& menu_path, int id)
{
    QDBusMessage event =
        QDBusMessage::createMethodCall(service, menu_path, "com.canonical.dbusmenu", "Event");
    event << id << QString("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    call_as_host(event);
}

} // namespace

TEST(StatusNotifierTray, HostSeesTheIconAndDrivesItsMenu)
{
    QApplication::setApplicationName("Lumora Desktop");
    test::FreshHome home;
    test::Child watcher;
    ASSERT_TRUE(watcher.start(SNI_WATCHER, {}));
    // The watcher must report "ready" before the Shell exists, so that the icon's registration
    // reaches it.
    ASSERT_EQ(test::first_line(watcher.process()), "ready");

    Shell shell;
    LumoraWindow& window = shell.window();
    QString item;
    // Reads the watcher's output for up to 10 s; any line that does not start with "item " is
    // overwritten by the next one.
    ASSERT_TRUE(test::wait_until(
        [&] {
            if (watcher.process().canReadLine())
                item = QString::fromUtf8(watcher.process().readLine()).trimmed();
            return item.startsWith("item ");
        },
        10000));
    // Drops the "item " prefix, five characters long. The service runs up to the first '/' and the
    // path starts there, so ":1.42/StatusNotifierItem" gives ":1.42" and "/StatusNotifierItem".
    item = item.mid(5);
    const QString service = item.left(item.indexOf('/'));
    const QString path = item.mid(item.indexOf('/'));

    EXPECT_EQ(property(service, path, "Title").toString(), "Lumora Desktop");
    EXPECT_EQ(property(service, path, "Status").toString(), "Active");

    // A click in the panel: Activate shows the window.
    window.hide();
    QDBusMessage activate =
        QDBusMessage::createMethodCall(service, path, "org.kde.StatusNotifierItem", "Activate");
    activate << 10 << 10;
    call_as_host(activate);
    ASSERT_TRUE(test::wait_until([&] { return window.isVisible(); }));

    const QString menu_path = property(service, path, "Menu").value<QDBusObjectPath>().path();
    QMap<QString, int> ids;
    // Polls until the exported layout lists at least three entries, because the menu may not be
    // published yet.
    ASSERT_TRUE(test::wait_until([&] { return (ids = menu_ids(service, menu_path)).size() >= 3; }));
    EXPECT_TRUE(ids.contains("Screenshot aufnehmen"));

    window.hide();
    click(service, menu_path, ids.value("Fenster anzeigen"));
    ASSERT_TRUE(test::wait_until([&] { return window.isVisible(); }));

    // The quit click is sent asynchronously from inside the running event loop, so exec can
    // process it and return.
    QTimer::singleShot(0, [&] {
        QDBusMessage event =
            QDBusMessage::createMethodCall(service, menu_path, "com.canonical.dbusmenu", "Event");
        event << ids.value("Beenden") << QString("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        QDBusConnection::sessionBus().asyncCall(event);
    });
    // If quitting never ends the loop, exec returns 2 after 20 s instead of the expected 0.
    QTimer::singleShot(20000, [] { QApplication::exit(2); });
    EXPECT_EQ(QApplication::exec(), 0);
}
