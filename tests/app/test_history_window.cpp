// The "Verlauf" window, driven by real clicks through the X server: the captures of the outbox on top (one
// waiting for the service, one it refused for good), the recorded uploads below, newest first; each line's
// buttons do what they say to the clipboard, the browser, the history and the outbox.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/shell/history_controller.h"
#include "app/shell/outbox_controller.h"
#include "app/shell/shell.h"
#include "app/shell/tray_controller.h"
#include "app/view/history_window.h"
#include "pipeline_support.h"
#include "service/history.h"
#include "service/outbox.h"

using namespace lumora;
using namespace lumora::pipeline_test;

namespace {

bool attempted_once(outbox::Outbox& box, const QString& id)
{
    const auto entry = box.find(id);
    return entry && entry->attempts == 1;
}

QImage picture(QColor colour)
{
    QImage image(640, 400, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

qint64 record_upload(const QString& link, const QString& source, const QString& file_name, int minutes_ago,
                     const QString& local_path = {})
{
    history::Record record = history::describe_image(picture(Qt::darkCyan), 51200, link, source);
    record.file_name = file_name;
    record.local_path = local_path;
    record.time = QDateTime::currentDateTimeUtc().addSecs(-60 * minutes_ago);
    return history::History().add(record);
}

outbox::Entry keep_capture(const QString& folder, const QString& mode, int minutes_ago, outbox::State state,
                           const QString& error = {})
{
    const QString png = folder + QStringLiteral("/capture-%1.png").arg(minutes_ago);
    picture(Qt::darkMagenta).save(png);
    outbox::Entry entry;
    entry.mode = mode;
    entry.time = QDateTime::currentDateTimeUtc().addSecs(-60 * minutes_ago);
    entry.account = QStringLiteral("Jürgen");
    entry.state = state;
    entry.error = error;
    return outbox::Outbox().add(png, entry);
}

// A click through the X server on the line's middle.
bool click_row(HistoryWindow* window, int row)
{
    QListView* list = window->list();
    const QRect rect = list->visualRect(window->model()->index(row));
    return test::xdotool_click_at(list->viewport()->mapToGlobal(rect.center())) &&
           test::wait_until([&] { return list->currentIndex().row() == row; }, 5000);
}

bool click_button(HistoryWindow* window, const QString& text)
{
    QPushButton* button = test::find_button(window, text);
    return button && button->isVisible() && button->isEnabled() && test::xdotool_click(button);
}

const HistoryItem& line(HistoryWindow* window, int row)
{
    return *window->model()->item(window->model()->index(row));
}

} // namespace

TEST_F(Pipeline, TheHistoryWindowListsUploadsAndWaitingCapturesAndActsOnThem)
{
    test::TestPath path;
    path.add_fake("xdg-open");
    for (const char* tool : {"xdotool", "xsel"})
        ASSERT_TRUE(path.add_real(tool)) << tool;
    path.set_env();
    sign_in();
    const QString older = standin_.url() + "/i/aelter";
    const QString newer = standin_.url() + "/i/neuer";
    record_upload(older, history::FILE_SOURCE, "Bericht.png", 120);
    const QString copy = tmp_.filePath("Kopien/neuer.png");
    QDir().mkpath(tmp_.filePath("Kopien"));
    picture(Qt::darkCyan).save(copy);
    record_upload(newer, outbox::AREA, {}, 60, copy);
    // The service refused one capture for good; the other one's first try meets a 429 that asks for ten
    // minutes' patience, so only the button tries it again.
    standin_.set_option("fail", "/api/upload=429x1,retry-after=600");
    keep_capture(tmp_.path(), outbox::WINDOW, 30, outbox::State::Failed, "Die Datei ist zu groß.");
    const outbox::Entry waiting = keep_capture(tmp_.path(), outbox::FULLSCREEN, 10, outbox::State::Waiting);
    outbox::Outbox box;

    Shell shell;
    LumoraWindow& window = shell.window();
    window.show_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(test::wait_until([&] { return attempted_once(box, waiting.id); }, 30000));

    // "Verlauf" from the window's menu, by mouse: the second click comes from a timer once the menu shows.
    Driver pick([] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->isVisible())
                for (QAction* action : menu->actions())
                    if (action->text() == "Verlauf")
                        return test::xdotool_click_at(
                            menu->mapToGlobal(menu->actionGeometry(action).center()));
        return false;
    });
    Input input;
    const QPoint menu_button = window.findChild<QToolButton*>("menuButton")->rect().center();
    const QPoint at = window.findChild<QToolButton*>("menuButton")->mapToGlobal(menu_button);
    input.run({{"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"}});
    ASSERT_TRUE(test::wait_until(
        [&] { return shell.history().window() && shell.history().window()->isVisible(); }, 10000));
    HistoryWindow* history = shell.history().window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(history));
    history->activateWindow();

    HistoryModel* model = history->model();
    QStringList lines;
    for (int row = 0; row < model->rowCount(); ++row)
        lines << line(history, row).title + " | " + line(history, row).detail;
    ASSERT_EQ(model->rowCount(), 4) << lines.join('\n').toStdString();
    EXPECT_TRUE(line(history, 0).waiting);
    EXPECT_EQ(line(history, 0).outbox_id, waiting.id);
    EXPECT_TRUE(line(history, 0).title.startsWith("Upload wartet, nächster Versuch "))
        << line(history, 0).title.toStdString();
    EXPECT_TRUE(line(history, 0).detail.endsWith(" · Vollbild")) << line(history, 0).detail.toStdString();
    EXPECT_TRUE(line(history, 1).waiting);
    EXPECT_EQ(line(history, 1).title, "Upload abgelehnt: Die Datei ist zu groß.");
    EXPECT_EQ(line(history, 2).link, newer);
    EXPECT_TRUE(line(history, 2).detail.endsWith(" · 640×400, 50 KB · Bereich"))
        << line(history, 2).detail.toStdString();
    EXPECT_EQ(line(history, 3).link, older);
    EXPECT_TRUE(line(history, 3).detail.endsWith(" · Datei Bericht.png"))
        << line(history, 3).detail.toStdString();
    // The thumbnails: an upload's drawn from the history, the waiting capture's read from its picture after
    // the window opened.
    const auto icon_shows = [&](int row, QColor colour) {
        const QImage icon = model->data(model->index(row), Qt::DecorationRole).value<QPixmap>().toImage();
        const QColor middle = icon.pixelColor(icon.rect().center());
        // JPEG moves a flat colour a little.
        return std::abs(middle.red() - colour.red()) + std::abs(middle.green() - colour.green()) +
                   std::abs(middle.blue() - colour.blue()) <
               12;
    };
    EXPECT_TRUE(icon_shows(3, Qt::darkCyan));
    EXPECT_TRUE(test::wait_until([&] { return icon_shows(0, Qt::darkMagenta); }, 10000));

    // An upload: copy its link, open it, take it out of the history.
    set_clipboard("meins");
    ASSERT_TRUE(click_row(history, 3));
    EXPECT_FALSE(test::find_button(history, "Verwerfen")->isVisible());
    EXPECT_FALSE(test::find_button(history, "Lokale Kopie zeigen")->isEnabled()) << "none was saved";
    ASSERT_TRUE(click_button(history, "Link kopieren"));
    QLabel* message = history->findChild<QLabel*>("message");
    ASSERT_TRUE(test::wait_until([&] { return message->text() == "Link kopiert."; }, 10000));
    EXPECT_TRUE(test::wait_until([&] { return clipboard() == older; }, 10000)) << clipboard().toStdString();
    ASSERT_TRUE(click_button(history, "Im Browser öffnen"));
    const auto opened = path.wait_for_records("xdg-open");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(test::record_values(opened[0], "arg"), QStringList{older});
    ASSERT_TRUE(click_button(history, "Aus dem Verlauf entfernen"));
    ASSERT_TRUE(test::wait_until([&] { return model->rowCount() == 3; }, 5000));
    const auto left = history::History().latest(10, false);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].link, newer);
    // The folder of a saved copy.
    ASSERT_TRUE(click_row(history, 2));
    ASSERT_TRUE(click_button(history, "Lokale Kopie zeigen"));
    const auto shown = path.wait_for_records("xdg-open", 2);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(test::record_values(shown[1], "arg"),
              QStringList{QUrl::fromLocalFile(tmp_.filePath("Kopien")).toString()});

    // The refused capture stays until it is thrown away.
    ASSERT_TRUE(click_row(history, 1));
    EXPECT_FALSE(test::find_button(history, "Link kopieren")->isVisible());
    ASSERT_TRUE(click_button(history, "Verwerfen"));
    ASSERT_TRUE(test::wait_until([&] { return model->rowCount() == 2; }, 5000));
    EXPECT_EQ(box.count(), 1u);
    EXPECT_TRUE(box.find(waiting.id));

    // The waiting capture goes now, not in ten minutes, and becomes the newest upload.
    ASSERT_TRUE(click_row(history, 0));
    ASSERT_TRUE(click_button(history, "Jetzt erneut versuchen"));
    ASSERT_TRUE(test::wait_until([&] { return box.count() == 0; }, 20000));
    ASSERT_TRUE(test::wait_until([&] { return model->rowCount() == 2 && !line(history, 0).waiting; }, 5000));
    EXPECT_EQ(line(history, 0).link, shell.prefs().last_link);
    EXPECT_TRUE(line(history, 0).link.startsWith(standin_.url() + "/"))
        << line(history, 0).link.toStdString();
    EXPECT_EQ(line(history, 1).link, newer);
    EXPECT_EQ(shell.outbox().waiting(), 0);

    // The tray's menu opens it too.
    history->close();
    for (QAction* action : shell.tray().menu()->actions())
        if (action->text() == "Verlauf")
            action->trigger();
    EXPECT_TRUE(history->isVisible());
}

// A waiting capture is thrown away from the window; an empty history says so.
TEST_F(Pipeline, AWaitingCaptureCanBeDiscardedFromTheHistoryWindow)
{
    sign_in();
    standin_.set_option("fail", "/api/upload=429x1,retry-after=600");
    const outbox::Entry waiting = keep_capture(tmp_.path(), outbox::AREA, 1, outbox::State::Waiting);
    outbox::Outbox box;
    Shell shell;
    ASSERT_TRUE(test::wait_until([&] { return attempted_once(box, waiting.id); }, 30000));
    shell.show_history();
    HistoryWindow* history = shell.history().window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(history));
    history->activateWindow();
    ASSERT_EQ(history->model()->rowCount(), 1);
    ASSERT_TRUE(click_row(history, 0));
    ASSERT_TRUE(click_button(history, "Verwerfen"));
    ASSERT_TRUE(test::wait_until([&] { return box.count() == 0; }, 5000));
    EXPECT_EQ(standin_.count("/api/upload"), 1);
    EXPECT_TRUE(test::wait_until([&] { return history->model()->rowCount() == 0; }, 5000));
    EXPECT_FALSE(history->list()->isVisible());
    EXPECT_EQ(shell.outbox().waiting(), 0);
}
