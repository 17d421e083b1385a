// The canvas's mark list with its history, re-rendering and painting.
#include "editor/canvas.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/palette.h"
#include "editor/render.h"
#include "editor/text_caret.h"

namespace lumora {

namespace {

// The limits for set_scale: a 4000-pixel-wide image spans 200 to 32000 widget pixels.
constexpr qreal MIN_SCALE = 0.05;
constexpr qreal MAX_SCALE = 8.0;
constexpr int BLINK_MS = 530;

bool is_redaction(const Mark& mark)
{
    return std::holds_alternative<Redaction>(mark);
}

// The pen is not cosmetic, so its width is in the painter's units. Callers pass a width divided by
// scale_: 1.0 / scale_ at scale 2 is 0.5 image pixels, which is drawn one screen pixel wide.
QPen dashed(qreal width, int alpha = 255)
{
    QColor color(palette::SAFELIGHT);
    color.setAlpha(alpha);
    QPen pen(color, width, Qt::DashLine);
    pen.setCosmetic(false);
    return pen;
}

// Whether every pixel of a 32-bit ARGB picture is opaque.
bool all_opaque(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        // ANDing every pixel of a row leaves the alpha byte at 255 only when each pixel in the row
        // is opaque; the first row holding a translucent pixel ends the scan.
        QRgb all = 0xffffffff;
        for (int x = 0; x < image.width(); ++x)
            all &= line[x];
        if (qAlpha(all) != 255)
            return false;
    }
    return true;
}

// Qt scales smoothly only premultiplied pixels and converts others first: a full-size copy, 33 MB for a 4K
// picture. The pixels of an opaque picture are the same in both forms, so it is read as premultiplied in
// place.
QImage smooth_scaled(const QImage& image, QSize size, bool opaque)
{
    // Translucent pixels differ in premultiplied form, so they and other formats go through Qt's
    // normal path with its conversion.
    if (!opaque || image.format() != QImage::Format_ARGB32)
        return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // view reads image's pixels without copying them. It is used only inside this call, and only
    // the scaled result is returned.
    const QImage view(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                      QImage::Format_ARGB32_Premultiplied);
    return view.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

// base_ is converted to ARGB32 once so that all_opaque and smooth_scaled can read its pixels as
// QRgb. rendered_ starts out as that base with no marks.
Canvas::Canvas(const QImage& image, QWidget* parent, ViewDrag alt_drag)
    : QWidget(parent), base_(image.convertToFormat(QImage::Format_ARGB32)), keys_(keymap::defaults()),
      alt_drag_(std::move(alt_drag)), rendered_(base_)
{
    // Without an alpha channel the base is known to be opaque; otherwise opaque_ stays unknown
    // until the first scaled paint checks it.
    if (!image.hasAlphaChannel())
        opaque_ = true;
    blink_ = new QTimer(this);
    blink_->setInterval(BLINK_MS);
    connect(blink_, &QTimer::timeout, this, &Canvas::blink_caret);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The empty list counts as rendered, so a first rerender with nothing hidden and live off
    // skips render_visible.
    rendered_generation_ = generation_;
    set_scale(1.0);
    tool_changed(options_.tool);
}

Canvas::~Canvas() = default;

void Canvas::set_scale(qreal scale)
{
    // The size is rounded and never falls below 1×1; for example 1920×1080 at 0.05 gives 96×54.
    scale_ = std::clamp(scale, MIN_SCALE, MAX_SCALE);
    const int width = std::max(1, int(std::lround(base_.width() * scale_)));
    const int height = std::max(1, int(std::lround(base_.height() * scale_)));
    setFixedSize(width, height);
    // The cached small picture no longer fits the new size; paintEvent builds it again when it is
    // needed.
    scaled_ = QImage();
    update();
}

void Canvas::set_live(bool live)
{
    if (live_ == live)
        return;
    live_ = live;
    rerender();
}

// ---- list changes
// ------------------------------------------------------------------------------------------

void Canvas::change(MarkList marks)
{
    // Clearing restyling_ means a later restyle does not join an undo step from before this
    // change.
    restyling_.reset();
    // The old list becomes one undo step and all redo states are dropped, so history grows by one
    // per change, without limit.
    history_.push_back(std::move(marks_));
    undone_.clear();
    marks_ = std::move(marks);
    // A new generation makes rerender render again even when the hidden marks are the same.
    ++generation_;
    // A selection that points past the shortened list is dropped.
    if (selected_ && *selected_ >= int(marks_.size()))
        select(std::nullopt);
    rerender();
}

// A press, a drag or an edited text refers to its mark by position; a list change from the keyboard ends
// them first so that they never hide or replace another mark.
void Canvas::end_gestures()
{
    if (item_press_) {
        item_press_.reset();
        moved_item_.reset();
        tool_changed(options_.tool);
    }
    // Only a draft that edits an existing mark refers to an index; a new text draft stays open.
    if (draft_ && editing_)
        cancel_text();
}

void Canvas::add(const Mark& mark)
{
    MarkList next = marks_;
    next.push_back(mark);
    change(std::move(next));
}

void Canvas::delete_selected()
{
    if (!selected_ || *selected_ < 0 || *selected_ >= int(marks_.size()))
        return;
    // Gestures end before the erase, so a pending press or an edited text cannot keep an index
    // that now names the next mark.
    end_gestures();
    const int index = *selected_;
    select(std::nullopt);
    MarkList next = marks_;
    next.erase(next.begin() + index);
    change(std::move(next));
}

void Canvas::undo()
{
    // With a draft open, undo only discards the draft and leaves the list as it is; the next undo
    // steps back.
    if (draft_) {
        cancel_text();
        return;
    }
    if (history_.empty())
        return;
    end_gestures();
    restyling_.reset();
    // The current list goes to undone and the last history state becomes current; redo does the
    // reverse. The selection is cleared because its index may name a different mark in the
    // restored list.
    undone_.push_back(std::move(marks_));
    marks_ = std::move(history_.back());
    history_.pop_back();
    ++generation_;
    select(std::nullopt);
    rerender();
}

void Canvas::redo()
{
    if (undone_.empty())
        return;
    end_gestures();
    restyling_.reset();
    history_.push_back(std::move(marks_));
    marks_ = std::move(undone_.back());
    undone_.pop_back();
    ++generation_;
    select(std::nullopt);
    rerender();
}

void Canvas::rebase(const QImage& image, const QPointF& offset)
{
    // Every stored state is shifted, not only the current list, so undo after a rebase puts marks
    // in the right place on the new base. An offset of (−100, −50) moves a mark at (300, 200) to
    // (200, 150).
    const auto shift = [&](MarkList& list) {
        for (Mark& mark : list)
            mark = marks::translated(mark, offset); // a redaction rounds the offset to whole pixels
    };
    shift(marks_);
    for (MarkList& state : history_)
        shift(state);
    for (MarkList& state : undone_)
        shift(state);
    if (draft_)
        draft_->pos += offset;
    if (moved_item_)
        moved_item_ = marks::translated(*moved_item_, offset);
    if (item_press_)
        item_press_->origin += offset;
    base_ = image.convertToFormat(QImage::Format_ARGB32);
    // The opacity of the new base is unknown again, unless it has no alpha channel.
    opaque_.reset();
    if (!image.hasAlphaChannel())
        opaque_ = true;
    // The generation bump forces a render on the new base; set_scale fits the widget to its size.
    ++generation_;
    set_scale(scale_);
    rerender();
}

void Canvas::release_pictures()
{
    // std::exchange leaves the widget holding null pictures at once. The shared vector is then
    // their last holder, so resetting it in the pool task frees them away from the GUI thread.
    auto pictures = std::make_shared<std::vector<QImage>>();
    for (QImage* picture : {&base_, &rendered_, &scaled_})
        pictures->push_back(std::exchange(*picture, QImage()));
    QThreadPool::globalInstance()->start([pictures = std::move(pictures)]() mutable { pictures.reset(); });
}

QImage Canvas::result()
{
    // marks::render starts from base_ with the full list, so live placeholders and the hidden
    // marks of rendered_ play no part in the result.
    commit_text();
    return marks::render(base_, marks_);
}

// ---- rendering
// ---------------------------------------------------------------------------------------------

void Canvas::render_visible(const std::vector<int>& hidden)
{
    MarkList visible;
    std::vector<QRect> placeholders;
    visible.reserve(marks_.size());
    // hidden is searched linearly; rerender puts at most two indexes in it.
    for (int i = 0; i < int(marks_.size()); ++i) {
        if (std::find(hidden.begin(), hidden.end(), i) != hidden.end())
            continue;
        // In live mode redactions are left out of the render and drawn as placeholders on top of
        // all other marks.
        if (live_ && is_redaction(marks_[i])) {
            placeholders.push_back(std::get<Redaction>(marks_[i]).rect.normalized());
            continue;
        }
        visible.push_back(marks_[i]);
    }
    // Into the picture shown so far: a new one beside it would hold a third 4K picture at once.
    marks::render_into(rendered_, base_, visible);
    if (!placeholders.empty()) {
        QPainter painter(&rendered_);
        for (const QRect& rect : placeholders)
            marks::paint_redaction_placeholder(painter, rect);
    }
}

void Canvas::rerender()
{
    // The hidden marks are the ones drawn separately as overlays: the text being edited, shown
    // through the draft, and the mark being dragged, shown as moved_item_.
    std::vector<int> hidden;
    if (editing_)
        hidden.push_back(*editing_);
    // A press that has not moved yet leaves the mark in rendered_.
    if (moved_item_ && item_press_)
        hidden.push_back(item_press_->index);
    // The same list with the same hidden marks renders the same picture: a dragged mark is only repainted.
    if (generation_ != rendered_generation_ || hidden != rendered_hidden_ || live_ != rendered_live_) {
        render_visible(hidden);
        rendered_generation_ = generation_;
        rendered_hidden_ = hidden;
        rendered_live_ = live_;
        // scaled_ was made from the old rendered_, so it is dropped.
        scaled_ = QImage();
        update();
    }
    // changed is emitted on every call, even when rendering was skipped.
    Q_EMIT changed();
}

// ---- painting
// ----------------------------------------------------------------------------------------------

void Canvas::update_image_rect(const QRectF& image_rect)
{
    if (image_rect.isEmpty())
        return;
    // Image coordinates become widget coordinates, grown by 2 pixels on each side for antialiased
    // edges and dashed outlines. The rect (10, 10, 20×20) at scale 0.5 becomes (5, 5, 10×10) and
    // is updated as (3, 3, 14×14).
    const QRectF area(image_rect.topLeft() * scale_, image_rect.bottomRight() * scale_);
    update(area.toAlignedRect().adjusted(-2, -2, 2, 2));
}

QRectF Canvas::draft_frame() const
{
    const TextMark& mark = *draft_;
    QRectF rect = marks::text_rect(mark);
    // An empty draft still gets a frame one average character wide, so the place where text will
    // appear stays visible.
    if (mark.text.isEmpty())
        rect.setWidth(std::max(rect.width(), QFontMetricsF(mark.font).averageCharWidth()));
    const qreal pad = marks::text_padding(mark);
    // The padding is full on the left and right and half above and below.
    return rect.adjusted(-pad, -pad / 2, pad, pad / 2);
}

void Canvas::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setClipRect(event->rect());
    // The screen's own pixels count: at a device-pixel ratio of 2 a scale of 0.5 is one image pixel each.
    const qreal ratio = devicePixelRatioF();
    // Example: scale 0.4 at ratio 2 gives 0.8, so the smooth cached path is taken.
    if (scale_ * ratio < 1.0) {
        // Smoothly scaled once per rendered picture rather than on every repaint.
        const QSize device = (QSizeF(size()) * ratio).toSize();
        // Rebuilt only when the size differs; rerender and set_scale clear scaled_ to a null
        // image, whose size never matches.
        if (scaled_.size() != device) {
            // Marks painted over an opaque picture leave it opaque.
            if (!opaque_)
                opaque_ = all_opaque(base_);
            // opaque_ is worked out once here and kept until rebase resets it.
            scaled_ = smooth_scaled(rendered_, device, *opaque_);
            scaled_.setDevicePixelRatio(ratio);
        }
        const QRectF area(event->rect());
        // The source rectangle is in scaled_'s device pixels: the exposed widget rectangle times
        // the ratio.
        painter.drawImage(area, scaled_, QRectF(area.topLeft() * ratio, area.size() * ratio));
        // In both branches the overlays that follow are painted in image coordinates.
        painter.scale(scale_, scale_);
    } else {
        painter.scale(scale_, scale_);
        // Only the exposed part of rendered_ is drawn, mapped back to image pixels and clipped to
        // the image.
        const QRectF exposed = painter.transform().inverted().mapRect(QRectF(event->rect()));
        const QRect source = exposed.toAlignedRect() & rendered_.rect();
        painter.drawImage(source.topLeft(), rendered_, source);
    }
    paint_overlays(painter);
}

void Canvas::paint_overlays(QPainter& painter)
{
    if (current_) {
        if (!std::holds_alternative<Redaction>(*current_)) {
            marks::paint_mark(painter, rendered_, *current_);
        } else {
            const Redaction& redaction = std::get<Redaction>(*current_);
            // The preview is computed from rendered_ under the rectangle, clipped to the image so
            // that a drag past the edge copies only existing pixels; in live mode only a
            // placeholder is drawn.
            const QRect area = redaction.rect.normalized() & rendered_.rect();
            if (!area.isEmpty()) {
                if (live_)
                    marks::paint_redaction_placeholder(painter, area);
                else
                    painter.drawImage(
                        area.topLeft(),
                        marks::redact_image(rendered_.copy(area), redaction.mode, redaction.strength));
            }
            // The dashed outline uses the unclipped rectangle, so it follows the pointer beyond
            // the image.
            painter.save();
            painter.setPen(dashed(1.0 / scale_));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(QRectF(redaction.rect.normalized()));
            painter.restore();
        }
    }
    if (moved_item_)
        marks::paint_mark(painter, rendered_, *moved_item_);
    if (draft_)
        paint_draft(painter);
    // Frames are drawn only while nothing is being dragged: hover at alpha 120, and the selection
    // at full alpha with its handles.
    if (options_.tool == Tool::Move && !moved_item_) {
        if (hover_item_)
            paint_frame(painter, *hover_item_, 120);
        if (selected_) {
            paint_frame(painter, *selected_, 255);
            paint_handles(painter);
        }
    }
    if (options_.tool == Tool::Pen && hover_) {
        // The radius is half the pen width, at least 0.5. The ring is drawn twice, dark and wide
        // first and then in the pen colour, so it shows on light and dark pixels; dividing by
        // scale_ keeps it 2.5 and 1.2 screen pixels wide.
        const qreal radius = std::max(0.5, options_.pen_width / 2.0);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(0, 0, 0, 160), 2.5 / scale_));
        painter.drawEllipse(*hover_, radius, radius);
        painter.setPen(QPen(options_.pen_color, 1.2 / scale_));
        painter.drawEllipse(*hover_, radius, radius);
        painter.restore();
    }
}

