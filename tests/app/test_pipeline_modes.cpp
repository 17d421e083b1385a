// The rest of the window's capture road: the active window through the editor, failures while the window is
// hidden (they come as tray messages), the local copy under the file-name pattern beside the upload, and a
// picture file opened from the window's menu, and the program's own message kept out of the next capture.
#include <QApplication>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/shell/shell.h"
#include "pipeline_support.h"

using namespace lumora;
using namespace lumora::pipeline_test;

namespace {

// Another program's window: every pixel tells where it is inside the window.
QRgb target_at(int x, int y)
{
    return qRgb(255 - x % 256, y % 256, 30);
}

class TargetWindow : public QWidget {
public:
    TargetWindow()
    {
        setWindowTitle("Ziel");
        setGeometry(300, 200, 360, 240);
        setFixedSize(360, 240);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QImage image(size(), QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, target_at(x, y));
        QPainter(this).drawImage(0, 0, image);
    }
};

void choose_button(LumoraWindow& window, const QString& text)
{
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>())
        if (button->text() == text && button->isCheckable())
            button->click();
}

} // namespace

// From the tray menu while the window is hidden: the window another program has active, through the editor.
TEST_F(Pipeline, ActiveWindowFromTheTrayMenuGoesThroughTheEditor)
{
    TrayHost host;
    ASSERT_TRUE(host.start());
    NotificationMonitor notifications;
    sign_in();
    Shell shell;
    LumoraWindow& window = shell.window();
    choose_button(window, "Fenster");
    ASSERT_EQ(window.current_mode(), "Aktuelles Fenster");
    ASSERT_TRUE(host.find_menu("Screenshot aufnehmen"));

    TargetWindow target;
    target.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
    ASSERT_EQ(
        test::run_program("xdotool", {"windowactivate", "--sync", QString::number(target.winId())}).exit_code,
        0);
    ASSERT_TRUE(test::wait_until([&] { return QApplication::activeWindow() == &target; }));

    auto editor = accept_editor();
    host.click("Screenshot aufnehmen");
    ASSERT_TRUE(wait_for_status(window, "Hochgeladen, Link kopiert."));
    EXPECT_TRUE(editor->done());
    EXPECT_FALSE(window.isVisible()); // it was hidden before and stays so

    const QImage image = QImage::fromData(http::get(shell.prefs().last_link).body, "PNG");
    ASSERT_EQ(image.size(), target.size());
    for (QPoint p : {QPoint(0, 0), QPoint(200, 100), QPoint(359, 239)})
        EXPECT_EQ(image.pixel(p), target_at(p.x(), p.y())) << p.x() << "," << p.y();
    ASSERT_TRUE(test::wait_until([&] { return !notifications.shown().empty(); }, 10000));
    EXPECT_EQ(notifications.shown().front(),
              std::make_pair(QString("Link kopiert"), shell.prefs().last_link));
    EXPECT_TRUE(test::wait_until([&] { return temporary_files().isEmpty(); }));
}

