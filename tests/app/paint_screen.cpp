// paint_screen COLOUR: covers the primary screen with a window of that colour, prints "ready" once it is
// painted, and runs until it is stopped. Gives screenshots of a test display a known content.
#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {
class Cover : public QWidget {
public:
    explicit Cover(QColor colour) : colour_(colour)
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), colour_);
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
    bool announced_ = false;
};
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Cover cover(QColor(argc > 1 ? argv[1] : "#336699"));
    cover.setGeometry(app.primaryScreen()->geometry());
    cover.show();
    return app.exec();
}
