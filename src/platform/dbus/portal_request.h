#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

class QEventLoop;

namespace lumora::platform {

// The desktop portal's object, where every portal interface is asked.
inline constexpr char PORTAL_SERVICE[] = "org.freedesktop.portal.Desktop";
inline constexpr char PORTAL_PATH[] = "/org/freedesktop/portal/desktop";
inline constexpr char PORTAL_REQUEST[] = "org.freedesktop.portal.Request";

// A request's answer, the Response signal's (ua{sv}): 0 done, 1 refused by the user, 2 ended otherwise.
struct PortalResponse {
    uint code = 2;
    QVariantMap results;
};

// A thread's wait for what a D-Bus signal brings, for code that has no event loop of its own running (the
// command line's blocking capture, the shortcut portal's thread): a local event loop that ends when wake()
// is called or the time is up. The caller checks for what it waits for before and after.
class SignalWait {
public:
    void wait(int timeout_ms);
    // Ends a running wait; nothing when none runs.
    void wake();

private:
    QEventLoop* loop_ = nullptr;
};

// One portal request: a call that names a handle token and is answered later by the Response signal of the
// request object the token decides. Listens from construction, before the call goes out, so that a fast
// answer is not missed, until destruction. Lives on one thread, with the connection used on that thread.
// The answer comes as the signal answered through the running event loop; wait() is the blocking form.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    // "lumora_" and 2 × bytes lower-case hexadecimal digits from the system's random source.
    static QString token(int bytes);
    // Where the portal answers: PORTAL_PATH + "/request/{sender}/{token}", sender being the connection's
    // unique name without ":" and with "." as "_".
    static QString path(const QString& unique_name, const QString& token);

    PortalRequest(const QDBusConnection& bus, const QString& token);
    ~PortalRequest() override;
    PortalRequest(const PortalRequest&) = delete;
    PortalRequest& operator=(const PortalRequest&) = delete;

    // The subscription to the Response signal took; without it no answer can arrive.
    bool listening() const { return listening_; }
    // Calls method of a portal interface on the request's bus and blocks for the reply (an error or not).
    QDBusMessage call(const QString& interface, const QString& method, const QList<QVariant>& args,
                      int timeout_ms = -1);
    // The answer, waiting for it up to timeout_ms in a local event loop; nothing on time-out. A signal of
    // another signature than ua{sv} is not an answer.
    std::optional<PortalResponse> wait(int timeout_ms);
    const std::optional<PortalResponse>& response() const { return response_; }

Q_SIGNALS:
    // The portal's answer, once.
    void answered(const lumora::platform::PortalResponse& response);

private Q_SLOTS:
    void take(const QDBusMessage& message);

private:
    QDBusConnection bus_;
    QString path_;
    bool listening_ = false;
    std::optional<PortalResponse> response_;
    SignalWait waiting_;
};

} // namespace lumora::platform
