#pragma once

#include <QByteArray>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <vector>

#include "app/view/history_window.h"

namespace lumora {

class OutboxController;

namespace history {
class History;
} // namespace history

// Feeds the "Verlauf" window: the captures waiting in the outbox on top, then the recorded uploads, newest
// first; carries out what the user asks of a line there. The window is made on first use.
class HistoryController : public QObject {
    Q_OBJECT
public:
    // history_path: empty for the data folder's.
    explicit HistoryController(OutboxController& outbox, QString history_path = {},
                               QObject* parent = nullptr);
    ~HistoryController() override;

    // Shows the window with what the history and the outbox hold now.
    void show(const QIcon& icon);
    // The window's lines as they are now.
    std::vector<HistoryItem> items();
    // nullptr until first shown.
    HistoryWindow* window() const { return window_.get(); }

private:
    void refresh();
    void make_window(const QIcon& icon);
    // A waiting capture's thumbnail comes from its PNG, read on a worker thread (a 4K PNG takes a while).
    QByteArray waiting_thumbnail(const QString& outbox_id, const QString& png);

    history::History& db();

    OutboxController& outbox_;
    QString history_path_;
    // Opened on first use, on the interface thread that uses it.
    std::unique_ptr<history::History> db_;
    std::unique_ptr<HistoryWindow> window_;
    QTimer refresh_timer_;
    // Read so far, by outbox id; an empty one is being read or could not be.
    QHash<QString, QByteArray> waiting_thumbnails_;
};

} // namespace lumora