// A failure while the window is hidden: the status line holds it, and a tray message tells the user.
TEST_F(Pipeline, FailuresWhileHiddenComeAsTrayMessages)
{
    TrayHost host;
    ASSERT_TRUE(host.start());
    NotificationMonitor notifications;
    sign_in();
    Shell shell;
    LumoraWindow& window = shell.window();
    choose_mode(window, "Vollbild");

    struct Case {
        const char* what;
        std::function<void(test::ScopedEnv&)> arrange;
        QRegularExpression message;
    };
    const std::vector<Case> cases = {
        {"upload refused", [&](test::ScopedEnv&) { standin_.set_option("fail", "/api/upload=500"); },
         QRegularExpression("^Upload fehlgeschlagen \\(HTTP 500\\): .+")},
        // A temporary folder on a file system nobody can create files in, root included.
        {"temporary picture not writable", [](test::ScopedEnv& env) { env.set("TMPDIR", "/proc"); },
         QRegularExpression("^Bearbeitete Aufnahme konnte nicht gespeichert werden$")},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            test::ScopedEnv env;
            c.arrange(env);
            auto editor = accept_editor();
            shell.take_screenshot();
            ASSERT_TRUE(
                test::wait_until([&] { return status(window)->property("state") == "error"; }, 60000));
        }
        standin_.set_option("fail", "clear");
        EXPECT_TRUE(c.message.match(status(window)->text()).hasMatch())
            << status(window)->text().toStdString();
        EXPECT_FALSE(window.isVisible());
        ASSERT_TRUE(test::wait_until([&] { return notifications.shown().size() > seen; }, 10000));
        const auto shown = notifications.shown().back();
        EXPECT_EQ(shown.first, "Upload fehlgeschlagen");
        // The status line may add what waits in the outbox.
        EXPECT_TRUE(status(window)->text().startsWith(shown.second)) << status(window)->text().toStdString();
        seen = notifications.shown().size();
        EXPECT_TRUE(test::wait_until([&] { return temporary_files().isEmpty(); }))
            << temporary_files().join(' ').toStdString();
        window.set_status({});
    }
    EXPECT_TRUE(shell.prefs().last_link.isEmpty());
}

