#pragma once

#include <QDBusMessage>
#include <QStringList>

#include "platform/dbus/session_bus.h"
#include "support/desktop.h"

namespace lumora::test {

// tests/doubles/shortcuts_portal on the current bus: the portal's GlobalShortcuts interface, recording
// one line per call.
class ShortcutsPortalDouble : public RecordingDouble {
public:
    explicit ShortcutsPortalDouble(const QStringList& args = {})
    {
        start(QStringLiteral(SHORTCUTS_PORTAL_DOUBLE), args, QProcessEnvironment::systemEnvironment(),
              Child::Errors::Forward);
    }

    // Calls a control method (Activate, ActivateElsewhere, Change) of the double.
    bool control(const QString& method, const QList<QVariant>& args)
    {
        platform::SessionBus connection("portal-control");
        QDBusMessage call =
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                           QStringLiteral("/org/freedesktop/portal/desktop"),
                                           QStringLiteral("org.lumora.test.ShortcutsPortal"), method);
        call.setArguments(args);
        return connection.connection().call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    }

    // The recorded calls whose line starts with prefix.
    QStringList calls_of(const QString& prefix) const
    {
        QStringList found;
        for (const QString& line : calls())
            if (line.startsWith(prefix))
                found << line;
        return found;
    }
};

} // namespace lumora::test
