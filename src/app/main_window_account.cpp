// Signing in from the sign-in page and signing out from the menu.
#include <QMessageBox>

#include "app/login_page.h"
#include "app/main_window.h"
#include "core/logger.h"

namespace lumora {

void LumoraWindow::signed_in(const account::TokenResult& result)
{
    try {
        // account::sign_in builds the account record from the token result and may throw; account_
        // is only replaced once it returns, so a failure keeps the earlier value.
        account_ = account::sign_in(result);
    } catch (const std::exception& e) {
        // A failed sign-in stays on the sign-in page, ready for another try, and shows the
        // exception text escaped as HTML.
        login_page_->reset_login_ui();
        login_page_->login_message(QString::fromUtf8(e.what()).toHtmlEscaped());
        return;
    }
    get_logger("window").info(
        QStringLiteral("Angemeldet als %1 auf %2").arg(account_->account, account::host(*account_)));
    show_page();
    show_window();
    sync_prefs();
}

void LumoraWindow::logout()
{
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Abmelden"), QStringLiteral("Abmelden? Das Gerät wird auf Vistrel getrennt."),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // Anything but Yes, including the default No, leaves the account signed in and the page
    // unchanged.
    if (answer != QMessageBox::Yes)
        return;
    account::sign_out();
    account_.reset();
    show_page();
}

} // namespace lumora
