/*
 * Plays the part of a tray panel for tests. A helper process acts as the StatusNotifierItem host
 * on the session bus. find_menu reads the registering item's address from that process's output
 * and asks the item for its menu path, then menu_ids and collect_menu turn the dbusmenu layout
 * into label-to-id pairs that click sends back. start must run before find_menu, and find_menu
 * before click, because click needs the service_, menu_ and ids_ that find_menu fills.
 */
#include "tray_host.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <chrono>
#include <future>

namespace lumora::test {

QDBusMessage call_as_host(const QDBusMessage& message)
{
    // The 5000 ms bus timeout ends the call before the 10000 ms wait runs out; if the wait still
    // gives up, get() blocks until the worker thread's call returns.
    auto reply = std::async(std::launch::async, [message] {
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
    });
    wait_until([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000);
    return reply.get();
}

void collect_menu(const QDBusArgument& argument, QMap<QString, int>& ids)
{
    int id = 0;
    QVariantMap properties;
    QVariantList children;
    argument.beginStructure();
    argument >> id >> properties >> children;
    argument.endStructure();
    // Mnemonic markers are dropped, so "&Beenden" and "_Beenden" both key as "Beenden"; a later
    // entry with the same label replaces the earlier id.
    const QString label = properties.value("label").toString().remove('&').remove('_');
    if (!label.isEmpty())
        ids.insert(label, id);
    for (QVariant child : children) {
        // Children can come wrapped in a variant; unwrapping it lets the value read as the nested
        // structure.
        if (child.canConvert<QDBusVariant>())
            child = child.value<QDBusVariant>().variant();
        collect_menu(child.value<QDBusArgument>(), ids);
    }
}

bool SniTrayHost::start()
{
    return watcher_.start(SNI_WATCHER, {}) && first_line(watcher_.process()) == "ready";
}

bool SniTrayHost::find_menu(const QString& entry)
{
    QString item;
    if (!wait_until(
            [&] {
                if (watcher_.process().canReadLine())
                    item = QString::fromUtf8(watcher_.process().readLine()).trimmed();
                return item.startsWith("item ");
            },
            10000))
        return false;
    // A line "item :1.42/StatusNotifierItem" gives service ":1.42" and path "/StatusNotifierItem".
    item = item.mid(5);
    service_ = item.left(item.indexOf('/'));
    const QString path = item.mid(item.indexOf('/'));
    QDBusMessage get =
        QDBusMessage::createMethodCall(service_, path, "org.freedesktop.DBus.Properties", "Get");
    get << QString("org.kde.StatusNotifierItem") << QString("Menu");
    const QDBusMessage reply = call_as_host(get);
    if (reply.arguments().isEmpty())
        return false;
    menu_ = reply.arguments().first().value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
    return wait_until([&] { return (ids_ = menu_ids(service_, menu_)).contains(entry); });
}

void SniTrayHost::click(const QString& label)
{
    QDBusMessage event = QDBusMessage::createMethodCall(service_, menu_, "com.canonical.dbusmenu", "Event");
    event << ids_.value(label) << QString("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    QDBusConnection::sessionBus().asyncCall(event);
}

QMap<QString, int> menu_ids(const QString& service, const QString& menu_path)
{
    QDBusMessage request =
        QDBusMessage::createMethodCall(service, menu_path, "com.canonical.dbusmenu", "GetLayout");
    // Asks for the layout from the root id 0, all levels deep (-1), with every property (empty
    // list).
    request << 0 << -1 << QStringList();
    const QDBusMessage reply = call_as_host(request);
    QMap<QString, int> ids;
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2)
        collect_menu(reply.arguments().at(1).value<QDBusArgument>(), ids);
    return ids;
}

} // namespace lumora::test
