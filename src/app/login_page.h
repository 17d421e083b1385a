#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include "service/account.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QThread;

namespace lumora {

class LoginWorker;

// The main window's page while no account is signed in: browser sign-in or a code for another device, the
// progress and the outcome, cancelling, and (where the build allows it) another server.
class LoginPage : public QWidget {
    Q_OBJECT
public:
    explicit LoginPage(QWidget* parent = nullptr);
    ~LoginPage() override;

    void start_login(bool use_device_code);
    void cancel_login();
    // Shows text on the page (hidden when empty).
    void login_message(const QString& text);
    void reset_login_ui();
    // The server a sign-in uses now.
    ServiceAddress server() const;
    void refresh_server_hint();

    LoginWorker* login_worker() const { return login_worker_; }
    int stale_worker_count() const { return stale_workers_.size(); }

Q_SIGNALS:
    // A flow succeeded; the receiver stores the result.
    void succeeded(const lumora::account::TokenResult& result);
    // Something shown or hidden changed the page's height.
    void content_changed();

private:
    void open_browser(const QString& url);
    void browser_answered(const QString& url, bool opened);
    void show_code(const QString& user_code, const QString& url);
    void on_failed(const QString& message);
    void on_finished(LoginWorker* worker);
    void toggle_server_field();

    QPushButton* sign_in_button_ = nullptr;
    QPushButton* code_button_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* code_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* copy_button_ = nullptr;
    QString browser_url_;
    QLabel* server_hint_ = nullptr;
    QPushButton* change_button_ = nullptr;
    QLineEdit* server_field_ = nullptr;

    LoginWorker* login_worker_ = nullptr;
    QList<LoginWorker*> stale_workers_;
    // Threads that wait for an opener's exit status.
    QList<QThread*> openers_;
};

} // namespace lumora
