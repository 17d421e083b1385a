// The tray icon in a real XEmbed system tray (trayer): it appears, a click brings the window back, its menu
// works with real clicks, and closing hides to the tray with a hint given once per user.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/gui_start.h"
#include "app/shell/shell.h"
#include "app/theme.h"
#include "core/config.h"
#include "platform/platform.h"
#include "support/desktop.h"
#include "window_support.h"

using namespace lumora;

namespace {

bool start_tray(test::Child& trayer)
{
    return trayer.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                                   "24", "--SetDockType", "false"}) &&
           test::wait_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000);
}

// The widget Qt embeds into an XEmbed tray for the icon.
QWidget* icon_widget()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QSystemTrayIconSys"))
            return widget;
    return nullptr;
}

// Where the X server shows the icon: inside the tray at the screen's top right corner (trayer's place).
QPoint icon_centre()
{
    QWidget* widget = icon_widget();
    if (!widget)
        return {};
    const auto origin = platform::x11_window_origin(widget->winId());
    return origin ? QPoint(origin->first, origin->second) + widget->rect().center() : QPoint();
}

bool icon_embedded(Shell& shell)
{
    const QPoint centre = icon_centre();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    return shell.tray().tray_icon()->isVisible() && centre.y() < 24 && centre.x() > screen.width() - 60;
}

// The balloon Qt shows for a tray message on an XEmbed tray.
bool balloon_shown()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QBalloonTip") && widget->isVisible())
            return true;
    return false;
}

} // namespace

TEST(XEmbedTray, IconMenuAndHideToTray)
{
    install_qt_translation(*qApp);
    theme::apply(*qApp);
    test::FreshHome home;
    test::Child trayer;
    // The icon is created before the tray exists and shows up once it does.
    Shell shell;
    LumoraWindow& window = shell.window();
    window.show_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(start_tray(trayer));
    ASSERT_TRUE(test::wait_until([&] { return icon_embedded(shell); }, 10000));

    // Closing hides into the tray and gives the hint once.
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(Config().flag("tray_hint_shown", false));
    EXPECT_TRUE(test::wait_until(balloon_shown));
    // Before a capture reads the screen the balloon goes.
    bool cleared = false;
    shell.tray().clear_messages([&] { cleared = true; });
    ASSERT_TRUE(test::wait_until([&] { return cleared; }));
    EXPECT_FALSE(balloon_shown());

    // A left click on the icon brings the window back.
    const QPoint icon = icon_centre();
    ASSERT_TRUE(test::xdotool_click_at(icon));
    ASSERT_TRUE(test::wait_until([&] { return window.isVisible(); }));

    // The icon's menu, opened and used by real clicks.
    window.hide();
    ASSERT_TRUE(test::xdotool_click_at(icon, 3));
    QMenu* menu = shell.tray().menu();
    ASSERT_TRUE(test::wait_until([&] { return menu->isVisible(); }));
    QAction* show = menu->actions().value(2);
    ASSERT_EQ(show->text(), "Fenster anzeigen");
    ASSERT_TRUE(test::xdotool_click_at(menu->mapToGlobal(menu->actionGeometry(show).center())));
    ASSERT_TRUE(test::wait_until([&] { return window.isVisible() && !menu->isVisible(); }));

    // "Beenden" from the tray ends the event loop and saves the settings.
    QTimer::singleShot(0, [&] {
        test::xdotool_click_at(icon, 3);
        test::wait_until([&] { return menu->isVisible(); });
        QAction* quit = menu->actions().last();
        test::xdotool_click_at(menu->mapToGlobal(menu->actionGeometry(quit).center()));
    });
    QTimer::singleShot(20000, [] { QApplication::exit(2); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(Config().text("mode"), "Bereich auswählen");
}

TEST(XEmbedTray, TheHintComesOncePerUser)
{
    test::FreshHome home;
    Config().set("tray_hint_shown", true);
    test::Child trayer;
    Shell shell;
    LumoraWindow& window = shell.window();
    window.show_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(start_tray(trayer));
    ASSERT_TRUE(test::wait_until([&] { return icon_embedded(shell); }, 10000));
    window.close();
    EXPECT_FALSE(window.isVisible());
    QApplication::processEvents();
    EXPECT_FALSE(balloon_shown());
}
