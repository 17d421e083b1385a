// The info box and the gallery.
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

#include "app/diagnose.h"
#include "app/main_window.h"
#include "capture/capture.h"
#include "core/constants.h"
#include "core/os.h"
#include "platform/platform.h"

namespace lumora {
namespace {

// How the image is read on a Wayland session or inside Flatpak, for the given image source.
QString image_reader(const QString& tool)
{
    // Checked in order: KWin, then the portal, then a Wayland command. The first that applies
    // names the reader, so a tool that uses KWin never reports the portal.
    if (capture::use_kwin(tool))
        return QStringLiteral("KWin (direkt)");
    if (capture::use_portal(tool))
        return QStringLiteral("das Screenshot-Portal");
    // Of a Wayland command only the program's file name is shown; for example, a first entry
    // "/usr/bin/grim" gives "grim". No command, or an empty one, falls through to the "nichts"
    // text.
    if (const std::optional<QStringList> command = capture::wayland_source(tool);
        command && !command->isEmpty())
        return QFileInfo(command->first()).fileName();
    return QStringLiteral("nichts (Portal, spectacle, grim oder gnome-screenshot fehlt)");
}

} // namespace

QString LumoraWindow::info_text() const
{
    const QString account = account_
                                ? QStringLiteral("%1 auf %2").arg(account_->account, account::host(*account_))
                                : QStringLiteral("nicht angemeldet");
    QString capture = QStringLiteral("Eigene Aufnahme");
    // The reader is named only on Wayland or inside Flatpak; elsewhere the capture line stays
    // "Eigene Aufnahme".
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
    QMessageBox box(QMessageBox::Information, QStringLiteral("Info"), info_text(), QMessageBox::Ok, this);
    QPushButton* copy = box.addButton(QStringLiteral("Diagnose kopieren"), QMessageBox::ActionRole);
    box.exec();
    // Only the copy button goes on; OK or closing the box ends here without running the probes.
    if (box.clickedButton() != copy)
        return;
    // The probes take up to a few seconds; the text is what "lumora-desktop diagnose" prints.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // collect runs synchronously on this thread between the two cursor calls, and its text
    // replaces the clipboard contents.
    const QString text = diagnose::collect(config_).text;
    QGuiApplication::restoreOverrideCursor();
    QGuiApplication::clipboard()->setText(text);
}

} // namespace lumora
