/*
 * Keeps the history lines in a list model and draws the window over it. The model decodes a
 * thumbnail only when a line is painted and caches the pixmap by row number, so every reset of the
 * items also empties the cache. A waiting capture's thumbnail arrives later through
 * set_waiting_thumbnail and replaces its empty box. The window's buttons and context menu act on
 * the current line and only emit signals. update_buttons runs after every change of the current
 * line or the items, and set_items keeps the chosen line chosen across a refresh.
 */
#include "app/view/history_window.h"

#include <QBuffer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumora {

namespace {

// The thumbnail in the middle of an icon-sized box; JPEG decodes straight to the smaller size.
QPixmap icon(QByteArray bytes)
{
    // The transparent box is returned even for empty or unreadable bytes, so every line keeps the
    // same icon width.
    QPixmap pixmap(HistoryModel::ICON_SIZE);
    pixmap.fill(Qt::transparent);
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    QSize size = reader.size();
    if (!size.isValid())
        return pixmap;
    // A 1920×1080 image fits 96×60 as 96×54, and the draw below centres it at (0, 3).
    size.scale(HistoryModel::ICON_SIZE, Qt::KeepAspectRatio);
    reader.setScaledSize(size);
    const QImage image = reader.read();
    if (!image.isNull())
        QPainter(&pixmap).drawImage((pixmap.width() - image.width()) / 2,
                                    (pixmap.height() - image.height()) / 2, image);
    return pixmap;
}

} // namespace

HistoryModel::HistoryModel(QObject* parent) : QAbstractListModel(parent)
{
    // Each insert uses the default cost of 1, so at most 300 decoded thumbnails are kept.
    icons_.setMaxCost(300);
}

void HistoryModel::set_items(std::vector<HistoryItem> items)
{
    beginResetModel();
    items_ = std::move(items);
    // The keys are row numbers, which point at other items after the reset.
    icons_.clear();
    endResetModel();
}

void HistoryModel::set_waiting_thumbnail(const QString& outbox_id, const QByteArray& thumbnail)
{
    // Only the leading waiting rows are searched, since waiting captures come before the uploads;
    // the first row with the outbox id takes the thumbnail.
    for (std::size_t row = 0; row < items_.size() && items_[row].waiting; ++row) {
        if (items_[row].outbox_id != outbox_id)
            continue;
        items_[row].thumbnail = thumbnail;
        // Drops any pixmap cached for this row, so the next paint decodes the new bytes.
        icons_.remove(static_cast<int>(row));
        const QModelIndex changed = index(static_cast<int>(row));
        Q_EMIT dataChanged(changed, changed, {Qt::DecorationRole});
        return;
    }
}

const HistoryItem* HistoryModel::item(const QModelIndex& index) const
{
    // Null for an invalid index or a row outside the items, for example when no line is chosen.
    if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(items_.size()))
        return nullptr;
    return &items_[static_cast<std::size_t>(index.row())];
}

int HistoryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const
{
    const HistoryItem* line = item(index);
    if (!line)
        return {};
    switch (role) {
    case Qt::DisplayRole: return QString(line->title + QLatin1Char('\n') + line->detail);
    // A tool tip that looks like markup is shown as markup: the link is escaped into one that is.
    case Qt::ToolTipRole:
        // The link is escaped inside a markup paragraph, so a link containing markup characters
        // shows as text, on one line.
        return line->link.isEmpty()
                   ? QVariant()
                   : QStringLiteral("<p style='white-space:pre'>%1</p>").arg(line->link.toHtmlEscaped());
    case Qt::ForegroundRole:
        if (line->refused)
            return QColor(0xe0, 0x6c, 0x5f);
        return {};
    case Qt::DecorationRole: {
        if (QPixmap* cached = icons_.object(index.row()))
            return *cached;
        QByteArray bytes = line->thumbnail;
        // Only an upload asks the source; a waiting capture keeps its empty box until its
        // thumbnail is set.
        if (bytes.isEmpty() && !line->waiting && thumbnail_source_)
            bytes = thumbnail_source_(line->id);
        const QPixmap pixmap = icon(bytes);
        // A waiting capture's comes later and replaces the empty one.
        if (!bytes.isEmpty())
            icons_.insert(index.row(), new QPixmap(pixmap));
        return pixmap;
    }
    default: return {};
    }
}

