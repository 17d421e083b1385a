#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>
#include <QtTest/qtestspontaneevent.h>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

#include "editor/canvas.h"
#include "editor/editing.h"
#include "editor/render.h"
#include "editor/tool_panel.h"

namespace lumora::test {

// A grey picture with a checker board in its lower half, so redactions change pixels there.
inline QImage sample_image(int width = 240, int height = 180)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(90, 90, 90));
    QPainter painter(&image);
    for (int y = height / 2; y < height; y += 8)
        for (int x = 0; x < width; x += 8)
            if (((x + y) / 8) % 2 == 0)
                painter.fillRect(x, y, 8, 8, QColor(250, 250, 250));
    return image;
}

// A panel and a canvas in a shown top-level window on the test's X server.
struct CanvasHost {
    explicit CanvasHost(const QImage& image = sample_image(), Config* config = nullptr)
    {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        panel = new ToolPanel(config, window.get());
        layout->addWidget(panel);
        canvas = new Canvas(image, window.get());
        editing::attach(*panel, *canvas);
        layout->addWidget(canvas);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        canvas->setFocus();
    }
    std::unique_ptr<QWidget> window;
    ToolPanel* panel = nullptr;
    Canvas* canvas = nullptr;
};

// Widget position of an image position on the canvas.
inline QPoint at(const Canvas* canvas, QPointF image_pos)
{
    return (image_pos * canvas->scale()).toPoint();
}

// A left-button drag in image pixels through steps moves.
inline void drag(Canvas* canvas, QPointF from, QPointF to, int steps = 8,
                 Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTest::mousePress(canvas, Qt::LeftButton, mods, at(canvas, from));
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(canvas, at(canvas, from + (to - from) * (qreal(i) / steps)));
    QTest::mouseRelease(canvas, Qt::LeftButton, mods, at(canvas, to));
}

// A drag whose pointer path is fixed on the screen, as a hand's is, even while the view under it scrolls.
inline void drag_on_screen(Canvas* canvas, QPointF from, QPoint delta, int steps,
                           Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    const QPoint start = canvas->mapToGlobal(at(canvas, from));
    QTest::mousePress(canvas, Qt::LeftButton, mods, at(canvas, from));
    for (int i = 1; i <= steps; ++i) {
        QMouseEvent move(QEvent::MouseMove, canvas->mapFromGlobal(start + delta * i / steps), Qt::NoButton,
                         Qt::LeftButton, mods);
        QSpontaneKeyEvent::setSpontaneous(&move);
        QApplication::sendEvent(canvas, &move);
    }
    QTest::mouseRelease(canvas, Qt::LeftButton, mods, canvas->mapFromGlobal(start + delta));
}

// A wheel turn as the window system delivers it: unaccepted, it travels to the scroll area.
inline void wheel(QWidget* widget, QPoint pos, int angle, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWheelEvent event(pos, widget->mapToGlobal(pos), {}, {0, angle}, Qt::NoButton, mods, Qt::NoScrollPhase,
                      false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::sendEvent(widget, &event);
}

inline void click(Canvas* canvas, QPointF pos)
{
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, at(canvas, pos));
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, at(canvas, pos));
}

// Types text code point by code point, as a keyboard layout would deliver it.
inline void type(QWidget* widget, const QString& text)
{
    for (uint code : text.toUcs4()) {
        const QString one = QString::fromUcs4(&code, 1);
        const Qt::Key key = code < 0x10000 && one.at(0).isLetterOrNumber()
                                ? Qt::Key(one.toUpper().at(0).unicode())
                                : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Press, widget, key, one, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, key, one, Qt::NoModifier);
    }
}

inline bool same_color(QRgb a, QColor b, int tolerance = 2)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

} // namespace lumora::test
