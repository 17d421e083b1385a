// The rest of the window's capture road: the active window through the editor, failures while the window is
// hidden (they come as tray messages), and the local copy under the file-name pattern beside the upload.
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>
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

std::unique_ptr<Driver> accept_editor()
{
    return std::make_unique<Driver>([] {
        ImageEditor* editor = open_editor();
        if (!editor || !editor->isVisible())
            return false;
        editor->accept();
        return true;
    });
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
        ASSERT_TRUE(wait_for_status(window, "Hochgeladen, Link kopiert."));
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
