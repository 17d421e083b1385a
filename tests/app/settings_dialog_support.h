#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollArea>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

#include "support/test_env.h"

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

inline QLineEdit* find_by_placeholder(QWidget* root, const QString& placeholder)
{
    for (QLineEdit* field : root->findChildren<QLineEdit*>())
        if (field->placeholderText() == placeholder)
            return field;
    return nullptr;
}

// The innermost open modal window when it is a visible T.
template <typename T> T* active_modal()
{
    auto* widget = qobject_cast<T*>(QApplication::activeModalWidget());
    return widget && widget->isVisible() ? widget : nullptr;
}

// Scrolls the dialog's scroll area to a widget, and whether the widget lies wholly in its visible part.
inline void scroll_to(QWidget* widget)
{
    widget->window()->findChild<QScrollArea*>()->ensureWidgetVisible(widget, 0, 40);
}
inline bool in_view(QWidget* widget)
{
    auto* scroll = widget->window()->findChild<QScrollArea*>();
    const QRect rect(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
    return scroll->viewport()->rect().contains(rect);
}

// Clicks a check box on its indicator: a check box reacts only on its box and its text, not on the rest of
// the width a layout gives it.
inline void click_check_box(QWidget* box)
{
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
}

// Drives modal dialogs that open inside each other (settings, recorder, folder chooser, message boxes): the
// steps run one after another from a timer, which keeps firing inside the dialogs' own event loops. A step
// waits until it is ready, then its action runs from the event loop, so an action may open a modal dialog
// and stay inside it while the later steps go on. A step that is not ready in time fails the script, which
// then closes every modal dialog so that the test gets control back.
class ModalScript : public QObject {
public:
    struct Step {
        QString name;
        std::function<bool()> ready;
        std::function<void()> action;
    };
    explicit ModalScript(std::vector<Step> steps, int step_timeout_ms = 30000)
        : steps_(std::move(steps)), timeout_ms_(step_timeout_ms)
    {
        connect(&timer_, &QTimer::timeout, this, &ModalScript::tick);
        clock_.start();
        timer_.start(40);
    }
    // Every action has started (the last one may still be inside a dialog it opened).
    bool done() const { return next_ == steps_.size() && failure_.isEmpty(); }
    bool failed() const { return !failure_.isEmpty(); }
    // The step that was not ready in time.
    QString failure() const { return failure_; }

private:
    void tick()
    {
        if (!failure_.isEmpty()) {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
                else
                    modal->close();
            }
            return;
        }
        if (next_ == steps_.size()) {
            timer_.stop();
            return;
        }
        Step& step = steps_[next_];
        if (!step.ready || step.ready()) {
            ++next_;
            clock_.restart();
            if (step.action)
                QTimer::singleShot(0, this, step.action);
        } else if (clock_.elapsed() > timeout_ms_) {
            failure_ = step.name;
        }
    }

    std::vector<Step> steps_;
    size_t next_ = 0;
    int timeout_ms_;
    QString failure_;
    QElapsedTimer clock_;
    QTimer timer_;
};

// A "dolphin" at the front of PATH while it lives (a script that does nothing): the settings dialog offers
// the file-manager section only where Dolphin is installed.
class DolphinOnPath {
public:
    DolphinOnPath()
    {
        QFile script(dir_.filePath(QStringLiteral("dolphin")));
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\nexit 0\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env_.set("PATH", dir_.path() + QLatin1Char(':') + QString::fromLocal8Bit(qgetenv("PATH")));
    }
    QString folder() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    ScopedEnv env_;
};

} // namespace lumora::test
