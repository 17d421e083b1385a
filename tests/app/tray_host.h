#pragma once

#include <QDBusArgument>
#include <QDBusMessage>
#include <QMap>
#include <QString>

#include "support/desktop.h"

namespace lumora::test {

// A call as a panel makes it: from another thread, so this process's own D-Bus objects (the tray icon,
// served by its event loop) can answer while the test waits.
QDBusMessage call_as_host(const QDBusMessage& message);
// The menu's entries by label: walks the layout tree that com.canonical.dbusmenu's GetLayout answers with.
void collect_menu(const QDBusArgument& layout, QMap<QString, int>& ids);
// The entries of the menu at menu_path of service, by label.
QMap<QString, int> menu_ids(const QString& service, const QString& menu_path);

// The tray as a panel sees it: a StatusNotifierItem host (tests/doubles/sni_watcher) on the session bus,
// and the menu of the item that registers there, read and clicked over com.canonical.dbusmenu.
class SniTrayHost {
public:
    // Starts the host; the program's tray icon registers with it from then on.
    bool start();
    // Waits for the first item and reads its menu; true once the menu offers entry.
    bool find_menu(const QString& entry);
    // Clicks an entry without waiting for the answer: the program may run a nested loop before it answers.
    void click(const QString& label);
    QStringList labels() const { return ids_.keys(); }

private:
    Child watcher_;
    QString service_;
    QString menu_;
    QMap<QString, int> ids_;
};

} // namespace lumora::test
