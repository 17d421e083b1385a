// The window as an installed AppImage copy runs it, in a process of its own, so that an update can really
// replace the copy and end the process:
//   update_window_runner MODE RECORD KEY
// KEY is the Base64 public key the manifests are signed with. Every observation is appended to RECORD as
// one line "what text":
//   shown ...     the banner came up: its text, then "button", "later" and "notes" lines for its controls
//   text ...      the banner's text after each progress report, the finished download and a failure
//   button ...    the main button's text (and "enabled"/"disabled") after a failure
// MODE says what the user does:
//   click   waits for the offer and presses "Aktualisieren" with a real click through the X server
//   auto    nothing: the window's own first check decides
//   manual  waits for the window's first check to end, then chooses "Nach Updates suchen" in the menu
//   quit    as click, then ends the program as "Beenden" does while the download runs
//   retry   as click, and after the first failure presses "Erneut versuchen" the same way
// The process ends when the window quits after the hand-over, or in click and manual mode once a failure
// was shown and the worker that followed the user's action has ended.
#include <QAction>
#include <QApplication>
#include <QChildEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <iostream>

#include "app/main_window.h"
#include "app/shell/shell.h"
#include "app/shell/update_controller.h"
#include "app/theme.h"
#include "app/view/update_banner.h"
#include "core/logger.h"

using namespace lumora;

namespace {

class Runner : public QObject {
public:
    Runner(Shell& shell, const QString& mode, const QString& record)
        : shell_(shell), mode_(mode), record_(record)
    {
        banner_ = shell.window().update_banner();
        text_ = banner_->findChild<QLabel*>(QStringLiteral("updateText"));
        for (QPushButton* button : banner_->findChildren<QPushButton*>()) {
            if (button->objectName() == QLatin1String("primaryButton"))
                main_ = button;
            else if (button->text() == QStringLiteral("Später"))
                later_ = button;
            else
                notes_ = button;
        }
        banner_->installEventFilter(this);
        shell.updates().installEventFilter(this);
        // Runs after the shell's own slot, so the worker it started is there.
        connect(main_, &QPushButton::clicked, this, [this] { follow(newest_worker()); });
        // A failed download and a refused installation alike.
        connect(&shell.updates(), &UpdateController::failed, this, [this] { on_failed(); });
    }

    void write(const QString& what, const QString& text)
    {
        QFile file(record_);
        if (file.open(QIODevice::Append))
            file.write((what + QLatin1Char(' ') + text + QLatin1Char('\n')).toUtf8());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == banner_ && event->type() == QEvent::Show)
            on_banner_shown();
        if (watched == &shell_.updates() && event->type() == QEvent::ChildAdded) {
            // The worker is still being built when it is added; look at it once the constructor is done,
            // which is before its thread can report anything.
            QPointer<QObject> child = static_cast<QChildEvent*>(event)->child();
            QMetaObject::invokeMethod(
                this,
                [this, child] {
                    if (auto* worker = qobject_cast<UpdateWorker*>(child.data()))
                        on_worker(worker);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    void on_banner_shown()
    {
        write(QStringLiteral("shown"), text_->text());
        write(QStringLiteral("button"), main_->text() + (main_->isEnabled() ? " enabled" : " disabled"));
        write(QStringLiteral("later"), later_->isVisibleTo(banner_) ? "shown" : "hidden");
        write(QStringLiteral("notes"), notes_->isVisibleTo(banner_) ? "shown" : "hidden");
        if (mode_ != QLatin1String("auto") && mode_ != QLatin1String("manual") &&
            main_->text() == QStringLiteral("Aktualisieren") && main_->isEnabled())
            click_main();
    }

    // A real click on the main button through the X server; the button must be on the screen for it.
    void click_main()
    {
        QTimer::singleShot(200, this, [this] {
            const QPoint centre = main_->mapToGlobal(main_->rect().center());
            QProcess::startDetached("xdotool", {"mousemove", QString::number(centre.x()),
                                                QString::number(centre.y()), "click", "1"});
        });
    }

    void on_failed()
    {
        write(QStringLiteral("text"), text_->text());
        write(QStringLiteral("button"), main_->text() + (main_->isEnabled() ? " enabled" : " disabled"));
        write(QStringLiteral("later"), later_->isVisible() ? "shown" : "hidden");
        if (mode_ == QLatin1String("retry") && ++failures_ == 1) {
            click_main();
            return;
        }
        failed_ = true;
        // The worker's end closes the case; it may have ended already (a refused installation).
        if (!followed_)
            QApplication::quit();
    }

    void on_worker(UpdateWorker* worker)
    {
        ++workers_;
        // The first worker is the window's own check; in manual mode the user asks again after it.
        if (mode_ == QLatin1String("manual") && workers_ == 1) {
            connect(worker, &QObject::destroyed, this, [this] {
                for (QAction* action : shell_.window().window_menu()->actions())
                    if (action->text() == QStringLiteral("Nach Updates suchen"))
                        action->trigger();
            });
        } else if (mode_ == QLatin1String("manual")) {
            connect(worker, &QObject::destroyed, qApp, &QApplication::quit);
        }
    }

    UpdateWorker* newest_worker()
    {
        const QList<UpdateWorker*> workers = shell_.updates().findChildren<UpdateWorker*>();
        return workers.isEmpty() ? nullptr : workers.last();
    }

    void follow(UpdateWorker* worker)
    {
        if (!worker)
            return;
        connect(worker, &UpdateWorker::progress, this, [this] {
            write(QStringLiteral("text"), text_->text());
            if (mode_ == QLatin1String("quit"))
                shell_.quit();
        });
        connect(worker, &UpdateWorker::downloaded, this,
                [this] { write(QStringLiteral("text"), text_->text()); });
        followed_ = worker;
        // A failure leaves the window running; the worker's end closes the case. After a download the window
        // quits by itself.
        connect(worker, &QObject::destroyed, this, [this] {
            if (failed_)
                QApplication::quit();
        });
    }

    Shell& shell_;
    QString mode_;
    QString record_;
    QWidget* banner_ = nullptr;
    QLabel* text_ = nullptr;
    QPushButton* main_ = nullptr;
    QPushButton* later_ = nullptr;
    QPushButton* notes_ = nullptr;
    int workers_ = 0;
    int failures_ = 0;
    bool failed_ = false;
    QPointer<UpdateWorker> followed_;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: update_window_runner click|auto|manual|quit|retry RECORD KEY\n";
        return 2;
    }
    setup_logging();
    QApplication app(argc, argv);
    theme::apply(app);
    const QString mode = QString::fromLocal8Bit(argv[1]);
    int code = 0;
    {
        Shell shell;
        shell.updates().keys = QStringList{QString::fromLatin1(argv[3])};
        Runner runner(shell, mode, QString::fromLocal8Bit(argv[2]));
        shell.window().show_window();
        QTimer::singleShot(120000, &app, [&] {
            runner.write(QStringLiteral("timeout"), mode);
            code = 3;
            app.quit();
        });
        app.exec();
        runner.write(QStringLiteral("quit"), QString::number(code));
    }
    return code;
}
