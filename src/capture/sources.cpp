// The Wayland image sources and the rules that choose among them, evaluated once per capture.
#include <QDir>
#include <QTemporaryFile>
#include <algorithm>
#include <functional>

#include "capture/capture.h"
#include "capture/kwin_screenshot.h"
#include "capture/portal.h"
#include "core/logger.h"
#include "core/os.h"
#include "core/utils_env.h"
#include "platform/platform.h"

namespace lumora::capture {
namespace {

Logger log()
{
    return get_logger("capture");
}

// The programs in the order they are tried, the preferred one first, that are on the search path.
std::vector<const WaylandSource*> installed_candidates(const QString& preferred)
{
    std::vector<const WaylandSource*> candidates;
    for (const WaylandSource& source : WAYLAND_SOURCES()) {
        // Inserting at the front keeps the rest in table order, and a preferred name that matches
        // no entry leaves the table order as it is.
        if (source.program == preferred)
            candidates.insert(candidates.begin(), &source);
        else
            candidates.push_back(&source);
    }
    const QProcessEnvironment env = clean_subprocess_env();
    // The programs are looked up in the same cleaned environment that run_source launches them
    // with, so a program counts only if it could actually be started.
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [&env](const WaylandSource* source) {
                                        return find_program(source->program, env).isEmpty();
                                    }),
                     candidates.end());
    return candidates;
}

const QStringList& template_for(const WaylandSource& source, const QString& kind)
{
    // Any kind other than WINDOW, including FULLSCREEN, selects the full-screen template.
    return kind == QLatin1String(WINDOW) ? source.window : source.fullscreen;
}

// Returns the first installed source with a non-empty template for the kind. With grim preferred,
// grim serves the full screen, while a window comes from the next installed program that has a
// window template.
const WaylandSource* serving(const std::vector<const WaylandSource*>& installed, const QString& kind)
{
    for (const WaylandSource* source : installed) {
        if (!template_for(*source, kind).isEmpty())
            return source;
    }
    return nullptr;
}

std::optional<QStringList> command_for(const std::vector<const WaylandSource*>& installed,
                                       const QString& kind)
{
    if (const WaylandSource* source = serving(installed, kind))
        return template_for(*source, kind);
    return std::nullopt;
}

// The portal serves inside Flatpak, when chosen, and for "Auto" when no program can read the screen.
bool portal_serves(const QString& preferred, const std::function<bool()>& program_found)
{
    // In Flatpak, or when the portal is chosen explicitly, the portal serves no matter which
    // programs are installed.
    if (os::in_flatpak() || preferred == QLatin1String(PORTAL))
        return true;
    // program_found runs only for Auto, so the program lookup happens only when it can matter.
    if (preferred == QLatin1String(AUTO))
        return !program_found() && portal::available();
    return false;
}

} // namespace

const std::vector<WaylandSource>& WAYLAND_SOURCES()
{
    // An empty list means the program has no command for that kind, and only grim has a per-output
    // command. run_source replaces "{out}" with its temporary file path.
    static const std::vector<WaylandSource> sources{
        {QStringLiteral("spectacle"),
         QStringLiteral("KDE Spectacle"),
         {QStringLiteral("spectacle"), QStringLiteral("-b"), QStringLiteral("-n"), QStringLiteral("-f"),
          QStringLiteral("-o"), QStringLiteral("{out}")},
         {QStringLiteral("spectacle"), QStringLiteral("-b"), QStringLiteral("-n"), QStringLiteral("-a"),
          QStringLiteral("-o"), QStringLiteral("{out}")},
         {}},
        {QStringLiteral("grim"),
         QStringLiteral("grim"),
         {QStringLiteral("grim"), QStringLiteral("{out}")},
         {},
         {QStringLiteral("grim"), QStringLiteral("-o"), QStringLiteral("{output}"), QStringLiteral("{out}")}},
        {QStringLiteral("gnome-screenshot"),
         QStringLiteral("GNOME Screenshot"),
         {QStringLiteral("gnome-screenshot"), QStringLiteral("-f"), QStringLiteral("{out}")},
         {QStringLiteral("gnome-screenshot"), QStringLiteral("-w"), QStringLiteral("-f"),
          QStringLiteral("{out}")},
         {}},
    };
    return sources;
}

