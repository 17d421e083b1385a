#include "platform/portable/qt_desktop.h"

#include <QClipboard>
#include <QEventLoop>
#include <QIcon>
#include <QImage>
#include <QMimeData>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <memory>
#include <string>

#include "core/logger.h"
#include "core/paths.h"
#include "platform/platform.h"

namespace lumora::platform::qt {
namespace {

Logger log()
{
    return get_logger("platform");
}

QString what(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

QApplication* qt_app()
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return existing;
    if (QCoreApplication::instance())
        return nullptr; // a non-GUI application object exists; a second one cannot be made
    configure_qt();
    // QApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static std::string title = APP_TITLE;
    static char* argv[] = {title.data(), nullptr};
    static std::unique_ptr<QApplication> app = std::make_unique<QApplication>(argc, argv);
    return app.get();
}

bool clipboard_set(const QString& text)
{
    try {
        if (!qt_app())
            throw std::runtime_error("keine Qt-Anwendung");
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(text);
        QCoreApplication::processEvents();
        return clipboard->text() == text;
    } catch (const std::exception& e) {
        log().error(QStringLiteral("Zwischenablage fehlgeschlagen: ") + what(e));
        return false;
    }
}

bool clipboard_set_png(const QByteArray& png)
{
    try {
        if (!qt_app())
            throw std::runtime_error("keine Qt-Anwendung");
        QImage image;
        if (!image.loadFromData(png, "PNG"))
            return false;
        auto* data = new QMimeData;
        data->setData(QStringLiteral("image/png"), png);
        data->setImageData(image);
        QGuiApplication::clipboard()->setMimeData(data);
        return true;
    } catch (const std::exception& e) {
        log().error(QStringLiteral("Zwischenablage fehlgeschlagen: ") + what(e));
        return false;
    }
}

void hold_event_loop(int ms)
{
    QEventLoop loop;
    // Precise: a coarse timer may fire up to 5 % early and take the icon away before its time.
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool tray_notify(const QString& title, const QString& message, int timeout_ms, int hold_max_ms,
                 const Hold& hold)
{
    try {
        if (!qt_app())
            throw std::runtime_error("keine Qt-Anwendung");
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            return false;
        QSystemTrayIcon icon(QIcon(paths::icon_path()));
        icon.show();
        icon.showMessage(title, message, QSystemTrayIcon::Information, timeout_ms);
        hold(std::min(timeout_ms, hold_max_ms));
        icon.hide();
        return true;
    } catch (const std::exception& e) {
        log().error(QStringLiteral("Benachrichtigung fehlgeschlagen: ") + what(e));
        return false;
    }
}

} // namespace lumora::platform::qt
