#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <vector>

// Helpers for driving the settings dialog in tests.
namespace lumora::test {

// Answers every message box that comes up while it lives, noting its title and text.
class MessageBoxCatcher {
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
    };
    MessageBoxCatcher()
    {
        timer_.setInterval(30);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            boxes.push_back({box->windowTitle(), box->text(), box->icon()});
            box->done(QMessageBox::Ok);
        });
        timer_.start();
    }
    std::vector<Box> boxes;

private:
    QTimer timer_;
};

// The child of a type whose text (button, check box, label) is text; nullptr when there is none.
template <typename T> T* find_by_text(QWidget* root, const QString& text)
{
    for (T* child : root->findChildren<T*>())
        if (child->text() == text)
            return child;
    return nullptr;
}

// Clicks a check box on its indicator: a check box reacts only on its box and its text, not on the rest of
// the width a layout gives it.
inline void click_check_box(QWidget* box)
{
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
}

} // namespace lumora::test
