// The main page's status line and last link, and the background preference sync.
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <thread>

#include "app/main_window.h"
#include "app/theme.h"
#include "app/utils.h"
#include "core/logger.h"

namespace lumora {
namespace {

Logger log()
{
    return get_logger("window");
}

} // namespace

void LumoraWindow::set_upload_status(const QString& text, const QString& state)
{
    status_->setText(text);
    status_->setProperty("state", state);
    status_->setVisible(!text.isEmpty());
    theme::repolish(status_);
    if (pages_->currentIndex() == PAGE_MAIN)
        fit();
}

void LumoraWindow::update_last_url()
{
    const bool empty = prefs_.last_link.isEmpty();
    last_url_label_->setText(empty ? QStringLiteral("Noch nichts hochgeladen.") : prefs_.last_link);
    last_url_label_->setProperty("empty", empty);
    theme::repolish(last_url_label_);
    copy_button_->setEnabled(!empty);
    open_button_->setEnabled(!empty);
}

void LumoraWindow::copy_last_url()
{
    if (prefs_.last_link.isEmpty())
        return;
    ClipboardManager::set_clipboard_async(prefs_.last_link, true, this, [this](bool) {
        set_upload_status(QStringLiteral("Link kopiert."), QStringLiteral("ok"));
    });
}

void LumoraWindow::sync_prefs(bool push)
{
    if (!account_ || !prefsync::enabled(config_))
        return;
    std::optional<prefsync::PrefMap> values;
    if (push) {
        if (!prefsync::changed_since_sync(config_))
            return;
        values = prefsync::collect(config_);
    }
    const QString kind = push ? QStringLiteral("push") : QStringLiteral("pull");
    // The result goes to the window through the event loop, so a window gone meanwhile is never touched.
    std::thread([record = *account_, values, kind, window = QPointer<LumoraWindow>(this)] {
        try {
            prefsync::Answer answer = prefsync::request(record, values);
            QMetaObject::invokeMethod(
                qApp,
                [window, kind, answer] {
                    if (window)
                        Q_EMIT window->prefs_synced(kind, answer);
                },
                Qt::QueuedConnection);
        } catch (const std::exception& e) {
            log().warning(QStringLiteral("Abgleich der Einstellungen fehlgeschlagen: %1")
                              .arg(QString::fromUtf8(e.what())));
        }
    }).detach();
}

void LumoraWindow::on_prefs_synced(const QString& kind, const prefsync::Answer& answer)
{
    if (kind == QLatin1String("push")) {
        prefsync::remember(config_, answer);
        return;
    }
    switch (prefsync::decide(config_, answer)) {
    case prefsync::Decision::Push: sync_prefs(true); break;
    case prefsync::Decision::Apply:
        log().info(QStringLiteral("Tasten und Werkzeug-Werte vom Konto übernommen"));
        break;
    case prefsync::Decision::Unchanged: break;
    }
}

} // namespace lumora
