// The main page's status line and last link.
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include "app/main_window.h"
#include "app/theme.h"
#include "app/utils.h"

namespace lumora {

void LumoraWindow::set_upload_status(const QString& text, const QString& state)
{
    // The state property drives the style, and repolish makes a changed property take effect. An
    // empty text hides the line.
    status_->setText(text);
    status_->setProperty("state", state);
    status_->setVisible(!text.isEmpty());
    theme::repolish(status_);
    // The window is refitted only on the main page, where the status line lives.
    if (pages_->currentIndex() == PAGE_MAIN)
        fit();
}

void LumoraWindow::update_last_url()
{
    const bool empty = prefs_.last_link.isEmpty();
    last_url_label_->setText(empty ? QStringLiteral("Noch nichts hochgeladen.") : prefs_.last_link);
    last_url_label_->setProperty("empty", empty);
    theme::repolish(last_url_label_);
    // Copy and open follow the link: both stay disabled until something has been uploaded.
    copy_button_->setEnabled(!empty);
    open_button_->setEnabled(!empty);
}

void LumoraWindow::copy_last_url()
{
    // With no link there is nothing to copy, so no status is shown either.
    if (prefs_.last_link.isEmpty())
        return;
    ClipboardManager::set_clipboard_async(prefs_.last_link, true, this, [this](bool) {
        set_upload_status(QStringLiteral("Link kopiert."), QStringLiteral("ok"));
    });
}

} // namespace lumora
