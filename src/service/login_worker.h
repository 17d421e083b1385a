#pragma once

#include <QString>
#include <QThread>
#include <atomic>
#include <chrono>

#include "service/account.h"

namespace lumora {

// Runs one sign-in flow (browser or device code) off the user-interface thread. It reports only through
// its signals and touches no file: the receiver of `succeeded` calls account::sign_in on its own thread.
class LoginWorker : public QThread {
    Q_OBJECT
public:
    LoginWorker(const ServiceAddress& server, bool use_device_code, QObject* parent = nullptr);

    // Set by the user-interface thread to stop the flow.
    std::atomic<bool> cancelled{false};

    // Waits of the flows; tests shorten them. Set before start().
    std::chrono::milliseconds timeout = std::chrono::seconds(account::LOGIN_TIMEOUT_S);
    http::Sleep sleep = http::real_sleep;

Q_SIGNALS:
    void open_url(const QString& url);
    void show_code(const QString& user_code, const QString& url);
    void succeeded(const lumora::account::TokenResult& result);
    void failed(const QString& message);

protected:
    void run() override;

private:
    ServiceAddress server_;
    bool use_device_code_;
};

} // namespace lumora
