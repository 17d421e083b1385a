#include "capture/capture_run.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <exception>

#include "capture/portal.h"
#include "core/logger.h"

namespace lumora::capture {

void Run::cancel()
{
    if (ended_)
        return;
    region_selector::cancel(overlays_);
    // Grabs end within start; a region's cancel has ended the run through the overlays' finish.
    end(Outcome{});
}

void Run::end(Outcome outcome)
{
    if (ended_)
        return;
    ended_ = true;
    overlays_.clear();
    QTimer::singleShot(0, this, [this, outcome = std::move(outcome)] {
        done_(outcome);
        deleteLater();
    });
}

void Run::begin(const Request& request, Config* config, const Source& source)
{
    QPointer<Run> run(this);
    try {
        if (request.mode == Mode::Area) {
            auto finished = [run](std::optional<QImage> image, const QString& error, const QString& kept) {
                if (run)
                    run->end(Outcome{std::move(image), error, kept});
            };
            Overlays overlays =
                region_selector::start({}, request.annotate, config, source, request.live, finished);
            if (run && !run->ended_)
                run->overlays_ = overlays;
            return;
        }
        std::optional<QImage> image;
        if (request.mode == Mode::Fullscreen) {
            image = grab_all_screens(source);
        } else if (!(image = grab_active_window(source))) {
            get_logger("capture").info(QStringLiteral(
                "Aktives Fenster nicht ermittelbar, nehme den Bildschirm unter dem Mauszeiger"));
            image = grab_screen_at_cursor(source);
        }
        end(Outcome{std::move(image), {}});
    } catch (const std::exception& e) {
        end(Outcome{std::nullopt, QString::fromUtf8(e.what())});
    }
}

void Run::choose_window(Source source)
{
    QPointer<Run> run(this);
    portal::request_screenshot(
        this,
        [run, source](std::optional<QImage> window, const QString& error) mutable {
            if (!run || run->ended_)
                return;
            if (window) {
                run->end(Outcome{std::move(window), {}});
                return;
            }
            get_logger("capture").warning(QStringLiteral("Fensterauswahl des Portals: ") + error);
            get_logger("capture").info(QStringLiteral(
                "Aktives Fenster nicht ermittelbar, nehme den Bildschirm unter dem Mauszeiger"));
            portal::request_screenshot(
                run, [run, source](std::optional<QImage> all, const QString& failure) mutable {
                    if (!run || run->ended_)
                        return;
                    if (!all) {
                        run->end(Outcome{std::nullopt, failure});
                        return;
                    }
                    source.portal_image = std::move(all);
                    try {
                        run->end(Outcome{grab_screen_at_cursor(source), {}});
                    } catch (const std::exception& e) {
                        run->end(Outcome{std::nullopt, QString::fromUtf8(e.what())});
                    }
                });
        },
        portal::TIMEOUT_MS, true);
}

QPointer<Run> start(const Request& request, Config* config, Run::Done done)
{
    QPointer<Run> run(new Run(std::move(done)));
    Source source;
    try {
        source = select_source(request.source);
    } catch (const std::exception& e) {
        run->end(Outcome{std::nullopt, QString::fromUtf8(e.what())});
        return run;
    }
    // Where the portal reads the screen, its picture is asked for first and the capture goes on with its
    // answer, so that nothing waits for the portal in a loop of its own. A live region reads after the
    // selection instead, and the window mode asks the portal for the user's choice of window.
    if (request.mode == Mode::Window && window_from_portal_choice(source)) {
        run->choose_window(source);
        return run;
    }
    const bool whole_screen =
        request.mode == Mode::Fullscreen || (request.mode == Mode::Area && !request.live);
    if (reads_through_portal(source) && whole_screen) {
        portal::request_screenshot(
            run, [run, request, config, source](std::optional<QImage> image, const QString& error) mutable {
                if (!run || run->ended_)
                    return;
                if (!image) {
                    run->end(Outcome{std::nullopt, error});
                    return;
                }
                source.portal_image = std::move(image);
                run->begin(request, config, source);
            });
        return run;
    }
    run->begin(request, config, source);
    return run;
}

// The blocking form for callers without a running event loop (the command line): the one place that waits
// for a capture's result.
std::optional<QImage> capture(const Request& request, Config* config)
{
    std::optional<Outcome> outcome;
    start(request, config, [&outcome](const Outcome& result) { outcome = result; });
    while (!outcome)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (outcome->failed())
        throw CaptureError(outcome->error);
    return outcome->image;
}

} // namespace lumora::capture
