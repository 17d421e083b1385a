/*
 * Holds the device's account record, signs in and out through the account service, and runs the
 * preference sync with the account off the user-interface thread. The record is read once at
 * construction, replaced on sign-in and cleared on sign-out or revocation, and signed_in_changed
 * follows each of these changes. Each sync request runs on a detached thread, and its answer comes
 * back through the event loop to on_synced. There a push answer is remembered, while a pull answer
 * is decided on and may start a push.
 */
#include "app/shell/account_controller.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <thread>

#include "core/config.h"
#include "core/logger.h"

namespace lumora {
namespace {

Logger log()
{
    return get_logger("window");
}

} // namespace

AccountController::AccountController(Config* config, QObject* parent)
    : QObject(parent), config_(config), record_(account::current())
{
    // Registers the answer type under its qualified name with Qt's meta-type system.
    qRegisterMetaType<prefsync::Answer>("lumora::prefsync::Answer");
}

QString AccountController::description() const
{
    return record_ ? QStringLiteral("%1 auf %2").arg(record_->account, account::host(*record_)) : QString();
}

void AccountController::complete_sign_in(const account::TokenResult& result)
{
    // If sign_in throws, record_ keeps its earlier value and no signed_in_changed is emitted.
    try {
        record_ = account::sign_in(result);
    } catch (const std::exception& e) {
        Q_EMIT sign_in_failed(QString::fromUtf8(e.what()));
        return;
    }
    log().info(QStringLiteral("Angemeldet als %1 auf %2").arg(record_->account, account::host(*record_)));
    Q_EMIT signed_in_changed(true);
    // A fresh sign-in pulls at once instead of waiting for a scheduled sync.
    sync_prefs();
}

void AccountController::sign_out()
{
    account::sign_out();
    record_.reset();
    Q_EMIT signed_in_changed(false);
}

void AccountController::revoke(const QString& message)
{
    account::sign_out();
    record_.reset();
    Q_EMIT signed_in_changed(false);
    Q_EMIT revoked(message);
}

void AccountController::schedule_first_sync()
{
    QTimer::singleShot(FIRST_SYNC_MS, this, [this] { sync_prefs(); });
}

void AccountController::sync_prefs(bool push)
{
    // Nothing happens while signed out or with sync switched off. A push also stops when nothing
    // changed since the last sync, and a pull sends no values at all.
    if (!record_ || !prefsync::enabled(*config_))
        return;
    std::optional<prefsync::PrefMap> values;
    if (push) {
        if (!prefsync::changed_since_sync(*config_))
            return;
        values = prefsync::collect(*config_);
    }
    const QString kind = push ? QStringLiteral("push") : QStringLiteral("pull");
    // The answer comes back through the event loop, so a controller gone meanwhile is never touched.
    std::thread([record = *record_, values, kind, self = QPointer<AccountController>(this)] {
        try {
            prefsync::Answer answer = prefsync::request(record, values);
            QMetaObject::invokeMethod(
                qApp,
                [self, kind, answer] {
                    if (self)
                        self->on_synced(kind, answer);
                },
                Qt::QueuedConnection);
        } catch (const std::exception& e) {
            log().warning(QStringLiteral("Abgleich der Einstellungen fehlgeschlagen: %1")
                              .arg(QString::fromUtf8(e.what())));
        }
    }).detach();
}

void AccountController::on_synced(const QString& kind, const prefsync::Answer& answer)
{
    if (kind == QLatin1String("push")) {
        prefsync::remember(*config_, answer);
    } else {
        switch (prefsync::decide(*config_, answer)) {
        // A pull that decides Push answers by sending the local values, which runs a second sync
        // from here.
        case prefsync::Decision::Push: sync_prefs(true); break;
        case prefsync::Decision::Apply:
            log().info(QStringLiteral("Tasten und Werkzeug-Werte vom Konto übernommen"));
            break;
        case prefsync::Decision::Unchanged: break;
        }
    }
    Q_EMIT prefs_synced(kind);
}

} // namespace lumora