void Canvas::paint_frame(QPainter& painter, int index, int alpha)
{
    if (index < 0 || index >= int(marks_.size()))
        return;
    // A 3-screen-pixel margin at any scale.
    const qreal grow = 3.0 / scale_;
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(dashed(1.5 / scale_, alpha));
    painter.drawRect(marks::bounds(marks_[index]).adjusted(-grow, -grow, grow, grow));
    painter.restore();
}

void Canvas::paint_handles(QPainter& painter)
{
    if (!selected_ || *selected_ < 0 || *selected_ >= int(marks_.size()))
        return;
    // Handles are 8 screen pixels square at any scale.
    const qreal half = 4.0 / scale_;
    painter.save();
    painter.setPen(QPen(QColor(8, 10, 12), 1.0 / scale_));
    painter.setBrush(QColor(palette::SAFELIGHT));
    for (const marks::HandleAt& handle : marks::handles(marks_[*selected_]))
        painter.drawRect(QRectF(handle.pos - QPointF(half, half), QSizeF(2 * half, 2 * half)));
    painter.restore();
}

void Canvas::paint_draft(QPainter& painter)
{
    const TextMark& mark = *draft_;
    marks::paint_mark(painter, rendered_, mark);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(dashed(1.0 / scale_));
    painter.drawRect(draft_frame());
    if (caret_visible_ && hasFocus()) {
        const QFontMetricsF metrics(mark.font);
        const caret::Place place = caret::place(mark.text, caret_);
        // x is the advance of the text before the caret on its line; y is the line number times
        // the line spacing, so a caret on the second line sits one lineSpacing below pos.
        const qreal x = mark.pos.x() + metrics.horizontalAdvance(place.line_before);
        const qreal y = mark.pos.y() + place.line * metrics.lineSpacing();
        // The caret width grows with the font: 1.5 up to a 24-pixel font, 3 at 48 pixels.
        const qreal width = std::max(1.5, mark.font.pixelSize() / 16.0);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(mark.color, width));
        painter.drawLine(QPointF(x, y + 1), QPointF(x, y + metrics.height() - 1));
    }
    painter.restore();
}

} // namespace lumora
