/*
 * Helpers the window tests share. They find widgets, answer a modal box from a queued timer, and
 * sign in from a ready token. They also drive the real pointer through xdotool, paint a picture
 * over the primary screen, and read the desktop notifications sent on the session bus by parsing
 * the output of a dbus-monitor child process.
 */
#include "window_support.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>

#include "support/desktop.h"
#include "support/pattern.h"
#include "support/process.h"

namespace lumora::test {

QPushButton* find_button(QWidget* root, const QString& text)
{
    for (QPushButton* button : root->findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

int current_page(LumoraWindow& window)
{
    return window.findChild<QStackedWidget*>()->currentIndex();
}

void answer_box(const QString& button_text, const std::function<void()>& action, QString* text)
{
    // The timer is queued before action runs, so it fires inside the nested loop of the box that
    // action opens; when no box comes up, text is left untouched.
    QTimer::singleShot(0, [button_text, text] {
        QMessageBox* box = nullptr;
        wait_until([&box] {
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return box && box->isVisible();
        });
        if (!box)
            return;
        if (text)
            *text = box->text();
        // The '&' mnemonic is ignored when matching; with no match the box is rejected so that
        // action can still return.
        for (QAbstractButton* button : box->buttons())
            if (button->text().remove('&') == button_text) {
                button->click();
                return;
            }
        box->reject();
    });
    action();
}

account::Record sign_in_directly(const QString& server, const QString& token, const QString& name)
{
    account::TokenResult result;
    result.access_token = token;
    result.server = ServiceAddress(server);
    result.account = name;
    result.device = "Test";
    return account::sign_in(result);
}

bool xdotool_click_at(const QPoint& global, int button)
{
    // execute waits for xdotool to end; only exit code 0 counts as success.
    return QProcess::execute("xdotool", {"mousemove", QString::number(global.x()),
                                         QString::number(global.y()), "click", QString::number(button)}) == 0;
}

bool xdotool_click(QWidget* widget, int button)
{
    return xdotool_click_at(widget->mapToGlobal(widget->rect().center()), button);
}

bool xdotool(const QStringList& args)
{
    return run_program("xdotool", args).exit_code == 0;
}

QStringList drag(QPoint from, QPoint to)
{
    // From (0,0) to (100,40) this gives mid (50,20) and the words mousemove 0 0 mousedown 1
    // mousemove 50 20 mousemove 100 40 mouseup 1.
    const QPoint mid = (from + to) / 2;
    auto xy = [](QPoint p) { return QStringList{QString::number(p.x()), QString::number(p.y())}; };
    return QStringList{"mousemove"} + xy(from) + QStringList{"mousedown", "1", "mousemove"} + xy(mid) +
           QStringList{"mousemove"} + xy(to) + QStringList{"mouseup", "1"};
}

PatternScreen::PatternScreen() : PatternScreen(pattern_image(0, QGuiApplication::primaryScreen())) {}

PatternScreen::PatternScreen(QImage image) : image_(std::move(image))
{
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint);
    // Spans the whole primary screen; paintEvent draws the image unscaled from the top-left
    // corner.
    setGeometry(QGuiApplication::primaryScreen()->geometry());
}

void PatternScreen::paintEvent(QPaintEvent*)
{
    QPainter(this).drawImage(0, 0, image_);
}

NotificationMonitor::NotificationMonitor()
{
    process_.start(
        "dbus-monitor",
        {"--session", "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"});
    process_.waitForStarted();
}

NotificationMonitor::~NotificationMonitor()
{
    stop_process(process_);
}

std::vector<std::pair<QString, QString>> NotificationMonitor::shown()
{
    // Output is kept whole and parsed anew on each call, so every call returns all notifications
    // since construction, not just the new ones.
    output_ += QString::fromUtf8(process_.readAllStandardOutput());
    std::vector<std::pair<QString, QString>> out;
    for (const QString& block : output_.split("method call", Qt::SkipEmptyParts)) {
        if (!block.contains("member=Notify"))
            continue;
        QStringList strings;
        // A text may run over several lines: it ends at a quotation mark that ends a line.
        static const QRegularExpression string(QStringLiteral("^\\s+string \"(.*?)\"$"),
                                               QRegularExpression::MultilineOption |
                                                   QRegularExpression::DotMatchesEverythingOption);
        // Only string arguments are caught; Notify's numeric replaces_id drops out, so indexes 2
        // and 3 are summary and body, and strings from later arguments such as actions come after
        // them.
        auto it = string.globalMatch(block);
        while (it.hasNext())
            strings << it.next().captured(1);
        // app name, icon, summary, body
        if (strings.size() >= 4)
            out.emplace_back(strings[2], strings[3]);
    }
    return out;
}

} // namespace lumora::test