Source select_source(const QString& preferred)
{
    Source source;
    source.preferred = preferred;
    // Flatpak counts as Wayland, so inside the sandbox the Wayland rules apply even under X11.
    source.wayland = platform::is_wayland() || os::in_flatpak();
    if (source.wayland) {
        source.kwin = use_kwin(preferred);
        const std::vector<const WaylandSource*> installed = installed_candidates(preferred);
        source.fullscreen_command = command_for(installed, QString::fromLatin1(FULLSCREEN));
        source.window_command = command_for(installed, QString::fromLatin1(WINDOW));
        // The per-output command is taken only from the program that serves the full screen. Since
        // every entry has a full-screen template, that is grim only when grim is the first
        // installed candidate.
        const WaylandSource* full_reader = serving(installed, QString::fromLatin1(FULLSCREEN));
        if (full_reader && !full_reader->output.isEmpty())
            source.output_command = full_reader->output;
        // For "Auto" the preferred order is the plain order, so the program found here is the one the rule
        // asks about.
        source.portal = portal_serves(preferred, [&] { return source.fullscreen_command.has_value(); });
    }
    log().debug(QStringLiteral("Bildquelle gewählt: ") + source.describe());
    return source;
}

QString Source::describe() const
{
    if (!wayland)
        return QStringLiteral("X11/Qt");
    QStringList tried;
    if (kwin)
        tried << QString::fromLatin1(KWIN);
    // When the portal serves, no program is listed. Otherwise the program name is the first word
    // of the full-screen command.
    if (portal)
        tried << QString::fromLatin1(PORTAL);
    else if (fullscreen_command)
        tried << fullscreen_command->value(0);
    return QStringLiteral("Wayland (%1), Wunsch %2")
        .arg(tried.isEmpty() ? QStringLiteral("keine") : tried.join(QStringLiteral(", ")), preferred);
}

QStringList offered_sources()
{
    QStringList offered;
    if (kwin_screenshot::available())
        offered << QStringLiteral("KWin direkt");
    if (portal::available())
        offered << QStringLiteral("Screenshot-Portal");
    const QProcessEnvironment env = clean_subprocess_env();
    // Every source is checked afresh, regardless of any preference.
    for (const WaylandSource& source : WAYLAND_SOURCES()) {
        if (!find_program(source.program, env).isEmpty())
            offered << source.display_name;
    }
    return offered;
}

bool use_kwin(const QString& preferred)
{
    // KWin is considered only for Auto or an explicit KWin choice, and never inside Flatpak.
    if (os::in_flatpak() || (preferred != QLatin1String(AUTO) && preferred != QLatin1String(KWIN)))
        return false;
    return kwin_screenshot::available();
}

bool use_portal(const QString& preferred)
{
    // The lambda looks up the installed programs anew on each call rather than reusing a selected
    // Source, and it runs only for Auto.
    return portal_serves(preferred, [] { return wayland_source(QString::fromLatin1(AUTO)).has_value(); });
}

std::optional<QStringList> wayland_source(const QString& preferred, const QString& kind)
{
    return command_for(installed_candidates(preferred), kind);
}

std::optional<QImage> kwin(const QString& kind, const QString& preferred, const QString& screen_name)
{
    try {
        return kwin_screenshot::capture(kind, screen_name);
    } catch (const KWinError& e) {
        // With KWin chosen explicitly, its failure ends the capture. Under any other preference it
        // is logged and none is returned, so the caller tries the next source.
        if (preferred == QLatin1String(KWIN))
            throw CaptureError(e.text());
        log().warning(QStringLiteral("KWin direkt nicht moeglich, nehme die naechste Quelle: ") + e.text());
        return std::nullopt;
    }
}

QImage run_source(const QStringList& command, int timeout_ms)
{
    // The file is closed before the program writes to it, and the QTemporaryFile object removes it
    // when this function returns, after the image has been loaded.
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/lumora-XXXXXX.png"));
    if (!file.open())
        throw CaptureError(QStringLiteral("Temporäre Datei nicht anlegbar: ") + file.errorString());
    const QString path = file.fileName();
    file.close();
    QStringList args;
    for (const QString& arg : command)
        args << QString(arg).replace(QLatin1String("{out}"), path);
    log().info(QStringLiteral("Bildschirm lesen: ") + args.join(QLatin1Char(' ')));
    const QString program = args.takeFirst();
    const ProcessResult run = run_process(program, args, timeout_ms, clean_subprocess_env());
    // A program that does not start or times out raises std::runtime_error rather than
    // CaptureError, so a handler for CaptureError alone does not catch these.
    if (!run.started || run.timed_out)
        throw std::runtime_error(run.error.toStdString());
    QImage image;
    if (run.exit_code == 0)
        image.load(path);
    if (run.exit_code != 0 || image.isNull())
        throw CaptureError(QStringLiteral("%1 lieferte kein Bild (Exit-Code %2) %3")
                               .arg(program)
                               .arg(run.exit_code)
                               .arg(QString::fromUtf8(run.err).trimmed()));
    // The image is sized in device pixels, so its ratio is set to 1.
    image.setDevicePixelRatio(1);
    return image;
}

} // namespace lumora::capture
