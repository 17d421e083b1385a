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
    if (request.mode == Mode::Fullscreen) {
        grab(source, [](const Source& from) { return std::optional<QImage>(grab_all_screens(from)); });
        return;
    }
    if (request.mode == Mode::Window) {
        window(source);
        return;
    }
    QPointer<Run> run(this);
    try {
        auto finished = [run](std::optional<QImage> image, const QString& error, const QString& kept) {
            if (run)
                run->end(Outcome{std::move(image), error, kept});
        };
        Overlays overlays =
            region_selector::start({}, request.annotate, config, source, request.live, finished);
        if (run && !run->ended_)
            run->overlays_ = overlays;
    } catch (const std::exception& e) {
        end(Outcome{std::nullopt, QString::fromUtf8(e.what())});
    }
}

namespace {

std::optional<QImage> screen_at_cursor(const Source& source)
{
    return grab_screen_at_cursor(source);
}

void log_no_window()
{
    get_logger("capture").info(
        QStringLiteral("Aktives Fenster nicht ermittelbar, nehme den Bildschirm unter dem Mauszeiger"));
}

} // namespace

void Run::grab(Source source, Grab read)
{
    try {
        end(Outcome{read(source), {}});
    } catch (const PortalWanted&) {
        // KWin refused (logged): it is not asked again for the second read.
        source.kwin = false;
        read_portal(std::move(source), [this, read](const Source& answered) { grab(answered, read); });
    } catch (const std::exception& e) {
        end(Outcome{std::nullopt, QString::fromUtf8(e.what())});
    }
}

void Run::window(Source source)
{
    std::optional<QImage> image;
    try {
        image = grab_active_window(source);
    } catch (const PortalWanted&) {
        // KWin named no window (logged): the portal's dialog lets the user pick one.
        choose_window(std::move(source));
        return;
    } catch (const std::exception& e) {
        end(Outcome{std::nullopt, QString::fromUtf8(e.what())});
        return;
    }
    if (image) {
        end(Outcome{std::move(image), {}});
        return;
    }
    log_no_window();
    grab(std::move(source), screen_at_cursor);
}

void Run::read_portal(Source source, std::function<void(Source)> then)
{
    QPointer<Run> run(this);
    portal::request_screenshot(this, [run, source = std::move(source), then = std::move(then)](
                                         std::optional<QImage> image, const QString& error) mutable {
        if (!run || run->ended_)
            return;
        if (!image) {
            run->end(Outcome{std::nullopt, error});
            return;
        }
        source.portal_image = std::move(image);
        then(std::move(source));
    });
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
            log_no_window();
            run->grab(std::move(source), screen_at_cursor);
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
    // Nothing waits for the portal in a loop of its own. Where the portal reads the screen, its picture is
    // asked for first and the capture goes on with its answer; a live region reads after the selection
    // instead, and the window mode asks the portal for the user's choice of window. Where KWin comes first
    // and refuses, the read that wants the portal says so and the portal is asked the same way.
    source.portal_through_loop = true;
    if (request.mode == Mode::Window && window_from_portal_choice(source)) {
        run->choose_window(source);
        return run;
    }
    const bool whole_screen =
        request.mode == Mode::Fullscreen || (request.mode == Mode::Area && !request.live);
    if (reads_through_portal(source) && whole_screen) {
        run->read_portal(source, [run, request, config](const Source& answered) {
            run->begin(request, config, answered);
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
