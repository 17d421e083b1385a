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
#include <gtest/gtest.h>

#include "support/desktop.h"
#include "window_support.h"

using namespace lumora;

namespace {

// The menu's entries by label: walks the layout tree that GetLayout answers with.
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
    for (const QVariant& child : children)
        collect(child.value<QDBusVariant>().variant().value<QDBusArgument>(), ids);
}

QMap<QString, int> menu_ids(const QString& service, const QString& menu_path)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, menu_path, "com.canonical.dbusmenu", "GetLayout");
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    QMap<QString, int> ids;
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2)
        collect(reply.arguments().at(1).value<QDBusArgument>(), ids);
    return ids;
}

void click(const QString& service, const QString& menu_path, int id)
{
    QDBusMessage event =
        QDBusMessage::createMethodCall(service, menu_path, "com.canonical.dbusmenu", "Event");
    event << id << QString("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    QDBusConnection::sessionBus().asyncCall(event);
}

} // namespace

TEST(StatusNotifierTray, HostSeesTheIconAndDrivesItsMenu)
{
    test::FreshHome home;
    test::Child watcher;
    ASSERT_TRUE(watcher.start(SNI_WATCHER, {}));
    ASSERT_EQ(test::first_line(watcher.process()), "ready");

    LumoraWindow window;
    QString item;
    ASSERT_TRUE(test::wait_until(
        [&] {
            if (watcher.process().canReadLine())
                item = QString::fromUtf8(watcher.process().readLine()).trimmed();
            return item.startsWith("item ");
        },
        10000));
    item = item.mid(5);
    const QString service = item.left(item.indexOf('/'));
    const QString path = item.mid(item.indexOf('/'));

    QDBusInterface sni(service, path, "org.kde.StatusNotifierItem");
    EXPECT_EQ(sni.property("Title").toString(), "Lumora Desktop");
    EXPECT_EQ(sni.property("Status").toString(), "Active");

    // A click in the panel: Activate shows the window.
    window.hide();
    sni.asyncCall("Activate", 10, 10);
    ASSERT_TRUE(test::wait_until([&] { return window.isVisible(); }));

    const QString menu_path = sni.property("Menu").value<QDBusObjectPath>().path();
    QMap<QString, int> ids;
    ASSERT_TRUE(test::wait_until([&] { return (ids = menu_ids(service, menu_path)).size() >= 3; }));
    EXPECT_TRUE(ids.contains("Screenshot aufnehmen"));

    window.hide();
    click(service, menu_path, ids.value("Fenster anzeigen"));
    ASSERT_TRUE(test::wait_until([&] { return window.isVisible(); }));

    QTimer::singleShot(0, [&] { click(service, menu_path, ids.value("Beenden")); });
    QTimer::singleShot(20000, [] { QApplication::exit(2); });
    EXPECT_EQ(QApplication::exec(), 0);
}
