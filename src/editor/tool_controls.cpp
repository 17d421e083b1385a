/*
 * Three Qt widgets of the tool panel. OptionPages lays its pages out side by side and shows only
 * the one at the current index, watching each page for layout requests so that its ancestors up to
 * the window resize with it. SizeControl ties a slider and a spin box to one value, with the spin
 * box as the source of value() and of valueChanged. ColorButton shows its colour as an 18-pixel
 * icon, opens a menu of swatches in six columns plus a colour dialog, and emits colorChanged
 * whenever set_color accepts a valid colour.
 */
#include "editor/tool_controls.h"

#include <QColorDialog>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QWidgetAction>
#include <cmath>

#include "core/palette.h"
#include "editor/tools.h"

namespace lumora {

// ---- OptionPages
// -------------------------------------------------------------------------------------------

OptionPages::OptionPages(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void OptionPages::addWidget(QWidget* page)
{
    layout()->addWidget(page);
    // A page shows at once only if it lands on the current index, so pages added after
    // setCurrentIndex still follow it.
    page->setVisible(int(pages_.size()) == current_);
    // The filter sees the page's own LayoutRequest events, which eventFilter passes up the parent
    // chain.
    page->installEventFilter(this);
    pages_.push_back(page);
}

void OptionPages::setCurrentIndex(int index)
{
    // The index is stored as given; an index with no page hides every page, since widget returns
    // nullptr for it.
    current_ = index;
    // Hidden first: while the new page shows, the old one still counted, and the window grew to hold both.
    for (int i = 0; i < count(); ++i)
        if (i != index && pages_[i])
            pages_[i]->setVisible(false);
    if (QWidget* page = widget(index))
        page->setVisible(true);
}

// As high as the highest page, so that the rows below stay where they are when the tool changes; as wide as
// the widest page too where the surroundings must not grow with it (the editor window).
QSize OptionPages::sizeHint() const
{
    QSize hint = QWidget::sizeHint();
    for (const QWidget* page : pages_)
        if (page)
            hint = largest_ ? hint.expandedTo(page->sizeHint())
                            : QSize(hint.width(), std::max(hint.height(), page->sizeHint().height()));
    return hint;
}

QSize OptionPages::minimumSizeHint() const
{
    QSize hint = QWidget::minimumSizeHint();
    if (largest_)
        for (const QWidget* page : pages_)
            if (page)
                hint = hint.expandedTo(page->minimumSizeHint());
    // The minimum height is raised to the full sizeHint height, so a layout cannot squeeze the
    // panel below the highest page.
    return hint.expandedTo(QSize(0, sizeHint().height()));
}

QWidget* OptionPages::currentWidget() const
{
    return widget(current_);
}

QWidget* OptionPages::widget(int index) const
{
    return index >= 0 && index < count() ? pages_[index] : nullptr;
}

bool OptionPages::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest) {
        // Surroundings of fixed size (the overlay's toolbar) follow the page.
        for (QWidget* widget = this; widget && !widget->isWindow(); widget = widget->parentWidget()) {
            if (widget->layout())
                widget->layout()->activate();
            widget->updateGeometry();
            widget->adjustSize();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- SizeControl
// -------------------------------------------------------------------------------------------

SizeControl::SizeControl(int minimum, int maximum, int value, const QString& suffix, const QString& tip,
                         QWidget* parent)
    : QWidget(parent)
{
    // Only as wide as its parts: spare width in the row would spread them apart.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    slider = new QSlider(Qt::Horizontal, this);
    slider->setFixedWidth(120);
    spin = new QSpinBox(this);
    spin->setFixedWidth(72);
    spin->setSuffix(suffix);
    for (auto* control : {static_cast<QWidget*>(slider), static_cast<QWidget*>(spin)})
        control->setToolTip(tip);
    slider->setRange(minimum, maximum);
    spin->setRange(minimum, maximum);
    slider->setValue(value);
    spin->setValue(value);
    layout->addWidget(slider);
    layout->addWidget(spin);
    // The two widgets set each other; QSlider and QSpinBox emit only on a real change, so the echo
    // stops after one round. Only the spin box forwards valueChanged, and a slider move reaches it
    // through the spin box.
    connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
    connect(spin, qOverload<int>(&QSpinBox::valueChanged), slider, &QSlider::setValue);
    connect(spin, qOverload<int>(&QSpinBox::valueChanged), this, &SizeControl::valueChanged);
}

int SizeControl::value() const
{
    return spin->value();
}

void SizeControl::setValue(int value)
{
    // Setting the spin box also moves the slider, and the spin box's range clamps the value.
    spin->setValue(value);
}

void SizeControl::step(int steps)
{
    const int current = value();
    // For value 25 one step is lround(3.0) = 3, so two steps give 31; below 5 the step is still 1,
    // since lround(0.48) is 0.
    const int size = std::max(1, int(std::lround(current * 0.12)));
    setValue(current + steps * size);
}

// ---- ColorButton
// -------------------------------------------------------------------------------------------

namespace {

QString swatch_style(const QString& color)
{
    return QStringLiteral("QPushButton#swatch { background: %1; border: 1px solid %2; padding: 0; }"
                          "QPushButton#swatch:hover { border: 2px solid %3; }")
        .arg(color, QLatin1String(palette::LINE), QLatin1String(palette::SAFELIGHT));
}

} // namespace

ColorButton::ColorButton(const QString& color, const QString& title_text, QWidget* parent)
    : QToolButton(parent), title(title_text), color_(color)
{
    setObjectName(QStringLiteral("colorButton"));
    setFixedSize(34, 28);
    setToolTip(QStringLiteral("Farbe"));
    setIconSize(QSize(18, 18));

    // Opened with popup() rather than as the button's own menu, which would wait in a loop of its own.
    auto* menu = new QMenu(this);
    menu_ = menu;
    connect(this, &QToolButton::clicked, menu,
            [this, menu] { menu->popup(mapToGlobal(rect().bottomLeft())); });
    auto* grid_widget = new QWidget(menu);
    auto* grid = new QGridLayout(grid_widget);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setSpacing(4);
    for (int i = 0; i < int(tools::SWATCHES.size()); ++i) {
        const QString name = QString::fromLatin1(tools::SWATCHES[i]);
        auto* swatch = new QPushButton(grid_widget);
        swatch->setObjectName(QStringLiteral("swatch"));
        swatch->setFlat(true);
        swatch->setFixedSize(22, 22);
        swatch->setToolTip(name);
        swatch->setFocusPolicy(Qt::NoFocus);
        swatch->setStyleSheet(swatch_style(name));
        // Six swatches per row: swatch 7 goes to row 1, column 1.
        grid->addWidget(swatch, i / 6, i % 6);
        connect(swatch, &QPushButton::clicked, this, [this, menu, name] {
            set_color(QColor(name));
            menu->close();
        });
    }
    auto* grid_action = new QWidgetAction(menu);
    grid_action->setDefaultWidget(grid_widget);
    menu->addAction(grid_action);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Weitere Farben …"), this, &ColorButton::pick);
    draw_icon();
}

void ColorButton::set_color(const QColor& color)
{
    if (!color.isValid())
        return;
    color_ = color;
    draw_icon();
    Q_EMIT colorChanged(color_);
}

void ColorButton::pick()
{
    // dialog_ is a QPointer, so it is null again once WA_DeleteOnClose has deleted the closed
    // dialog; a visible one is brought forward instead of opening a second.
    if (dialog_ && dialog_->isVisible()) {
        dialog_->raise();
        dialog_->activateWindow();
        return;
    }
    auto* dialog = new QColorDialog(color_, window());
    dialog->setWindowTitle(title);
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Modal for the whole application: overlays on other screens wait for it too.
    dialog->setWindowModality(Qt::ApplicationModal);
    // Only an accepted choice arrives here; set_color drops invalid colours and emits
    // colorChanged.
    connect(dialog, &QColorDialog::colorSelected, this, &ColorButton::set_color);
    dialog_ = dialog;
    dialog->show();
}

void ColorButton::draw_icon()
{
    QPixmap pixmap(18, 18);
    pixmap.fill(color_);
    QPainter painter(&pixmap);
    painter.setPen(QColor(palette::LINE));
    // The rectangle from 0 to 17 with a one-pixel pen outlines the 18-pixel square along its edge.
    painter.drawRect(0, 0, 17, 17);
    setIcon(QIcon(pixmap));
}

} // namespace lumora
