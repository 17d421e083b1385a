/*
 * Drives the desktop program through a fixed series of states and saves a screen grab of each one.
 * All scenes share one Shell, held in a file-scope pointer and built lazily by the first scene
 * that needs it, so each scene starts from whatever state the earlier ones left. For example,
 * login-code waits for the main page that main and main-link then capture. wait_until and settle
 * keep the Qt event loop running instead of simply sleeping, so windows get painted. save grabs a
 * widget's native window, and save_modal queues a zero-delay timer before opening a blocking
 * dialog so the timer can capture and dismiss it. scenes() lists the scenes in run order, wraps
 * each overlay scene so the window steps aside, and appends the history and editor scenes.
 */
#include "scenes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <memory>

#include "app/login_page.h"
#include "app/main_window.h"
#include "app/shell/shell.h"
#include "app/shell/tray_controller.h"

namespace lumora::screenshots {

bool wait_until(const std::function<bool()>& condition, int timeout_ms)
{
    // The deadline starts here, so time spent inside condition() and processEvents counts against
    // timeout_ms too.
    QDeadlineTimer deadline(timeout_ms);
    // The condition is checked before the deadline, so a condition that already holds returns true
    // even with a timeout of 0.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Each round processes events for at most 50 ms; the 10 ms sleep keeps the loop from
        // spinning when no events are pending.
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return true;
}

namespace {

// Lets the X server and the compositor-free window manager catch up with the last paint.
void settle()
{
    // There is no condition to end it early, so every call, and with it every save, spends the
    // full 300 ms processing events.
    QDeadlineTimer deadline(300);
    while (!deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
}

QPushButton* button(QWidget* root, const QString& text)
{
    // Returns the first push button anywhere under root whose text matches exactly. The callers
    // click the result at once, so a button with exactly this text must exist.
    for (QPushButton* candidate : root->findChildren<QPushButton*>())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

// Stays null until shell() first runs; finish() resets it before the application is torn down.
std::unique_ptr<Shell> instance;

// The program's one shell of the run with its window, built by the first scene that needs it.
Shell& shell()
{
    // Only the first call builds the shell, shows its window and waits up to the default 10 s for
    // the platform window to be exposed.
    if (!instance) {
        instance = std::make_unique<Shell>();
        LumoraWindow& window = instance->window();
        window.show_window();
        // Because && short-circuits, windowHandle() is only dereferenced once the widget reports
        // itself visible.
        wait_until([&window] { return window.isVisible() && window.windowHandle()->isExposed(); });
    }
    return *instance;
}

LumoraWindow* window()
{
    return &shell().window();
}

bool main_page_shown()
{
    // Compares the index of the first QStackedWidget found under the window with the main page's
    // index.
    return window()->findChild<QStackedWidget*>()->currentIndex() == LumoraWindow::PAGE_MAIN;
}

bool scene_login(const Context& context)
{
    // This is the first scene in scenes(), so its call to window() is the one that builds and
    // shows the shell.
    LumoraWindow* w = window();
    return save(context, w, QStringLiteral("window-login"));
}

bool scene_login_server(const Context& context)
{
    LumoraWindow* w = window();
    QLineEdit* field = w->login_page()->findChild<QLineEdit*>();
    // The server field is revealed by the "Ändern" button only when it is hidden, so the click is
    // skipped if the field is already showing.
    if (!field->isVisible())
        button(w->login_page(), QStringLiteral("Ändern"))->click();
    field->setText(context.server);
    w->fit();
    return save(context, w, QStringLiteral("window-login-server"));
}

bool scene_login_code(const Context& context)
{
    LumoraWindow* w = window();
    // The label named "code" must exist. If it doesn't become visible within 10 s, the scene fails
    // without saving anything.
    button(w->login_page(), QStringLiteral("Kein Browser hier? Mit Code anmelden"))->click();
    QLabel* code = w->login_page()->findChild<QLabel*>(QStringLiteral("code"));
    if (!wait_until([code] { return code->isVisible(); }))
        return false;
    // The picture is saved first; the wait of up to 30 s for the main page comes after it.
    // scene_main runs next and fails unless that page is showing, and both the save and the page's
    // arrival count toward this scene's result.
    const bool saved = save(context, w, QStringLiteral("window-login-code"));
    return wait_until(main_page_shown, 30000) && saved;
}

bool scene_main(const Context& context)
{
    LumoraWindow* w = window();
    // Relies on login-code having reached the main page, and fails rather than capturing some
    // other page.
    if (!main_page_shown())
        return false;
    return save(context, w, QStringLiteral("window-main"));
}

bool scene_main_link(const Context& context)
{
    LumoraWindow* w = window();
    // The link is a fixed path under the configured server address. It stays set for the second
    // picture, where only the status changes from success to error.
    w->set_last_link(context.server + QStringLiteral("/i/k3Qx9ZtB.png"));
    w->set_status(QStringLiteral("Hochgeladen, Link kopiert."), QStringLiteral("ok"));
    const bool ok = save(context, w, QStringLiteral("window-main-link"));
    w->set_status(QStringLiteral("Upload fehlgeschlagen: Server antwortet nicht (HTTP 502)."),
                  QStringLiteral("error"));
    // The second save runs even when the first one failed, because it is evaluated before && ok.
    return save(context, w, QStringLiteral("window-main-error")) && ok;
}

bool scene_menu(const Context& context)
{
    LumoraWindow* w = window();
    auto* menu_button = w->findChild<QToolButton*>(QStringLiteral("menuButton"));
    QMenu* menu = w->window_menu();
    // popup() takes screen coordinates, so the button's lower-left corner is mapped to global
    // coordinates and the menu opens right under the button.
    menu->popup(menu_button->mapToGlobal(QPoint(0, menu_button->height())));
    wait_until([menu] { return menu->isVisible(); });
    // Highlights the first entry for the picture. With an empty menu, value(0) yields null, and no
    // entry is highlighted.
    menu->setActiveAction(menu->actions().value(0));
    const bool ok = save(context, menu, QStringLiteral("window-menu"));
    // Hidden again so the next scene does not start with a popup open.
    menu->hide();
    return ok;
}

bool scene_tray_menu(const Context& context)
{
    LumoraWindow* w = window();
    QMenu* menu = shell().tray().menu();
    // Placed 24 px to the right of the window's top-right corner rather than at the tray icon, so
    // the menu appears beside the window.
    menu->popup(w->geometry().topRight() + QPoint(24, 0));
    wait_until([menu] { return menu->isVisible(); });
    const bool ok = save(context, menu, QStringLiteral("tray-menu"));
    menu->hide();
    return ok;
}

// The top right corner of the screen, where the session's tray shows the program's icon.
bool scene_tray(const Context& context)
{
    // Called only for its effect: it makes sure the shell exists and its window is shown before
    // the tray is queried.
    window();
    // Fails when no system tray is available, or the icon is not visible, within the default 10 s.
    if (!wait_until([] {
            return QSystemTrayIcon::isSystemTrayAvailable() && shell().tray().tray_icon()->isVisible();
        }))
        return false;
    settle();
    QScreen* screen = QGuiApplication::primaryScreen();
    // The strip is 240 × 40 pixels and flush with the screen's right edge. right() is the last
    // pixel column, so on a screen 1920 pixels wide right() is 1919 and the strip covers columns
    // 1680 to 1919.
    const QRect area(screen->geometry().right() - 239, 0, 240, 40);
    // Window id 0 grabs from the whole screen rather than from one window.
    const QPixmap picture = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    return picture.save(context.out.filePath(QStringLiteral("tray.png")));
}

bool scene_info(const Context& context)
{
    return save_modal(context, QStringLiteral("info-box"), [] { shell().show_info(); });
}

bool scene_logout(const Context& context)
{
    // save_modal ends the sign-out question with QDialog::Rejected, the same result as cancelling
    // it.
    return save_modal(context, QStringLiteral("logout-question"), [] { shell().sign_out(); });
}

} // namespace

bool save(const Context& context, QWidget* widget, const QString& name)
{
    // Settling first gives the last paint time to reach the screen before the grab.
    settle();
    // A widget that is not yet on any screen falls back to the primary screen.
    QScreen* screen = widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    const QPixmap picture = screen->grabWindow(widget->winId());
    // A null grab counts as failure and writes no file.
    return !picture.isNull() && picture.save(context.out.filePath(name + QStringLiteral(".png")));
}

bool save_modal(const Context& context, const QString& name, const std::function<void()>& open)
{
    // The timer lambda captures these by reference. The function only returns after done is set,
    // so they still exist whenever the lambda runs.
    bool saved = false;
    bool done = false;
    shell(); // built first: its own waiting would run the timer before the dialog exists
    // The zero-delay timer fires in the first event loop that runs after open() starts. For a
    // blocking dialog that is the dialog's own loop; for one that returns at once it is the
    // wait_until below.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = nullptr;
        // The result of this wait is not needed: if no modal widget appears, dialog stays null,
        // and that case is handled below.
        wait_until([&] {
            dialog = QApplication::activeModalWidget();
            return dialog && dialog->isVisible();
        });
        // done is set before the early return, so the outer wait also ends when no dialog
        // appeared, with saved still false.
        done = true;
        if (!dialog)
            return;
        saved = save(context, dialog, name);
        // A message box without an escape button ignores close(); done() ends any dialog.
        if (auto* box = qobject_cast<QDialog*>(dialog))
            box->done(QDialog::Rejected);
        else
            dialog->close();
    });
    // Window-modal dialogs come back at once; others wait in a loop of their own until the timer closed them.
    open();
    // After a blocking dialog, done is already true when open() returns. Otherwise this loop runs
    // the timer and waits until it has finished.
    wait_until([&] { return done; });
    return saved;
}

void finish()
{
    // The shell is destroyed first, then the overlay and history finishers run.
    instance.reset();
    finish_overlay_scenes();
    finish_history_scenes();
}

std::vector<Scene> scenes()
{
    // The order matters because all scenes share one shell. login-code must run before main and
    // main-link, which need the main page it waits for.
    std::vector<Scene> all{
        {"login", scene_login},
        {"login-server", scene_login_server},
        {"login-code", scene_login_code},
        {"main", scene_main},
        {"main-link", scene_main_link},
        {"menu", scene_menu},
        {"tray-menu", scene_tray_menu},
        {"tray", scene_tray},
        {"info", scene_info},
        {"logout", scene_logout},
    };
    // The capture road steps the window aside before an overlay comes; the overlay pictures show the
    // desktop without it, as a user sees them.
    for (const Scene& scene : overlay_scenes())
        all.push_back({scene.name, [run = scene.run](const Context& context) {
                           // This is read when the scene runs, not when the list is built. If no
                           // scene has built the shell yet, the overlay scene runs without
                           // stepping anything aside.
                           LumoraWindow* shown = instance ? &instance->window() : nullptr;
                           if (shown)
                               shown->step_aside();
                           // A condition that never holds turns wait_until into a fixed 300 ms
                           // pause that keeps processing events, so the window's move takes effect
                           // before the overlay opens.
                           wait_until([] { return false; }, 300);
                           const bool ok = run(context);
                           if (shown)
                               shown->come_back();
                           return ok;
                       }});
    // History scenes come first, then editor scenes; both are appended unwrapped, after the
    // overlay scenes.
    for (auto& more : {history_scenes(), editor_scenes()})
        for (const Scene& scene : more)
            all.push_back(scene);
    return all;
}

} // namespace lumora::screenshots
