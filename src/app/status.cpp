/*
 * Prints the current account, its host and device from the account record, or a sign-in hint when
 * there is none; returns true only when signed in.
 */
#include "app/status.h"

#include "app/console.h"
#include "service/account_record.h"

namespace lumora {

bool print_status()
{
    const std::optional<account::Record> account = account::current();
    if (!account) {
        console::out_line(QStringLiteral("Nicht angemeldet. Anmelden mit: lumora-desktop login"));
        return false;
    }
    console::out_line(QStringLiteral("Angemeldet als %1 auf %2 (Gerät: %3)")
                          .arg(account->account, account::host(*account), account->device));
    return true;
}

} // namespace lumora
