/*
 * Turns a capture request into device-pixel images. A Desktop snapshot decides where each screen's
 * image comes from, and the grab functions build on it. Under X11 each screen is read by an X
 * grab, with Qt's grab as fallback. Under Wayland or Flatpak the image comes from KWin per screen
 * or per workspace, from one program run per output, or from one full image that screens are
 * cropped from. Desktop drops KWin or per-output reading after its first failure and falls back to
 * the full image. Window capture uses KWin, sway, the portal or a program under Wayland, xdotool
 * under X11, and the foreground window's rectangle on Windows.
 */
#include "capture/capture.h"
#include "core/os.h"

#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTemporaryFile>
#include <algorithm>
#include <cmath>
#include <future>

#include "capture/portal.h"
#include "capture/screen_geometry.h"
#include "capture/sway_window.h"
#include "capture/x11_grab.h"
#include "core/constants.h"
#include "core/logger.h"
#include "core/utils_env.h"
#include "platform/platform.h"

namespace lumora::capture {
namespace {

Logger log()
{
    return get_logger("capture");
}

// Images leave this unit as plain device-pixel images.
QImage plain(QImage image)
{
    // Callers get an image whose size is its pixel count. A ratio left over from a Qt grab would
    // otherwise shrink its logical size.
    image.setDevicePixelRatio(1);
    return image;
}

QRect x11_rect(QScreen* screen)
{
    return native_rect(screen->geometry(), screen->devicePixelRatio());
}

// The screen's pixmap from its X grab; Qt's grab where there is none.
QPixmap screen_pixmap(QScreen* screen, std::optional<QImage> grabbed)
{
    QPixmap pixmap;
    if (grabbed)
        pixmap = QPixmap::fromImage(std::move(*grabbed));
    // Qt's grab is also used when the X grab produced a null image.
    if (pixmap.isNull())
        pixmap = screen->grabWindow(0);
    pixmap.setDevicePixelRatio(screen->devicePixelRatio());
    return pixmap;
}

std::vector<ScreenInfo> screen_infos(const QList<QScreen*>& screens)
{
    std::vector<ScreenInfo> infos;
    for (QScreen* screen : screens)
        infos.push_back({screen->geometry(), screen->devicePixelRatio()});
    return infos;
}

QRect united(const QList<QScreen*>& screens)
{
    // A default QRect is null, and united with a null rect returns the other one, so the first
    // screen starts the union. With no screens the result stays empty.
    QRect all;
    for (QScreen* screen : screens)
        all = all.united(screen->geometry());
    return all;
}

// sway names its focused window's rectangle; grim reads it as the compositor composes it.
bool sway_names_window(const Source& source)
{
    // grim is eligible only when the user chose Auto or grim explicitly, and never inside Flatpak.
    const bool grim_serves =
        source.preferred == QLatin1String(AUTO) || source.preferred == QLatin1String("grim");
    return !os::in_flatpak() && grim_serves && sway::available();
}

std::optional<QImage> linux_active_window(const Source& source)
{
    // KWin is tried first and falls through when it gives none. Once sway or the portal applies,
    // its answer is final, even when it is none.
    if (source.wayland) {
        if (source.kwin) {
            if (std::optional<QImage> image = kwin(QStringLiteral("window"), source.preferred))
                return image;
        }
        if (sway_names_window(source))
            return sway::focused_window();
        if (source.portal) {
            // The portal names no active window; its interactive choice lets the user pick one.
            if (source.portal_through_loop)
                throw PortalWanted{};
            try {
                return portal::screenshot(portal::TIMEOUT_MS, true);
            } catch (const PortalError& e) {
                // A portal failure gives none, which Run::window turns into the screen under the
                // pointer.
                log().warning(QStringLiteral("Fensterauswahl des Portals: ") + e.text());
                return std::nullopt;
            }
        }
        if (!source.window_command)
            return std::nullopt;
        try {
            return run_source(*source.window_command);
        } catch (const std::exception& e) {
            log().warning(QStringLiteral("Fenster nicht lesbar: ") + QString::fromUtf8(e.what()));
            return std::nullopt;
        }
    }

    const QString xdotool = QStringLiteral("xdotool");
    if (find_program(xdotool).isEmpty())
        return std::nullopt;
    ProcessResult run = run_process(
        xdotool,
        {QStringLiteral("getactivewindow"), QStringLiteral("getwindowgeometry"), QStringLiteral("--shell")},
        XDOTOOL_TIMEOUT_S * 1000);
    // The exit code is not checked; a failed run shows up as output that does not parse.
    if (!run.started || run.timed_out)
        return std::nullopt;
    std::optional<XdotoolGeometry> geometry = parse_xdotool_geometry(QString::fromUtf8(run.out));
    if (!geometry)
        return std::nullopt;
    QRect window = geometry->rect;
    // Under a reparenting window manager xdotool adds the frame's offset twice; the X server's own answer
    // for the window's corner is exact.
    if (geometry->window) {
        if (auto origin = platform::x11_window_origin(*geometry->window))
            window.moveTopLeft(QPoint(origin->first, origin->second));
    }
    // The window rectangle is cut from the composed all-screen image. An empty cut means the
    // window lies outside every screen.
    const QImage all = grab_all_screens(source);
    const QRect cut = composed_window_rect(window, screen_infos(QGuiApplication::screens()), all.size());
    if (!cut.isValid() || cut.isEmpty())
        return std::nullopt;
    return all.copy(cut);
}

} // namespace

const QMap<QString, QString>& UI_MODES()
{
    // Built once, on the first call. The labels' order must match Area, Fullscreen, Window, which
    // mode_label and mode_from_label also rely on by index.
    static const QMap<QString, QString> modes = [] {
        const QStringList labels = SCREENSHOT_MODES_UI();
        return QMap<QString, QString>{{labels.at(0), QString::fromLatin1(AREA)},
                                      {labels.at(1), QString::fromLatin1(FULLSCREEN)},
                                      {labels.at(2), QString::fromLatin1(WINDOW)}};
    }();
    return modes;
}

QString mode_word(Mode mode)
{
    switch (mode) {
    case Mode::Area: return QString::fromLatin1(AREA);
    case Mode::Fullscreen: return QString::fromLatin1(FULLSCREEN);
    case Mode::Window: return QString::fromLatin1(WINDOW);
    }
    return {};
}

std::optional<Mode> mode_from_word(const QString& word)
{
    for (Mode mode : {Mode::Area, Mode::Fullscreen, Mode::Window}) {
        if (word == mode_word(mode))
            return mode;
    }
    return std::nullopt;
}

QString mode_label(Mode mode)
{
    // The enum's value is the label's index, so an unknown label yields nullopt rather than a
    // mode.
    return SCREENSHOT_MODES_UI().at(static_cast<int>(mode));
}

std::optional<Mode> mode_from_label(const QString& label)
{
    const int index = SCREENSHOT_MODES_UI().indexOf(label);
    if (index < 0)
        return std::nullopt;
    return static_cast<Mode>(index);
}

Desktop::Desktop(const QString& preferred, bool per_screen) : Desktop(select_source(preferred), per_screen) {}

Desktop::Desktop(const Source& chosen, bool per_screen)
    : screens(QGuiApplication::screens()), virtual_rect(united(screens)), source(chosen)
{
    // Under X11 nothing is read now; pixmap grabs each screen when it is asked for.
    if (!source.wayland)
        return;
    // Per-output reading needs per_screen, no portal and a program that has an output command.
    program_outputs = per_screen && !source.portal && source.output_command.has_value();
    if (source.kwin) {
        if (per_screen) {
            kwin_screens = true;
            return;
        }
        // A refused workspace read falls through to read_other.
        if (std::optional<QImage> image = kwin(QStringLiteral("workspace"), source.preferred)) {
            full = plain(*image);
            return;
        }
    }
    // Outputs of different scales come in one image at the largest scale: a screen cut from it would be an
    // enlarged copy. A program that reads single outputs gives each screen its own device pixels.
    if (!program_outputs)
        read_other();
}

bool Desktop::read_outputs()
{
    std::vector<std::future<QImage>> reads;
    for (QScreen* screen : screens) {
        QStringList command = *source.output_command;
        command.replaceInStrings(QStringLiteral("{output}"), screen->name());
        // One thread per screen. Each gets its own copy of the command with "{output}" replaced by
        // the screen's name.
        reads.push_back(std::async(std::launch::async, [command] { return run_source(command); }));
    }
    std::vector<std::optional<QImage>> images;
    QString failure;
    // Every future is collected. failure keeps only the last error's text.
    for (std::future<QImage>& read : reads) {
        try {
            images.push_back(read.get());
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
            images.push_back(std::nullopt);
        }
    }
    // One failed output discards all the others, and pixmap then switches to the full image.
    if (!failure.isEmpty()) {
        log().warning(QStringLiteral("Bildschirme einzeln nicht lesbar, nehme das Gesamtbild: ") + failure);
        return false;
    }
    outputs_ = std::move(images);
    return true;
}

void Desktop::read_other()
{
    // The order is the portal picture already at hand, then PortalWanted for the caller's loop,
    // then a blocking portal read. Without a portal the full-screen program is used, and a
    // CaptureError is thrown when there is none.
    if (source.portal) {
        if (source.portal_image) {
            full = plain(*source.portal_image);
            return;
        }
        if (source.portal_through_loop)
            throw PortalWanted{};
        try {
            full = plain(portal::screenshot());
        } catch (const PortalError& e) {
            throw CaptureError(e.text());
        }
        return;
    }
    if (!source.fullscreen_command)
        throw CaptureError(QStringLiteral(
            "Unter Wayland fehlt das Screenshot-Portal oder spectacle, grim bzw. gnome-screenshot."));
    full = plain(run_source(*source.fullscreen_command));
}

QPixmap Desktop::pixmap(QScreen* screen)
{
    if (kwin_screens) {
        if (std::optional<QImage> image = kwin(QStringLiteral("screen"), source.preferred, screen->name()))
            return output_pixmap(std::move(*image), screen->geometry());
        // After the first KWin refusal, no later screen asks KWin again; the full image or the
        // program outputs serve instead.
        kwin_screens = false;
        if (!program_outputs)
            read_other();
    }
    // Outputs are read once, on the first call. A screen missing from the list skips this branch
    // and is cropped from the full image below.
    if (program_outputs && !full) {
        const int index = screens.indexOf(screen);
        if (outputs_.empty() && !read_outputs()) {
            program_outputs = false;
            read_other();
        } else if (index >= 0 && outputs_[size_t(index)]) {
            return output_pixmap(*outputs_[size_t(index)], screen->geometry());
        }
    }
    if (!full) {
        // Under X11 there is never a full image, so each screen is grabbed directly.
        if (!source.wayland)
            return screen_pixmap(screen);
        read_other();
    }
    const int width = virtual_rect.width();
    // The scale is the image's width over the desktop's logical width. For example, a 7680-pixel
    // image of a 3840-wide desktop gives 2, and ratio 2 makes the crop fill its screen's logical
    // size. A width of 0 is guarded against division by zero.
    const double scale = static_cast<double>(full->width()) / (width == 0 ? 1 : width);
    QPixmap pixmap = QPixmap::fromImage(full->copy(crop_rect(screen->geometry(), virtual_rect, scale)));
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

std::vector<QPixmap> Desktop::pixmaps(const std::function<void()>& meanwhile)
{
    std::vector<QPixmap> result;
    // Wayland or Windows: the screens are read one after another on this thread, after meanwhile
    // has run.
    if (source.wayland || !on_x11()) {
        if (meanwhile)
            meanwhile();
        for (QScreen* screen : screens)
            result.push_back(pixmap(screen));
        return result;
    }
    // The rectangles are computed here because the QScreen objects are only touched on this
    // thread. The worker receives a copy.
    std::vector<QRect> rects;
    for (QScreen* screen : screens)
        rects.push_back(x11_rect(screen));
    // The worker has a connection of its own and touches no Qt object but the images it makes.
    auto reads = std::async(std::launch::async, [rects] {
        std::vector<std::optional<QImage>> images;
        for (const QRect& rect : rects)
            images.push_back(x11_grab(rect));
        return images;
    });
    if (meanwhile)
        meanwhile();
    // Waits for the worker. A screen whose X grab gave none falls back to Qt's grab in
    // screen_pixmap.
    std::vector<std::optional<QImage>> images = reads.get();
    for (int i = 0; i < screens.size(); ++i)
        result.push_back(screen_pixmap(screens[i], std::move(images[size_t(i)])));
    return result;
}

QImage grab_all_screens(const QString& preferred)
{
    return grab_all_screens(select_source(preferred));
}

QImage grab_screen_at_cursor(const QString& preferred)
{
    return grab_screen_at_cursor(select_source(preferred));
}

std::optional<QImage> grab_active_window(const QString& preferred)
{
    return grab_active_window(select_source(preferred));
}

QImage grab_all_screens(const Source& source)
{
    Desktop desktop(source);
    if (desktop.full)
        return *desktop.full;
    // The scale is the largest device-pixel ratio, and never below 1.
    double scale = 1;
    for (QScreen* screen : desktop.screens)
        scale = std::max(scale, screen->devicePixelRatio());
    const QRect& all = desktop.virtual_rect;
    if (desktop.screens.size() == 1) {
        // One screen fills the composed image exactly: its grab is the result, without another 4K copy.
        QImage image = plain(screen_pixmap(desktop.screens.first()).toImage());
        // A size mismatch falls through to composing.
        if (image.size() == QSize(int(all.width() * scale), int(all.height() * scale)))
            return image;
    }
    // For example, two 1920×1080 screens side by side at ratios 1 and 2 give a 3840×1080 union and
    // a 7680×2160 image. The ratio-1 screen is scaled up into its target, and black fills any area
    // that no screen covers.
    QImage image(static_cast<int>(all.width() * scale), static_cast<int>(all.height() * scale),
                 QImage::Format_ARGB32);
    image.fill(QColor(0, 0, 0));
    QPainter painter(&image);
    for (QScreen* screen : desktop.screens)
        painter.drawPixmap(compose_target(screen->geometry(), all, scale), screen_pixmap(screen));
    painter.end();
    return image;
}

QImage grab_screen_at_cursor(const Source& source)
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // per_screen makes KWin read only this screen instead of the whole workspace.
    Desktop desktop(source, true);
    return plain(desktop.pixmap(screen).toImage());
}

bool reads_through_portal(const Source& source)
{
    // True only while the portal's picture is still missing, so a Source that already carries it
    // reads without asking again.
    return source.wayland && source.portal && !source.kwin && !source.portal_image;
}

bool window_from_portal_choice(const Source& source)
{
    return source.wayland && source.portal && !source.kwin && !sway_names_window(source);
}

std::optional<QImage> grab_active_window(const Source& source)
{
    if (!os::IS_WINDOWS)
        return linux_active_window(source);
    std::optional<platform::WindowRect> rect = platform::foreground_window_rect();
    if (!rect)
        return std::nullopt;
    const QList<QScreen*> screens = QGuiApplication::screens();
    std::optional<WindowCut> cut =
        window_cut(rect->left, rect->top, rect->right, rect->bottom, screen_infos(screens));
    if (!cut)
        return std::nullopt;
    const QImage image = screens.at(cut->screen)->grabWindow(0).toImage();
    // The crop is clipped to the grab, so a window partly off-screen keeps only its visible part.
    const QRect crop = cut->crop.intersected(image.rect());
    if (!crop.isValid() || crop.isEmpty())
        return std::nullopt;
    return plain(image.copy(crop));
}

bool on_x11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

QPixmap screen_pixmap(QScreen* screen)
{
    // Off X11, the X grab is skipped and Qt's grab serves.
    return screen_pixmap(screen, on_x11() ? x11_grab(x11_rect(screen)) : std::nullopt);
}

QPixmap output_pixmap(QImage image, const QRect& geometry)
{
    const int width = geometry.width();
    // For example, a 2880-pixel image of a 1920-wide screen gives ratio 1.5. A width of 0 is
    // treated as 1.
    const double ratio = static_cast<double>(image.width()) / (width == 0 ? 1 : width);
    QPixmap pixmap = QPixmap::fromImage(plain(std::move(image)));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace lumora::capture
