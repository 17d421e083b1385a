#pragma once

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>

#include "core/constants.h"
#include "hotkeys/kglobalaccel.h"
#include "platform/dbus/session_bus.h"
#include "support/desktop.h"

namespace lumora::test {

inline const QString DESCRIPTION = QStringLiteral("Bildschirmfoto aufnehmen");

// The real kglobalaccel5 on a private bus and a private X server (where it really grabs keys), with a
// configuration folder of its own.
class KdeSession {
public:
    KdeSession()
    {
        if (!display_.ok() || !bus_.ok())
            return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM"); // on xcb, so that it grabs the keys
        if (!daemon_.start("kglobalaccel5", {}, env))
            return;
        ready_ = wait_until([this] { return has_service(); }, 10000);
    }
    bool ok() const { return ready_; }
    qint64 daemon_pid() { return daemon_.process().processId(); }
    bool daemon_running() { return daemon_.process().state() == QProcess::Running; }

    // What KDE's portal does for a bound shortcut: registers the action and gives it a present key.
    bool register_action(const QString& id, const QList<int>& codes)
    {
        QList<kglobalaccel::KeySequence> keys;
        for (int code : codes)
            keys << kglobalaccel::KeySequence{{code, 0, 0, 0}};
        return call("doRegister", {kglobalaccel::action_id(id, DESCRIPTION)}) &&
               call("setShortcutKeys",
                    {kglobalaccel::action_id(id, DESCRIPTION), QVariant::fromValue(keys), uint(6)});
    }

    bool call(const char* method, const QList<QVariant>& args)
    {
        kglobalaccel::register_types();
        QDBusMessage message = QDBusMessage::createMethodCall(kglobalaccel::SERVICE, kglobalaccel::PATH,
                                                              kglobalaccel::INTERFACE, QLatin1String(method));
        message.setArguments(args);
        return connection_.connection().call(message, QDBus::Block, 5000).type() ==
               QDBusMessage::ReplyMessage;
    }

    // Connects the component's globalShortcutPressed signal (ssx) to slot of receiver.
    bool watch_presses(QObject* receiver, const char* slot)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(kglobalaccel::SERVICE, kglobalaccel::PATH,
                                                              kglobalaccel::INTERFACE, "getComponent");
        message << QString::fromUtf8(APP_ID);
        const QDBusMessage reply = connection_.connection().call(message, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return false;
        const QString path = reply.arguments().value(0).value<QDBusObjectPath>().path();
        return connection_.connection().connect(kglobalaccel::SERVICE, path, "org.kde.kglobalaccel.Component",
                                                "globalShortcutPressed", receiver, slot);
    }

private:
    bool has_service()
    {
        const QDBusReply<bool> owned = connection_.connection().interface()->isServiceRegistered(
            QString::fromLatin1(kglobalaccel::SERVICE));
        return owned.isValid() && owned.value();
    }

    FreshHome home_; // kglobalaccel5 keeps its shortcuts in the configuration folder
    PrivateDisplay display_;
    PrivateBus bus_;
    platform::SessionBus connection_{"kde-test"};
    Child daemon_;
    bool ready_ = false;
};

} // namespace lumora::test
