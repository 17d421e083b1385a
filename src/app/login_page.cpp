/*
 * Builds the sign-in page and runs at most one current LoginWorker thread, for either the browser
 * flow or the device-code flow. The worker's open_url, show_code, succeeded, failed and finished
 * signals drive the page on the UI thread. Opening a browser is done on short-lived opener
 * threads. Their verdict is posted back to browser_answered, which offers the address as a link, a
 * copy button and the code sign-in when no browser came up. Cancelling sets the worker's cancelled
 * flag and waits briefly; workers that outlast the wait are kept in stale_workers_ until they
 * finish. The destructor waits for every worker and opener.
 */
#include "app/login_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "app/utils.h"
#include "platform/platform.h"
#include "service/login_worker.h"

namespace lumora {
namespace {

// This is the longest the UI thread blocks on cancel; a worker still running after it is left to
// end on its own.
constexpr unsigned long CANCEL_WAIT_MS = 3000;
// How long an opener may take to say whether it found a browser; one still running then has one up.
constexpr int OPENER_WAIT_MS = 5000;

} // namespace

LoginPage::LoginPage(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* heading = new QLabel(QStringLiteral("Screenshots direkt in deine Galerie"));
    heading->setObjectName(QStringLiteral("heading"));
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto* intro =
        new QLabel(QStringLiteral("Einmal anmelden, danach landet jeder Link direkt in der Zwischenablage."));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addSpacing(4);

    sign_in_button_ = new QPushButton(QStringLiteral("Mit Vistrel anmelden"));
    sign_in_button_->setObjectName(QStringLiteral("primaryButton"));
    sign_in_button_->setMinimumHeight(38);
    // false selects the browser flow.
    connect(sign_in_button_, &QPushButton::clicked, this, [this] { start_login(false); });
    layout->addWidget(sign_in_button_);

    code_button_ = new QPushButton(QStringLiteral("Kein Browser hier? Mit Code anmelden"));
    code_button_->setObjectName(QStringLiteral("linkButton"));
    connect(code_button_, &QPushButton::clicked, this, [this] {
        // Also offered when the browser could not be opened: that flow gives way to the code.
        if (login_worker_)
            cancel_login();
        start_login(true);
    });
    layout->addWidget(code_button_);

    message_ = new QLabel;
    message_->setWordWrap(true);
    // Rich text with clickable links; every caller escapes the service's text before it lands
    // here.
    message_->setTextFormat(Qt::RichText);
    message_->setOpenExternalLinks(true);
    message_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    message_->hide();
    layout->addWidget(message_);

    code_ = new QLabel;
    code_->setObjectName(QStringLiteral("code"));
    code_->setAlignment(Qt::AlignCenter);
    // Plain text, so a code from the service is never drawn as markup.
    code_->setTextFormat(Qt::PlainText);
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    code_->hide();
    layout->addWidget(code_);

    copy_button_ = new QPushButton(QStringLiteral("Adresse kopieren"));
    copy_button_->setObjectName(QStringLiteral("linkButton"));
    connect(copy_button_, &QPushButton::clicked, this, [this] {
        // Copies browser_url_, the address most recently passed to open_browser. The button text
        // changes only on success.
        ClipboardManager::set_clipboard_async(browser_url_, true, this, [this](bool copied) {
            if (copied)
                copy_button_->setText(QStringLiteral("Adresse kopiert"));
        });
    });
    copy_button_->hide();
    layout->addWidget(copy_button_);

    cancel_button_ = new QPushButton(QStringLiteral("Abbrechen"));
    connect(cancel_button_, &QPushButton::clicked, this, &LoginPage::cancel_login);
    cancel_button_->hide();
    layout->addWidget(cancel_button_);

    layout->addSpacing(6);
    auto* server_row = new QHBoxLayout;
    server_row->setSpacing(6);
    server_hint_ = new QLabel;
    server_hint_->setObjectName(QStringLiteral("hint"));
    server_hint_->setTextFormat(Qt::PlainText);
    server_row->addWidget(server_hint_);
    server_row->addStretch();
    change_button_ = new QPushButton(QStringLiteral("Ändern"));
    change_button_->setObjectName(QStringLiteral("linkButton"));
    connect(change_button_, &QPushButton::clicked, this, &LoginPage::toggle_server_field);
    server_row->addWidget(change_button_);
    layout->addLayout(server_row);

    server_field_ = new QLineEdit;
    server_field_->setPlaceholderText(QString::fromUtf8(account::DEFAULT_SERVER));
    server_field_->hide();
    connect(server_field_, &QLineEdit::textChanged, this, &LoginPage::refresh_server_hint);
    layout->addWidget(server_field_);

    // Without server choice, the hint and the button are hidden. The field can then never be
    // shown, so the typed server stays empty.
    if (!account::server_choice_allowed()) {
        server_hint_->hide();
        change_button_->hide();
    }
    refresh_server_hint();
}

LoginPage::~LoginPage()
{
    // A flow still running at exit is stopped; its thread must end before its object goes.
    QList<LoginWorker*> running = stale_workers_;
    if (login_worker_)
        running << login_worker_;
    for (LoginWorker* worker : running) {
        worker->cancelled = true;
        worker->wait();
    }
    for (QThread* opener : openers_) {
        opener->wait();
        delete opener;
    }
}

ServiceAddress LoginPage::server() const
{
    // trimmed, so spaces around a pasted address are ignored.
    return account::login_server(server_field_->text().trimmed());
}

void LoginPage::refresh_server_hint()
{
    server_hint_->setText(QStringLiteral("Server: ") +
                          account::host(account::Record{server(), {}, {}, {}, {}}));
}

void LoginPage::toggle_server_field()
{
    server_field_->setVisible(!server_field_->isVisible());
    if (server_field_->isVisible())
        server_field_->setFocus();
    // Showing or hiding the field changes the page height.
    Q_EMIT content_changed();
}

void LoginPage::start_login(bool use_device_code)
{
    const ServiceAddress address = server();
    // The check runs before any widget changes, so a bad address only replaces the message and
    // leaves the buttons alone.
    if (!address.text().startsWith(QLatin1String("https://")) &&
        !address.text().startsWith(QLatin1String("http://"))) {
        login_message(QStringLiteral("Die Server-Adresse muss mit https:// beginnen."));
        return;
    }
    sign_in_button_->setEnabled(false);
    code_button_->hide();
    copy_button_->hide();
    cancel_button_->show();
    login_message(use_device_code
                      ? QStringLiteral("Code wird angefordert …")
                      : QStringLiteral("Bestätige die Anmeldung im Browser, er hat sich gerade geöffnet."));

    // login_worker_ always names the newest flow; an older one still running is only in
    // stale_workers_ or unreferenced.
    auto* worker = new LoginWorker(address, use_device_code, this);
    login_worker_ = worker;
    connect(worker, &LoginWorker::open_url, this, &LoginPage::open_browser);
    connect(worker, &LoginWorker::show_code, this, &LoginPage::show_code);
    connect(worker, &LoginWorker::succeeded, this, &LoginPage::succeeded);
    connect(worker, &LoginWorker::failed, this, [this, worker](const QString& message) {
        if (!login_worker_ || worker == login_worker_) // a flow that gave way to a newer one is quiet
            on_failed(message);
    });
    // finished arrives after success, failure or cancel alike, so on_finished is where every
    // worker is released.
    connect(worker, &QThread::finished, this, [this, worker] { on_finished(worker); });
    worker->start();
}

void LoginPage::open_browser(const QString& url)
{
    // Remembered for the copy button, and so that browser_answered can discard answers about an
    // older address.
    browser_url_ = url;
    // The opener's exit status tells whether a browser came up; waiting for it must not block the page.
    auto* opener = QThread::create([this, url] {
        // Blocks only this opener thread, for up to OPENER_WAIT_MS.
        const auto outcome = platform::open_url_with_openers_checked(url.toStdString(), OPENER_WAIT_MS);
        // The result is queued to the page's thread, because widgets may be touched only there.
        QMetaObject::invokeMethod(
            this,
            [this, url, outcome] {
                // Opened counts as success, and NoOpener falls back to open_url. Any other outcome
                // means no browser came up.
                const bool opened = outcome == platform::OpenerOutcome::Opened ||
                                    (outcome == platform::OpenerOutcome::NoOpener && open_url(url));
                browser_answered(url, opened);
            },
            Qt::QueuedConnection);
    });
    openers_ << opener;
    connect(opener, &QThread::finished, this, [this, opener] {
        // Removed from the list so that the destructor does not wait on it or delete it again.
        openers_.removeAll(opener);
        opener->deleteLater();
    });
    opener->start();
}

void LoginPage::browser_answered(const QString& url, bool opened)
{
    // Silent when a browser opened, when no flow is current any more, or when the answer is about
    // an older address.
    if (opened || !login_worker_ || url != browser_url_)
        return;
    // The sign-in still waits for the confirmation: the address can be opened elsewhere by hand, or the
    // code sign-in used instead.
    const QString escaped = url.toHtmlEscaped();
    login_message(QStringLiteral("Es konnte kein Browser geöffnet werden. Öffne diese Adresse in einem "
                                 "Browser: <a href=\"%1\">%1</a>")
                      .arg(escaped));
    // Resets "Adresse kopiert" left over from an earlier copy.
    copy_button_->setText(QStringLiteral("Adresse kopieren"));
    copy_button_->show();
    code_button_->show();
    Q_EMIT content_changed();
}

void LoginPage::show_code(const QString& user_code, const QString& url)
{
    code_->setText(user_code);
    code_->show();
    const QString escaped = url.toHtmlEscaped();
    login_message(QStringLiteral("Öffne <a href=\"%1\">%1</a> auf einem Gerät mit Browser und bestätige "
                                 "diesen Code:")
                      .arg(escaped));
}

void LoginPage::login_message(const QString& text)
{
    message_->setText(text);
    message_->setVisible(!text.isEmpty());
    Q_EMIT content_changed();
}

void LoginPage::on_failed(const QString& message)
{
    reset_login_ui();
    // Escaped because message_ renders rich text.
    login_message(message.toHtmlEscaped());
}

void LoginPage::reset_login_ui()
{
    sign_in_button_->setEnabled(true);
    code_button_->show();
    cancel_button_->hide();
    copy_button_->hide();
    code_->hide();
    message_->hide();
}

void LoginPage::on_finished(LoginWorker* worker)
{
    // A stale worker ending does not clear the pointer to a newer flow.
    if (worker == login_worker_)
        login_worker_ = nullptr;
    stale_workers_.removeAll(worker);
    // deleteLater, because this runs from a slot connected to the worker's own signal.
    worker->deleteLater();
}

void LoginPage::cancel_login()
{
    // Only a running worker is flagged and waited on.
    if (LoginWorker* worker = login_worker_; worker && worker->isRunning()) {
        worker->cancelled = true;
        // If the thread has not ended after 3000 ms, it is kept as stale; its finished signal
        // still reaches on_finished, which removes and deletes it.
        if (!worker->wait(CANCEL_WAIT_MS))
            stale_workers_ << worker;
    }
    // The page forgets the flow even while its thread still runs.
    login_worker_ = nullptr;
    reset_login_ui();
    Q_EMIT content_changed();
}

} // namespace lumora
