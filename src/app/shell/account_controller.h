#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "service/account.h"
#include "service/prefsync.h"

namespace lumora {

class Config;

// The signed-in device: the record, sign-in from the sign-in page's result, sign-out, the sign-out forced
// by a refused token, and the background preference sync with the account. It shows nothing itself.
class AccountController : public QObject {
    Q_OBJECT
public:
    static constexpr int FIRST_SYNC_MS = 2000;

    // config: the settings store the synced preferences live in; it outlives the controller.
    explicit AccountController(Config* config, QObject* parent = nullptr);

    const std::optional<account::Record>& record() const { return record_; }
    bool signed_in() const { return record_.has_value(); }
    // "{account} auf {host}", or empty while signed out.
    QString description() const;

    // Stores the sign-in page's result as the device's record; a failure reports its text.
    void complete_sign_in(const account::TokenResult& result);
    // Revokes the device on the service and forgets the record.
    void sign_out();
    // The service refused the token: the device is signed out, and revoked tells why.
    void revoke(const QString& message);

    // A pull after FIRST_SYNC_MS.
    void schedule_first_sync();
    // One preference sync off the user-interface thread while signed in and sync is on: a pull, or with push
    // the local values when they changed since the last sync.
    void sync_prefs(bool push = false);

Q_SIGNALS:
    void signed_in_changed(bool signed_in);
    void sign_in_failed(const QString& message);
    void revoked(const QString& message);
    // A sync's answer was handled ("pull" or "push").
    void prefs_synced(const QString& kind);

private:
    void on_synced(const QString& kind, const prefsync::Answer& answer);

    Config* config_;
    std::optional<account::Record> record_;
};

} // namespace lumora
