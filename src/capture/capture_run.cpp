#include "capture/capture_run.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <exception>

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

QPointer<Run> start(const Request& request, Config* config, Run::Done done)
{
    QPointer<Run> run(new Run(std::move(done)));
    try {
        const Source source = select_source(request.source);
        if (request.mode == Mode::Area) {
            auto finished = [run](std::optional<QImage> image, const QString& error, const QString& kept) {
                if (run)
                    run->end(Outcome{std::move(image), error, kept});
            };
            Overlays overlays =
                region_selector::start({}, request.annotate, config, source, request.live, finished);
            if (run && !run->ended_)
                run->overlays_ = overlays;
            return run;
        }
        std::optional<QImage> image;
        if (request.mode == Mode::Fullscreen) {
            image = grab_all_screens(source);
        } else if (!(image = grab_active_window(source))) {
            get_logger("capture").info(QStringLiteral(
                "Aktives Fenster nicht ermittelbar, nehme den Bildschirm unter dem Mauszeiger"));
            image = grab_screen_at_cursor(source);
        }
        run->end(Outcome{std::move(image), {}});
    } catch (const std::exception& e) {
        run->end(Outcome{std::nullopt, QString::fromUtf8(e.what())});
    }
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
