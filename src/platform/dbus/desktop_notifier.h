#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

class QDBusPendingCallWatcher;

namespace lumora::platform {

class SessionBus;

// Markup characters (&, <, >) as entities, for a notification server that reads the body as markup.
QString notification_markup_escape(const QString& text);

// The tray application's messages as freedesktop notifications, sent from the user-interface thread without
// waiting for the server. The body is escaped when the server announces "body-markup", and the ids the
// server gives are kept, so that the program can take its own messages off the screen before it reads the
// screen. Without a notification service (no bus, nobody owns the name, an error reply) a message is
// handed back through not_delivered for another road.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // Sends a notification; icon is an icon name ("dialog-information", "dialog-warning").
    void notify(const QString& title, const QString& body, const QString& icon, int timeout_ms);
    // Closes the notifications of ours still on screen; done runs once the server has closed them and a
    // moment for the screen to be redrawn has passed, after at most max_wait_ms, and at once when none is
    // open.
    void withdraw(std::function<void()> done, int max_wait_ms = 600);
    // Notifications of ours the server has not closed yet.
    int open_count() const { return int(open_.size()); }
    // A StatusNotifierItem host was registered on the bus when this object was made (asked without
    // waiting; false until the answer): then Qt's tray icon lives on the bus too, and its messages would go
    // to the notification server as markup and without an id.
    bool tray_host_on_bus() const { return tray_host_; }

Q_SIGNALS:
    // No notification service took the message.
    void not_delivered(const QString& title, const QString& body, const QString& icon);
    // The user clicked one of our notifications.
    void clicked();

private Q_SLOTS:
    void on_closed(uint id, uint reason);
    void on_action(uint id, const QString& action);

private:
    struct Message {
        QString title, body, icon;
        int timeout_ms;
    };
    enum class Service { Unknown, Asking, Present, Absent };
    void ask_capabilities();
    void ask_tray_host();
    void send(const Message& message);
    void close(uint id);
    void finish_withdraw();
    // Messages of ours are on the screen or on their way there.
    bool busy() const;
    // While withdrawing: the redraw pause once nothing of ours is left.
    void settle_when_clear();

    std::unique_ptr<SessionBus> bus_;
    Service service_ = Service::Unknown;
    bool markup_ = true;
    bool tray_host_ = false;
    // Messages that wait for the server's capabilities.
    std::vector<Message> waiting_;
    QSet<uint> open_;
    // Every id the server gave us: a click may be told after the message closed.
    QSet<uint> sent_;
    int sending_ = 0;
    // withdraw: the callers waiting, the cap and the redraw pause.
    std::vector<std::function<void()>> withdrawn_;
    QTimer cap_;
    QTimer settle_;
};

} // namespace lumora::platform
