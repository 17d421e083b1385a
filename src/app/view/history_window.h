#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QCache>
#include <QDateTime>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QLabel;
class QListView;
class QPushButton;

namespace lumora {

// One line of the "Verlauf" window: an upload of the history, or a capture still waiting in the outbox.
struct HistoryItem {
    bool waiting = false;
    qint64 id = 0;     // the history record's
    QString outbox_id; // the outbox entry's (waiting only)
    QString link;
    QString local_path;   // the local copy, when there is one
    bool refused = false; // a waiting capture the service refused for good
    QString title;        // the link, or the waiting capture's state
    QString detail;       // time, size and source
    QByteArray thumbnail; // JPEG or PNG; empty: none, or an upload's to be asked for when its line shows
};

// The items with their thumbnails, read and decoded only when a line is painted (a thousand of them would
// stall the opening), and kept for the lines seen.
class HistoryModel : public QAbstractListModel {
    Q_OBJECT
public:
    // Every thumbnail is drawn centred in a box of this size, so the texts beside them line up.
    static constexpr QSize ICON_SIZE{96, 60};

    explicit HistoryModel(QObject* parent = nullptr);
    // Where an upload's thumbnail comes from when its item holds none (by the item's id).
    using ThumbnailSource = std::function<QByteArray(qint64 id)>;
    void set_thumbnail_source(ThumbnailSource source) { thumbnail_source_ = std::move(source); }
    void set_items(std::vector<HistoryItem> items);
    // A waiting capture's thumbnail, read after its line was shown.
    void set_waiting_thumbnail(const QString& outbox_id, const QByteArray& thumbnail);
    const HistoryItem* item(const QModelIndex& index) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::vector<HistoryItem> items_;
    ThumbnailSource thumbnail_source_;
    mutable QCache<int, QPixmap> icons_;
};

// The "Verlauf" window: waiting captures on top, then the uploads, newest first; the buttons act on the
// chosen line. A view only: what the user asks for goes out as signals.
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    explicit HistoryWindow(QWidget* parent = nullptr);

    void set_items(std::vector<HistoryItem> items);
    void set_waiting_thumbnail(const QString& outbox_id, const QByteArray& thumbnail);
    // A line below the list: what became of the last action.
    void set_message(const QString& text);
    QListView* list() const { return list_; }
    HistoryModel* model() const { return model_; }

Q_SIGNALS:
    void copy_requested(const QString& link);
    void open_requested(const QString& link);
    void show_local_requested(const QString& path);
    void remove_requested(qint64 id);
    void retry_requested(const QString& outbox_id);
    void discard_requested(const QString& outbox_id);

private:
    void update_buttons();
    const HistoryItem* current() const;

    HistoryModel* model_;
    QListView* list_;
    QLabel* empty_;
    QLabel* message_;
    QPushButton* copy_;
    QPushButton* open_;
    QPushButton* local_;
    QPushButton* remove_;
    QPushButton* retry_;
    QPushButton* discard_;
};

} // namespace lumora
