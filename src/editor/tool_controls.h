#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <QWidget>
#include <vector>

class QSlider;
class QSpinBox;

class QMenu;

namespace lumora {

// The option pages of the tool panel side by side, exactly one visible: the container is as high as the
// highest page and as wide as the visible one (or the widest, when sized for the largest), and a page's
// layout request travels up to (not into) the window.
class OptionPages : public QWidget {
    Q_OBJECT

public:
    explicit OptionPages(QWidget* parent = nullptr);
    void addWidget(QWidget* page);
    void setCurrentIndex(int index);
    int currentIndex() const { return current_; }
    QWidget* currentWidget() const;
    int count() const { return int(pages_.size()); }
    QWidget* widget(int index) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void size_for_largest(bool largest) { largest_ = largest; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Guarded: a retired editor deletes its widgets piece by piece, pages before this one.
    std::vector<QPointer<QWidget>> pages_;
    int current_ = 0;
    bool largest_ = false;
};

// A slider and a spin box on one value; the spin box carries the unit.
class SizeControl : public QWidget {
    Q_OBJECT

public:
    SizeControl(int minimum, int maximum, int value, const QString& suffix = QStringLiteral(" px"),
                const QString& tip = QStringLiteral("Größe"), QWidget* parent = nullptr);
    int value() const;
    void setValue(int value);
    // By max(1, 12 % of the value) per step, clamped to the range.
    void step(int steps);

    QSlider* slider = nullptr;
    QSpinBox* spin = nullptr;

Q_SIGNALS:
    void valueChanged(int value);
};

// A colour with a menu of swatches and "Weitere Farben …".
class ColorButton : public QToolButton {
    Q_OBJECT

public:
    ColorButton(const QString& color, const QString& title, QWidget* parent = nullptr);
    QColor color() const { return color_; }
    // An invalid colour is ignored.
    void set_color(const QColor& color);
    // Opens the colour dialog, modal, and returns at once; a chosen colour comes as colorChanged.
    void pick();
    // The swatches and "Weitere Farben …", opened by a click.
    QMenu* palette_menu() const { return menu_; }

    QString title;

Q_SIGNALS:
    void colorChanged(const QColor& color);

private:
    void draw_icon();
    QColor color_;
    QMenu* menu_ = nullptr;
    QPointer<QWidget> dialog_;
};

} // namespace lumora
