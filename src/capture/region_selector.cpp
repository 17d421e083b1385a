/*
 * Builds one ScreenOverlay per screen, gives the overlays a still image of the desktop, shows
 * them, and turns their ending into one call of a Finished callback. overlays() chooses between
 * live overlays, deferred ones under Wayland that get their image later, and overlays frozen at
 * once on pixmaps read while their windows are prepared. start() routes finished, kept, destroyed
 * and screen changes into one end lambda, guarded by a shared flag. It then freezes deferred
 * overlays either before they are shown (freeze_waiting) or once they are on screen
 * (freeze_shown), and focuses the overlay under the cursor. Overlays are held as QPointer because
 * each one can be closed and deleted on its own, so most loops check them for null.
 */
#include "capture/region_selector.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>

#include "capture/layer_shell.h"
#include "capture/portal.h"
#include "capture/screen_overlay.h"
#include "capture/selection.h"
#include "capture/x11_grab.h"
#include "core/logger.h"
#include "platform/platform.h"

namespace lumora::capture::region_selector {
namespace {

Logger log()
{
    return get_logger("overlay");
}

void close_all(const Overlays& overlays)
{
    for (const QPointer<ScreenOverlay>& overlay : overlays) {
        if (overlay)
            overlay->close();
    }
}

// The source of the first overlay still alive; a default Source when all are gone.
Source source_of(const Overlays& overlays)
{
    for (const QPointer<ScreenOverlay>& overlay : overlays) {
        if (overlay)
            return overlay->source();
    }
    return {};
}

// clock: started when the freeze began.
void read_and_freeze(const Overlays& overlays, const QElapsedTimer& clock, bool shown, const Source& source)
{
    // All pixmaps are read before any overlay is frozen. On CaptureError every overlay is closed
    // and the error is rethrown to the caller.
    try {
        Desktop desktop(source, true);
        std::vector<QPixmap> pixmaps;
        for (const QPointer<ScreenOverlay>& overlay : overlays)
            pixmaps.push_back(overlay ? desktop.pixmap(overlay->screen_ref()) : QPixmap());
        for (int i = 0; i < overlays.size(); ++i) {
            if (overlays[i])
                overlays[i]->freeze(pixmaps[size_t(i)]);
        }
    } catch (const CaptureError&) {
        close_all(overlays);
        throw;
    }
    // shown marks a freeze made after the overlays appeared. For freeze_shown the elapsed time
    // includes the settle delay and any portal round trip, since its clock starts before them.
    log().info(QStringLiteral("Bildschirm eingefroren in %1 ms%2")
                   .arg(clock.elapsed())
                   .arg(shown ? QStringLiteral(" (Overlay schon sichtbar)") : QString()));
}

// A screen that comes or goes while the overlays are up ends the selection as a cancel: the overlays no
// longer match the screens, and one of them may have lost its screen.
void end_on_screen_change(const Overlays& overlays, QObject* context, const std::function<void()>& end)
{
    // Disconnecting screenChanged first keeps show_on_screen's handler from syncing overlays that
    // are about to close to screens that are changing.
    auto changed = [overlays, end](QScreen*) {
        log().warning(QStringLiteral("Bildschirme geändert, Auswahl abgebrochen"));
        for (const QPointer<ScreenOverlay>& overlay : overlays) {
            if (overlay && overlay->windowHandle())
                QObject::disconnect(overlay->windowHandle(), &QWindow::screenChanged, overlay, nullptr);
        }
        end();
    };
    // The handlers stop once context is destroyed; repeated calls of end do nothing, because of
    // its ended flag in start.
    QObject::connect(qApp, &QGuiApplication::screenAdded, context, changed);
    QObject::connect(qApp, &QGuiApplication::screenRemoved, context, changed);
}

} // namespace

Overlays overlays(bool annotate, Config* config, const Source& source, bool live)
{
    Overlays list;
    // X shows translucent windows black without a compositing manager: the user would select blind.
    if (live && !platform::is_wayland() && on_x11() && !x11_compositing()) {
        log().warning(QStringLiteral("Kein Compositing-Manager aktiv: Bereich wird eingefroren gewählt"));
        live = false;
    }
    // The last argument, !live, is true for every non-live overlay built here; these get no pixmap
    // now, and start treats them as waiting.
    if (live || platform::is_wayland()) {
        for (QScreen* screen : QGuiApplication::screens())
            list << new ScreenOverlay(screen, annotate, config, std::nullopt, live, source, !live);
    } else {
        QElapsedTimer clock;
        clock.start();
        Desktop desktop(source);
        // The overlays, their windows and their font are made while the screens are read.
        std::vector<QPixmap> pixmaps;
        try {
            // desktop.pixmaps runs the lambda while it reads the screens. The overlays are made in
            // desktop.screens order, so list[i] pairs with pixmaps[i] in the loop below.
            pixmaps = desktop.pixmaps([&] {
                ScreenOverlay::prepare_fonts();
                for (QScreen* screen : desktop.screens) {
                    auto* overlay = new ScreenOverlay(screen, annotate, config, QPixmap(), false, source);
                    list << overlay;
                    overlay->prepare_window();
                }
            });
        } catch (...) {
            // Any exception deletes the overlays built so far before it is rethrown, so no
            // half-built list is returned.
            for (const QPointer<ScreenOverlay>& overlay : list)
                delete overlay.data();
            throw;
        }
        for (int i = 0; i < list.size(); ++i)
            list[i]->freeze(pixmaps[size_t(i)]);
        log().info(QStringLiteral("Bildschirm eingefroren in %1 ms").arg(clock.elapsed()));
    }
    // Each overlay is handed the whole group.
    for (const QPointer<ScreenOverlay>& overlay : list)
        overlay->set_group(list);
    return list;
}

void show_on_screen(ScreenOverlay* overlay)
{
    // winId makes the native window, so windowHandle is non-null for the connect and the
    // layer-shell call below.
    overlay->winId();
    overlay->sync_to_screen();
    QObject::connect(overlay->windowHandle(), &QWindow::screenChanged, overlay,
                     [overlay](QScreen*) { overlay->sync_to_screen(); });
    // A layer surface anchored to every edge fills its output by itself.
    if (layer_shell::place_overlay(overlay->windowHandle(), overlay->screen_ref()))
        overlay->show();
    else
        overlay->showFullScreen();
    // Synced again once the window has been shown and placed.
    overlay->sync_to_screen();
}

void freeze_shown(const Overlays& overlays, std::function<void(const QString& error)> failed)
{
    // The first overlay still alive is used as the context; with none left nothing is read.
    QPointer<ScreenOverlay> first;
    for (const QPointer<ScreenOverlay>& overlay : overlays) {
        if (overlay) {
            first = overlay;
            break;
        }
    }
    if (!first)
        return;
    // Shared so that the portal callback, which runs later, still reads the same start time.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    // Bound to an overlay: closed meanwhile, nothing is read.
    QTimer::singleShot(region::SETTLE_MS, first, [first, overlays, clock, failed = std::move(failed)] {
        // The source is taken when the timer fires, from whichever overlays are still alive.
        Source source = source_of(overlays);
        try {
            read_and_freeze(overlays, *clock, true, source);
            return;
        } catch (const PortalWanted&) {
        } catch (const CaptureError& e) {
            // read_and_freeze has already closed the overlays before rethrowing, so only the text
            // remains to report.
            failed(e.text());
            return;
        }
        // KWin refused (logged): the portal's picture, through the event loop; the overlays wait for it.
        source.kwin = false;
        // first is the owner: when it is gone before the answer, the callback never runs.
        portal::request_screenshot(first, [overlays, clock, failed, source](std::optional<QImage> image,
                                                                            const QString& error) mutable {
            try {
                // A missing image becomes a CaptureError with the portal's text, so both kinds of
                // failure close the overlays and reach failed.
                if (!image)
                    throw CaptureError(error);
                source.portal_image = std::move(image);
                read_and_freeze(overlays, *clock, true, source);
            } catch (const CaptureError& e) {
                close_all(overlays);
                failed(e.text());
            }
        });
    });
}

void freeze_waiting(const Overlays& overlays)
{
    QElapsedTimer clock;
    clock.start();
    read_and_freeze(overlays, clock, false, source_of(overlays));
}

void cancel(const Overlays& overlays)
{
    for (const QPointer<ScreenOverlay>& overlay : overlays) {
        if (overlay)
            overlay->cancel();
    }
}

Overlays start(Overlays list, bool annotate, Config* config, const Source& source, bool live,
               Finished finished)
{
    // An empty list means the overlays are built here, which can throw CaptureError before
    // anything is shown.
    if (list.isEmpty())
        list = overlays(annotate, config, source, live);
    // ended makes end act only once. finished, kept, destroyed, screen changes and freeze failures
    // all lead into it, and close_all inside end makes the overlays close, which can fire
    // destroyed again.
    auto ended = std::make_shared<bool>(false);
    auto end = [list, ended, finished = std::move(finished)](std::optional<QImage> image,
                                                             const QString& error, const QString& kept) {
        if (*ended)
            return;
        *ended = true;
        close_all(list);
        finished(std::move(image), error, kept);
    };
    for (const QPointer<ScreenOverlay>& overlay : list) {
        QObject::connect(overlay.data(), &ScreenOverlay::finished, overlay.data(),
                         [end](const QImage& image) {
                             // A null image from finished counts as a cancel.
                             end(image.isNull() ? std::nullopt : std::optional<QImage>(image), {}, {});
                         });
        QObject::connect(overlay.data(), &ScreenOverlay::kept, overlay.data(),
                         [end](const QString& status) { end(std::nullopt, {}, status); });
        // An overlay closed from outside (it deletes itself on close) ends the selection as a cancel.
        QObject::connect(overlay.data(), &QObject::destroyed, [end] { end(std::nullopt, {}, {}); });
    }
    // The screen-change connections use the first overlay as their context, so they end when it is
    // destroyed.
    if (!list.isEmpty() && list.first())
        end_on_screen_change(list, list.first().data(), [end] { end(std::nullopt, {}, {}); });
    bool waiting = false;
    bool kwin = false;
    // waiting and kwin are each true when any overlay still alive has them.
    for (const QPointer<ScreenOverlay>& overlay : list) {
        waiting = waiting || (overlay && overlay->waiting());
        kwin = kwin || (overlay && overlay->source().kwin);
    }
    // KWin's screenshots show what lies behind the transparent overlays, so they come up at once; other
    // Wayland sources read black behind them.
    if (waiting && !kwin)
        freeze_waiting(list);
    for (const QPointer<ScreenOverlay>& overlay : list)
        show_on_screen(overlay);
    if (waiting && kwin)
        freeze_shown(list, [end](const QString& error) { end(std::nullopt, error, {}); });

    // Focus goes to the overlay on the cursor's screen, else to the first one; QCursor::pos and
    // QScreen::geometry are both global logical coordinates.
    ScreenOverlay* focus = nullptr;
    for (const QPointer<ScreenOverlay>& overlay : list) {
        if (overlay && overlay->screen_ref()->geometry().contains(QCursor::pos())) {
            focus = overlay;
            break;
        }
    }
    if (!focus && !list.isEmpty())
        focus = list.first();
    if (focus) {
        focus->activateWindow();
        focus->raise();
    }
    return list;
}

} // namespace lumora::capture::region_selector
