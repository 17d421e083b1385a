// paint_screen COLOUR|pattern: covers the primary screen with a window of that colour, or with the pattern
// in which every device pixel tells where it is (support/pattern.h), prints "ready" once it is painted, and
// runs until it is stopped. Gives screenshots of a test display a known content.
#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "../support/pattern.h"

namespace {
class Cover : public QWidget {
public:
    Cover(QColor colour, QImage pattern) : colour_(colour), pattern_(std::move(pattern))
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (pattern_.isNull())
            painter.fillRect(rect(), colour_);
        else
            painter.drawImage(QPoint(0, 0), pattern_);
        if (!announced_) {
            announced_ = true;
            // Once the server has drawn it: the next round of the event loop.
            QTimer::singleShot(200, [] {
                std::puts("ready");
                std::fflush(stdout);
            });
        }
    }

private:
    QColor colour_;
    QImage pattern_;
    bool announced_ = false;
};
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString what = QString::fromLocal8Bit(argc > 1 ? argv[1] : "#336699");
    const bool pattern = what == QLatin1String("pattern");
    Cover cover(pattern ? QColor() : QColor(what),
                pattern ? lumora::test::pattern_image(0, app.primaryScreen()) : QImage());
    cover.setGeometry(app.primaryScreen()->geometry());
    cover.show();
    return app.exec();
}