// With local saving on, the captured PNG also lands in the folder under the pattern's name (blanks around
// it removed, the default pattern when nothing is left), and the upload goes on; a missing folder only skips
// the copy.
TEST_F(Pipeline, LocalCopyLandsInTheFolderUnderThePatternsName)
{
    sign_in();
    struct Case {
        const char* what;
        QString pattern;
        bool folder_exists;
        QRegularExpression name; // the copy's name; none expected when the folder is missing
    };
    const std::vector<Case> cases = {
        {"pattern with blanks around it", "  <title>_<yyyy>.png  ", true,
         QRegularExpression("^Screenshot_\\d{4}\\.png$")},
        {"pattern of blanks only", "   ", true, QRegularExpression("^Lumora_\\d{8}_\\d{6}\\.png$")},
        {"folder missing", "<title>.png", false, QRegularExpression()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir saves(home_.path("saves-XXXXXX"));
        const QString folder = c.folder_exists ? saves.path() : saves.filePath("fehlt");
        Config config;
        config.set("save_locally", true);
        config.set("local_save_path", folder);
        config.set("filename_pattern", c.pattern);
        test::LogCapture log;
        Shell shell;
        LumoraWindow& window = shell.window();
        choose_mode(window, "Vollbild");
        auto editor = accept_editor();
        shell.take_screenshot();
        // A missing folder is told after this (test_pipeline_texts.cpp).
        ASSERT_TRUE(test::wait_until(
            [&] { return status(window)->text().startsWith("Hochgeladen, Link kopiert."); }, 60000));
        const QByteArray uploaded = http::get(shell.prefs().last_link).body;
        ASSERT_FALSE(QImage::fromData(uploaded, "PNG").isNull());

        if (c.folder_exists) {
            const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
            ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
            EXPECT_TRUE(c.name.match(files.first()).hasMatch()) << files.first().toStdString();
            EXPECT_EQ(test::read_file(QDir(folder).filePath(files.first())), uploaded);
        } else {
            EXPECT_FALSE(QFileInfo::exists(folder));
            EXPECT_TRUE(log.text().contains(
                QStringLiteral(
                    " - WARNING - Ungültiger lokaler Speicherpfad: %1. Überspringe lokales Speichern.")
                    .arg(folder)))
                << log.text().toStdString();
        }
        EXPECT_TRUE(test::wait_until([&] { return temporary_files().isEmpty(); }));
    }
}

namespace {

// "Bild öffnen …" from the window's menu by real clicks, and path typed into the file dialog's name box.
// Each step runs from a timer once what it needs shows.
void open_from_menu(LumoraWindow& window, const QString& path)
{
    Input to_button;
    Input to_entry;
    int step = 0;
    auto* button = window.findChild<QToolButton*>(QStringLiteral("menuButton"));
    ASSERT_TRUE(button);
    const QPoint button_at = button->mapToGlobal(button->rect().center());
    const QList<QStringList> click = {
        {"mousemove", QString::number(button_at.x()), QString::number(button_at.y()), "click", "1"}};
    QElapsedTimer since_click;
    since_click.start();
    QElapsedTimer since_entry;
    Driver driver([&] {
        QMenu* menu = window.window_menu();
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // On a loaded machine a click right after the last file dialog closed once opened no menu, and a
        // click on the entry once opened no dialog; a person would click again.
        if (step == 1 && !dialog && !menu->isVisible() && to_entry.finished() && since_entry.elapsed() > 3000)
            step = 0;
        if (step == 0 && !menu->isVisible() && to_button.finished() && since_click.elapsed() > 3000) {
            to_button.run(click);
            since_click.restart();
            return false;
        }
        if (step == 0 && menu->isVisible()) {
            QAction* open = nullptr;
            for (QAction* action : menu->actions())
                if (action->text() == QStringLiteral("Bild öffnen …") && action->isVisible())
                    open = action;
            if (!open)
                return false;
            const QPoint at = menu->mapToGlobal(menu->actionGeometry(open).center());
            to_entry.run({{"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"}});
            since_entry.start();
            step = 1;
            return false;
        }
        if (step != 1 || !dialog || !dialog->isVisible())
            return false;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Bild öffnen"));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name)
            return false;
        name->setText(path);
        static_cast<QDialog*>(dialog)->accept();
        step = 2;
        return true;
    });
    to_button.run(click);
    ASSERT_TRUE(
        test::wait_until([&] { return driver.done() && to_button.finished() && to_entry.finished(); }, 20000))
        << "step " << step;
}

} // namespace

// A picture file opened from the menu comes into the editor at its own size and is uploaded as it is marked;
// a file that is no picture, or one too large, ends with its text in the status line and no editor.
TEST_F(Pipeline, APictureOpenedFromTheMenuGoesThroughTheEditor)
{
    sign_in();
    QImage picture(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, target_at(x, y));
    QTemporaryDir files(home_.path("files-XXXXXX"));
    const QString path = files.filePath("foto.png");
    ASSERT_TRUE(picture.save(path));
    Shell shell;
    LumoraWindow& window = shell.window();
    window.show_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QImage in_editor;
    Driver editor([&] {
        ImageEditor* open = open_editor();
        if (!open || !open->isVisible())
            return false;
        in_editor = open->canvas->base();
        open->canvas->add(Shape{Shape::Kind::Rectangle, {10, 10}, {60, 40}, QColor(PEN), 4, false});
        open->accept();
        return true;
    });
    open_from_menu(window, path);
    ASSERT_TRUE(wait_for_status(window, "Hochgeladen, Link kopiert."));
    EXPECT_TRUE(in_editor.convertToFormat(QImage::Format_RGB32) == picture);
    const QImage uploaded = QImage::fromData(http::get(shell.prefs().last_link).body, "PNG");
    ASSERT_EQ(uploaded.size(), picture.size());
    EXPECT_EQ(uploaded.pixel(10, 25), PEN);               // the rectangle's left side
    EXPECT_EQ(uploaded.pixel(35, 25), target_at(35, 25)); // inside it, the file's own pixel
    EXPECT_EQ(uploaded.pixel(200, 150), target_at(200, 150));

    QImage wide(16385, 2, QImage::Format_RGB32);
    wide.fill(Qt::white);
    ASSERT_TRUE(wide.save(files.filePath("breit.png")));
    QFile text(files.filePath("kaputt.png"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly) && text.write("kein Bild") > 0);
    text.close();
    const struct {
        QString file;
        QString status;
    } refused[] = {
        {"kaputt.png", "Datei nicht lesbar: kaputt.png"},
        {"breit.png", QString::fromUtf8("Bild zu groß: breit.png (16385 × 2 Pixel; höchstens 16384 × 16384 "
                                        "Pixel und 256 MiB entpackt)")},
    };
    const int uploads = standin_.count("/api/upload");
    for (const auto& c : refused) {
        SCOPED_TRACE(c.file.toStdString());
        open_from_menu(window, files.filePath(c.file));
        ASSERT_TRUE(wait_for_status(window, c.status));
        EXPECT_EQ(status(window)->property("state").toString(), "error");
        EXPECT_FALSE(open_editor());
    }
    EXPECT_EQ(standin_.count("/api/upload"), uploads);
    EXPECT_TRUE(test::wait_until([&] { return temporary_files().isEmpty(); }));
}

// The program's own "Link kopiert" message, drawn by the session's real notification server (dunst) over
// the desktop, is taken off the screen before the next full-screen capture reads it: the picture shows the
// desktop alone.
TEST_F(Pipeline, OwnMessageIsNotInTheNextFullScreenCapture)
{
    ASSERT_TRUE(
        QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.Notifications"));
    // Messages of earlier tests' windows are not this one's to take away.
    ASSERT_EQ(test::run_program("dunstctl", {"close-all"}).exit_code, 0);
    TrayHost host;
    ASSERT_TRUE(host.start());
    NotificationMonitor notifications;
    sign_in();
    Shell shell;
    LumoraWindow& window = shell.window();
    choose_mode(window, "Vollbild");
    window.hide();

    // Pixels of the screen that are not the desktop's pattern.
    auto foreign = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += image.pixel(x, y) != pattern_at(x, y);
        return count;
    };
    auto first = accept_editor();
    shell.take_screenshot();
    ASSERT_TRUE(wait_for_status(window, "Hochgeladen, Link kopiert."));
    const QString first_link = shell.prefs().last_link;
    ASSERT_TRUE(test::wait_until([&] { return !notifications.shown().empty(); }, 10000));
    EXPECT_EQ(notifications.shown().front(), std::make_pair(QString("Link kopiert"), first_link));
    // The message is on the screen.
    ASSERT_TRUE(test::wait_until(
        [&] {
            return foreign(QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
                       QImage::Format_RGB32)) > 500;
        },
        10000));

    auto second = accept_editor();
    shell.take_screenshot();
    ASSERT_TRUE(test::wait_until([&] { return shell.prefs().last_link != first_link; }, 60000));
    const QImage picture = QImage::fromData(http::get(shell.prefs().last_link).body, "PNG");
    ASSERT_EQ(picture.size(), QGuiApplication::primaryScreen()->geometry().size());
    EXPECT_EQ(foreign(picture.convertToFormat(QImage::Format_RGB32)), 0);
    EXPECT_TRUE(test::wait_until([&] { return temporary_files().isEmpty(); }));
}

// The window steps aside for a capture and comes back where the user had put it, capture after capture.
TEST_F(Pipeline, TheWindowComesBackWhereItWas)
{
    TrayHost host;
    ASSERT_TRUE(host.start());
    sign_in();
    Shell shell;
    LumoraWindow& window = shell.window();
    choose_mode(window, "Vollbild");
    window.show_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Moved by the user's hand, through the window manager.
    ASSERT_EQ(
        test::run_program("xdotool", {"windowmove", "--sync", QString::number(window.winId()), "333", "211"})
            .exit_code,
        0);
    ASSERT_TRUE(test::wait_until([&] { return window.geometry().topLeft() != QPoint(0, 0); }));
    QTest::qWait(300);
    const QPoint placed = window.frameGeometry().topLeft();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto editor = accept_editor();
        const QString before = shell.prefs().last_link;
        shell.take_screenshot();
        ASSERT_TRUE(test::wait_until([&] { return shell.prefs().last_link != before; }, 60000));
        ASSERT_TRUE(test::wait_until([&] { return window.isVisible(); }));
        QTest::qWait(300);
        EXPECT_EQ(window.frameGeometry().topLeft(), placed);
    }
}
