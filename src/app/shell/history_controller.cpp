/*
 * Builds the history window's lines from two sources: the outbox runner's waiting captures first,
 * then the recorded uploads read from the history database, which is opened lazily on the
 * interface thread. The window is made on first show and kept afterwards. Each outbox
 * history_changed signal restarts a zero-interval single-shot timer, so a burst of changes leads
 * to one refresh, and only while the window is visible. Thumbnails of waiting captures are read
 * from their PNGs on the global thread pool and cached by outbox id; the cache is pruned on each
 * build of the list.
 */
#include "app/shell/history_controller.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>
#include <algorithm>

#include "app/cli_history.h"
#include "app/shell/outbox_controller.h"
#include "app/utils.h"
#include "platform/platform.h"
#include "service/history.h"
#include "service/outbox.h"
#include "service/outbox_runner.h"

namespace lumora {

namespace {

// Converted to local time first, so a UTC stamp of 12:00 shows as 14:00 in a zone two hours ahead
// of UTC.
QString when(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

// Any source that is not one of the three outbox modes counts as a file, named when a name is
// known; waiting entries pass no name and so read plain "Datei".
QString source_text(const QString& source, const QString& file_name)
{
    if (source == QLatin1String(outbox::AREA))
        return QStringLiteral("Bereich");
    if (source == QLatin1String(outbox::FULLSCREEN))
        return QStringLiteral("Vollbild");
    if (source == QLatin1String(outbox::WINDOW))
        return QStringLiteral("Fenster");
    return file_name.isEmpty() ? QStringLiteral("Datei") : QStringLiteral("Datei %1").arg(file_name);
}

// Waiting splits three ways: an attempt is running, a next try is planned (shown with its local
// time), or neither. The return after the switch covers a state value outside the listed cases.
QString state_text(const outbox::Entry& entry)
{
    switch (entry.state) {
    case outbox::State::Waiting:
        if (entry.in_flight)
            return QStringLiteral("Wird hochgeladen …");
        return entry.next_try.isValid()
                   ? QStringLiteral("Upload wartet, nächster Versuch %1")
                         .arg(entry.next_try.toLocalTime().toString(QStringLiteral("HH:mm:ss")))
                   : QStringLiteral("Upload wartet");
    case outbox::State::SignIn: return QStringLiteral("Upload wartet auf die Anmeldung");
    case outbox::State::Failed:
        return entry.error.isEmpty() ? QStringLiteral("Upload abgelehnt")
                                     : QStringLiteral("Upload abgelehnt: %1").arg(entry.error);
    }
    return {};
}

// The folder in the file manager. Only a folder: the address names no file a desktop would run.
bool open_folder(const QString& folder)
{
    if (!QFileInfo(folder).isDir())
        return false;
    const QUrl address = QUrl::fromLocalFile(folder);
    // The platform's own openers are tried first; QDesktopServices is asked only when they report
    // failure.
    return platform::open_url_with_openers(address.toString().toStdString()) ||
           QDesktopServices::openUrl(address);
}

} // namespace

HistoryController::HistoryController(OutboxController& outbox, QString history_path, QObject* parent)
    : QObject(parent), outbox_(outbox), history_path_(std::move(history_path))
{
    // Several changes in a row (an attempt's end, the next try planned) are read once.
    refresh_timer_.setSingleShot(true);
    // With interval 0 the timeout comes once control is back in the event loop. A hidden window is
    // skipped, because show() reads the lists anew anyway.
    refresh_timer_.setInterval(0);
    connect(&refresh_timer_, &QTimer::timeout, this, [this] {
        if (window_ && window_->isVisible())
            refresh();
    });
    // qOverload selects the argument-less start(); starting an active single-shot timer restarts
    // it rather than queuing a second refresh.
    connect(&outbox_, &OutboxController::history_changed, &refresh_timer_, qOverload<>(&QTimer::start));
}

HistoryController::~HistoryController() = default;

void HistoryController::show(const QIcon& icon)
{
    // The window outlives closing, so the connections below are made only once.
    if (!window_)
        make_window(icon);
    // Read anew on every opening: the command line may have added uploads meanwhile.
    refresh();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void HistoryController::make_window(const QIcon& icon)
{
    window_ = std::make_unique<HistoryWindow>();
    window_->setWindowIcon(icon);
    // Recorded uploads get their thumbnails from the database by id, only when the list asks for
    // them.
    window_->model()->set_thumbnail_source([this](qint64 id) { return db().thumbnail(id); });
    HistoryWindow* view = window_.get();
    connect(view, &HistoryWindow::copy_requested, this, [this](const QString& link) {
        // Copying runs asynchronously; the outcome is reported in the window's message line.
        ClipboardManager::set_clipboard_async(link, true, this, [this](bool copied) {
            if (window_)
                window_->set_message(copied ? QStringLiteral("Link kopiert.")
                                            : QStringLiteral("Der Link konnte nicht kopiert werden."));
        });
    });
    connect(view, &HistoryWindow::open_requested, this, [this](const QString& link) {
        if (!open_url(link))
            window_->set_message(QStringLiteral("Der Browser konnte nicht geöffnet werden."));
    });
    connect(view, &HistoryWindow::show_local_requested, this, [this](const QString& path) {
        // Existence is checked first, so a deleted copy gets its own message instead of a folder
        // error; the folder holding the file is opened, never the file itself.
        if (!QFileInfo::exists(path))
            window_->set_message(QStringLiteral("Die lokale Kopie ist nicht mehr da."));
        else if (!open_folder(QFileInfo(path).absolutePath()))
            window_->set_message(QStringLiteral("Der Ordner konnte nicht geöffnet werden."));
    });
    connect(view, &HistoryWindow::remove_requested, this, [this](qint64 id) {
        if (!db().remove(id))
            window_->set_message(QStringLiteral("Der Eintrag konnte nicht entfernt werden."));
        // Refreshed even when removal failed, so the list shows what the database holds.
        refresh();
    });
    // Retry and discard go straight to the outbox; the list follows through history_changed and
    // the refresh timer.
    connect(view, &HistoryWindow::retry_requested, &outbox_, &OutboxController::retry);
    connect(view, &HistoryWindow::discard_requested, &outbox_, &OutboxController::discard);
}

void HistoryController::refresh()
{
    // Needs window_; it is called from show() after make_window, from the timer only when the
    // window is visible, and from the window's own remove request.
    window_->set_items(items());
}

std::vector<HistoryItem> HistoryController::items()
{
    std::vector<HistoryItem> items;
    outbox::Runner& runner = outbox_.runner();
    const auto waiting = runner.entries();
    // Newest capture on top, as the uploads below.
    for (auto entry = waiting.rbegin(); entry != waiting.rend(); ++entry) {
        HistoryItem item;
        item.waiting = true;
        item.outbox_id = entry->id;
        // Only entries in the Failed state are marked as refused.
        item.refused = entry->state == outbox::State::Failed;
        item.title = state_text(*entry);
        item.detail = QStringLiteral("%1 · %2").arg(when(entry->time), source_text(entry->mode, {}));
        item.local_path = entry->local_copy;
        // Empty on the first call for an id; the picture reaches the window later through
        // set_waiting_thumbnail.
        item.thumbnail = waiting_thumbnail(entry->id, runner.box().png_path(entry->id));
        items.push_back(std::move(item));
    }
    // Drops cached thumbnails whose outbox entry is gone, so the hash holds only current entries;
    // erase returns the next iterator.
    for (auto known = waiting_thumbnails_.begin(); known != waiting_thumbnails_.end();) {
        const bool gone = std::none_of(waiting.begin(), waiting.end(),
                                       [&](const outbox::Entry& entry) { return entry.id == known.key(); });
        known = gone ? waiting_thumbnails_.erase(known) : std::next(known);
    }
    // Without the thumbnails: the list asks for those of the lines it shows.
    for (history::Record& record : db().latest(history::KEEP, false)) {
        HistoryItem item;
        item.id = record.id;
        item.link = record.link;
        // The link doubles as the title of an uploaded line.
        item.title = record.link;
        item.detail = QStringLiteral("%1 · %2 · %3")
                          .arg(when(record.time), cli_history::size_text(record),
                               source_text(record.source, record.file_name));
        item.local_path = record.local_path;
        items.push_back(std::move(item));
    }
    return items;
}

history::History& HistoryController::db()
{
    // Opened on first use; an empty history_path_ is handed on as it is.
    if (!db_)
        db_ = std::make_unique<history::History>(history_path_);
    return *db_;
}

QByteArray HistoryController::waiting_thumbnail(const QString& outbox_id, const QString& png)
{
    // A hit is returned even when empty, meaning a read is running or failed, so each id is read
    // at most once while it stays cached.
    if (const auto known = waiting_thumbnails_.constFind(outbox_id); known != waiting_thumbnails_.constEnd())
        return *known;
    // The empty placeholder goes in before the worker starts, so refreshes during the read do not
    // start a second one.
    waiting_thumbnails_.insert(outbox_id, {});
    // QPointer lets the queued lambda notice that the controller was destroyed while the worker
    // was reading.
    QPointer<HistoryController> self(this);
    QThreadPool::globalInstance()->start([self, outbox_id, png] {
        const QImage image(png);
        // A missing or unreadable PNG yields a null image and so an empty thumbnail.
        const QByteArray thumbnail = image.isNull() ? QByteArray() : history::make_thumbnail(image);
        // Back on the interface thread, where the pointer may be looked at.
        QMetaObject::invokeMethod(
            qApp,
            [self, outbox_id, thumbnail] {
                // An empty result is not stored; the placeholder stays, so a failed read is not
                // retried while the entry waits.
                if (!self || thumbnail.isEmpty())
                    return;
                self->waiting_thumbnails_.insert(outbox_id, thumbnail);
                if (self->window_)
                    self->window_->set_waiting_thumbnail(outbox_id, thumbnail);
            },
            Qt::QueuedConnection);
    });
    return {};
}

} // namespace lumora
