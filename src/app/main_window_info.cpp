// The info box and the gallery.
#include <QFileInfo>
#include <QMessageBox>

#include "app/main_window.h"
#include "app/shell/account_controller.h"
#include "capture/capture.h"
#include "core/constants.h"
#include "core/os.h"
#include "platform/platform.h"

namespace lumora {
namespace {

// How the image is read on a Wayland session or inside Flatpak, for the given image source.
QString image_reader(const QString& tool)
{
    if (capture::use_kwin(tool))
        return QStringLiteral("KWin (direkt)");
    if (capture::use_portal(tool))
        return QStringLiteral("das Screenshot-Portal");
    if (const std::optional<QStringList> command = capture::wayland_source(tool);
        command && !command->isEmpty())
        return QFileInfo(command->first()).fileName();
    return QStringLiteral("nichts (Portal, spectacle, grim oder gnome-screenshot fehlt)");
}

} // namespace

QString LumoraWindow::info_text() const
{
    const QString account =
        account_->signed_in() ? account_->description() : QStringLiteral("nicht angemeldet");
    QString capture = QStringLiteral("Eigene Aufnahme");
    if (platform::is_wayland() || os::in_flatpak())
        capture += QStringLiteral(", Bildschirm über ") + image_reader(prefs_.source);
    return QStringList{
        QStringLiteral("%1 %2").arg(QString::fromUtf8(APP_NAME), QString::fromUtf8(APP_VERSION)),
        QString(),
        QStringLiteral("Konto: ") + account,
        QStringLiteral("Aufnahme: ") + capture,
        QStringLiteral("System: ") + QString::fromUtf8(os::NAME),
        QString(),
        QString::fromUtf8(APP_COPYRIGHT)}
        .join(QLatin1Char('\n'));
}

void LumoraWindow::show_info()
{
    QMessageBox::information(this, QStringLiteral("Info"), info_text());
}

} // namespace lumora