// Qt::Window makes this a window of its own even when it has a parent.
HistoryWindow::HistoryWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Verlauf"));
    setObjectName(QStringLiteral("history"));
    model_ = new HistoryModel(this);
    list_ = new QListView(this);
    list_->setModel(model_);
    list_->setIconSize(HistoryModel::ICON_SIZE);
    // Every line has the same height: the view need not measure a thousand of them.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // A right click raises customContextMenuRequested, handled below.
    list_->setContextMenuPolicy(Qt::CustomContextMenu);

    copy_ = new QPushButton(QStringLiteral("Link kopieren"), this);
    open_ = new QPushButton(QStringLiteral("Im Browser öffnen"), this);
    local_ = new QPushButton(QStringLiteral("Lokale Kopie zeigen"), this);
    remove_ = new QPushButton(QStringLiteral("Aus dem Verlauf entfernen"), this);
    retry_ = new QPushButton(QStringLiteral("Jetzt erneut versuchen"), this);
    discard_ = new QPushButton(QStringLiteral("Verwerfen"), this);

    auto* buttons = new QHBoxLayout;
    // The same six buttons appear in the context menu; update_buttons shows either the first four
    // or the last two.
    for (QPushButton* button : {copy_, open_, local_, remove_, retry_, discard_})
        buttons->addWidget(button);
    buttons->addStretch();
    empty_ = new QLabel(QStringLiteral("Noch keine Uploads."), this);
    empty_->setAlignment(Qt::AlignCenter);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("message"));
    // Plain text, so titles and messages are never read as markup.
    for (QLabel* label : {empty_, message_})
        label->setTextFormat(Qt::PlainText);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addWidget(empty_);
    layout->addLayout(buttons);
    layout->addWidget(message_);
    resize(640, 520);

    // Every button acts on current(); with no line chosen it emits nothing.
    connect(copy_, &QPushButton::clicked, this, [this] {
        if (const HistoryItem* line = current())
            Q_EMIT copy_requested(line->link);
    });
    connect(open_, &QPushButton::clicked, this, [this] {
        if (const HistoryItem* line = current())
            Q_EMIT open_requested(line->link);
    });
    connect(local_, &QPushButton::clicked, this, [this] {
        if (const HistoryItem* line = current())
            Q_EMIT show_local_requested(line->local_path);
    });
    connect(remove_, &QPushButton::clicked, this, [this] {
        if (const HistoryItem* line = current())
            Q_EMIT remove_requested(line->id);
    });
    connect(retry_, &QPushButton::clicked, this, [this] {
        if (const HistoryItem* line = current())
            Q_EMIT retry_requested(line->outbox_id);
    });
    connect(discard_, &QPushButton::clicked, this, [this] {
        if (const HistoryItem* line = current())
            Q_EMIT discard_requested(line->outbox_id);
    });
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &HistoryWindow::update_buttons);
    connect(model_, &QAbstractItemModel::modelReset, this, &HistoryWindow::update_buttons);
    // click() on a disabled button does nothing, so a double click copies only an upload's link.
    connect(list_, &QListView::doubleClicked, copy_, &QPushButton::click);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The line under the cursor becomes current first (none over empty space), so the menu
        // offers that line's actions once update_buttons has run.
        list_->setCurrentIndex(list_->indexAt(at));
        // Shown without a loop of its own; it deletes itself once closed.
        auto* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (QPushButton* button : {copy_, open_, local_, remove_, retry_, discard_})
            if (button->isVisible() && button->isEnabled())
                menu->addAction(button->text(), button, &QPushButton::click);
        // A menu that is never shown would never close and delete itself, so it is deleted here.
        if (menu->isEmpty())
            delete menu;
        else
            menu->popup(list_->viewport()->mapToGlobal(at));
    });
    update_buttons();
}

void HistoryWindow::set_items(std::vector<HistoryItem> items)
{
    // The chosen line stays chosen across a refresh when it is still there.
    const HistoryItem* before = current();
    // A waiting capture is matched by its outbox id and an upload by its history id, for example
    // "42".
    const QString key =
        before ? (before->waiting ? before->outbox_id : QString::number(before->id)) : QString();
    model_->set_items(std::move(items));
    for (int row = 0; !key.isEmpty() && row < model_->rowCount(); ++row) {
        const HistoryItem* line = model_->item(model_->index(row));
        if ((line->waiting ? line->outbox_id : QString::number(line->id)) == key) {
            list_->setCurrentIndex(model_->index(row));
            break;
        }
    }
    // Also covers the case where no line matched and the reset left nothing chosen.
    update_buttons();
}

void HistoryWindow::set_waiting_thumbnail(const QString& outbox_id, const QByteArray& thumbnail)
{
    model_->set_waiting_thumbnail(outbox_id, thumbnail);
}

void HistoryWindow::set_message(const QString& text)
{
    message_->setText(text);
}

const HistoryItem* HistoryWindow::current() const
{
    return model_->item(list_->currentIndex());
}

void HistoryWindow::update_buttons()
{
    const bool empty = model_->rowCount() == 0;
    // An empty history hides the list and shows the "Noch keine Uploads." label in its place.
    list_->setVisible(!empty);
    empty_->setVisible(empty);
    const HistoryItem* line = current();
    const bool upload = line && !line->waiting;
    const bool waiting = line && line->waiting;
    copy_->setVisible(!waiting);
    open_->setVisible(!waiting);
    local_->setVisible(!waiting);
    remove_->setVisible(!waiting);
    retry_->setVisible(waiting);
    discard_->setVisible(waiting);
    copy_->setEnabled(upload);
    open_->setEnabled(upload);
    // The local copy is offered only when its file exists at the time the buttons are updated.
    local_->setEnabled(upload && !line->local_path.isEmpty() && QFileInfo::exists(line->local_path));
    remove_->setEnabled(upload);
    retry_->setEnabled(waiting);
    discard_->setEnabled(waiting);
}

} // namespace lumora
