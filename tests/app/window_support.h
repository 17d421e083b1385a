#pragma once

#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "app/pipeline/capture_controller.h"
#include "app/shell/account_controller.h"
#include "app/shell/hotkey_controller.h"
#include "app/shell/shell.h"
#include "app/shell/tray_controller.h"
#include "app/shell/update_controller.h"
#include "app/view/update_banner.h"
#include "service/account.h"

namespace lumora::test {

// The push button of root with the given text; nullptr when there is none.
QPushButton* find_button(QWidget* root, const QString& text);
// The page the window's stack shows.
int current_page(LumoraWindow& window);
// Presses the button with text in the next modal box that comes up, and returns the box's text through
// text (when given); runs while action blocks in that box.
void answer_box(const QString& button_text, const std::function<void()>& action, QString* text = nullptr);
// Signs the device in without a flow, with a token the stand-in issued.
account::Record sign_in_directly(const QString& server, const QString& token, const QString& name);
// A real click through the X server (XTEST, xdotool) at a widget's centre, or at a global point.
bool xdotool_click(QWidget* widget, int button = 1);
bool xdotool_click_at(const QPoint& global, int button = 1);
// One xdotool call with args; whether it succeeded.
bool xdotool(const QStringList& args);
// xdotool's words for a left-button drag from from to to, through their midpoint.
QStringList drag(QPoint from, QPoint to);

// A frameless window over the primary screen showing image (by default the position pattern of
// support/pattern.h), below everything the test opens later.
class PatternScreen : public QWidget {
public:
    PatternScreen();
    explicit PatternScreen(QImage image);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage image_;
};

// Records the Notify calls on the session bus, from whichever process makes them.
class NotificationMonitor {
public:
    NotificationMonitor();
    ~NotificationMonitor();
    NotificationMonitor(const NotificationMonitor&) = delete;
    NotificationMonitor& operator=(const NotificationMonitor&) = delete;
    // (title, text) of every notification so far, oldest first.
    std::vector<std::pair<QString, QString>> shown();

private:
    QProcess process_;
    QString output_;
};

} // namespace lumora::test
