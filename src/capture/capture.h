#pragma once

#include <QImage>
#include <QList>
#include <QMap>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

class QScreen;

namespace lumora {

class Config;

// No screen image could be obtained; what() carries the German text for the user (UTF-8).
class CaptureError : public std::runtime_error {
public:
    explicit CaptureError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

// Turning a capture mode into an image in device pixels: Qt's screen grab on Windows and X11, the Wayland
// image sources (KWin, the screenshot portal, screenshot programs) under Wayland and inside Flatpak.
// Everything runs on the user-interface thread.
namespace capture {

// The mode words of the command line and the log.
inline constexpr const char* AREA = "area";
inline constexpr const char* FULLSCREEN = "fullscreen";
inline constexpr const char* WINDOW = "window";

enum class Mode { Area, Fullscreen, Window };
QString mode_word(Mode mode);
std::optional<Mode> mode_from_word(const QString& word);
// The mode's label in the main window and the settings ("Vollbild"); where settings and the UI meet.
QString mode_label(Mode mode);
std::optional<Mode> mode_from_label(const QString& label);

// Source names.
inline constexpr const char* AUTO = "Auto";
inline constexpr const char* KWIN = "KWin";
inline constexpr const char* PORTAL = "Portal";
inline constexpr int SOURCE_TIMEOUT_S = 15;
inline constexpr int XDOTOOL_TIMEOUT_S = 5;

// Label in the main window -> mode word.
const QMap<QString, QString>& UI_MODES();

// An external screenshot program and its command templates; "{out}" stands for the output file.
struct WaylandSource {
    QString program;
    QString display_name; // in the dependency check
    QStringList fullscreen;
    QStringList window; // empty: the program has no window capture
    // One output by its name ("{output}") at that output's own scale; empty: the program cannot.
    QStringList output;
};
// In order of preference.
const std::vector<WaylandSource>& WAYLAND_SOURCES();

// The image source that serves one capture, decided once by select_source: Qt's and X11's own grabs, or,
// under Wayland and in Flatpak, KWin first, then the portal, then a screenshot program.
struct Source {
    QString preferred = QString::fromLatin1(AUTO); // the user's choice of source
    bool wayland = false;                          // the image comes from a Wayland source
    bool kwin = false;
    bool portal = false;
    std::optional<QStringList> fullscreen_command; // the program that serves each kind, when installed
    std::optional<QStringList> window_command;
    // The full-screen program's read of one output, when it has one (grim -o).
    std::optional<QStringList> output_command;
    // The portal's picture of all screens when it was asked for before the capture went on (the tray
    // instance does not wait for the portal's answer); none: the portal is asked when a picture is needed.
    std::optional<QImage> portal_image;
    // The caller asks the portal through its running event loop: a read that needs the portal (its picture,
    // or its dialog for the window) throws PortalWanted instead of waiting for it in a loop of its own.
    bool portal_through_loop = false;

    // For the log: "X11/Qt", or the Wayland sources in the order they are tried.
    QString describe() const;
};
// Thrown by a read of a source with portal_through_loop where the portal would be asked next (KWin refused,
// or there is no KWin): its caller asks the portal and reads again with its picture. Not a failure, so no
// std::exception.
struct PortalWanted {};

// Evaluates the selection rules (a D-Bus question to KWin and the portal, a search of the program path) once.
Source select_source(const QString& preferred = AUTO);

// What the user asked for, built where the request starts (window, tray, hotkey, command line).
struct Request {
    Mode mode = Mode::Area;
    int delay_s = 0;
    QString source = QString::fromLatin1(AUTO);
    bool annotate = false;
    bool live = false;
};

// The capture, waiting for its end (capture_run.h has the form that does not wait). No image means the user
// cancelled. Throws CaptureError when no image can be obtained.
std::optional<QImage> capture(const Request& request, Config* config = nullptr);

// The Wayland image sources this session offers, as names for the dependency check ("KWin direkt",
// "Screenshot-Portal", the programs' names).
QStringList offered_sources();

// A snapshot of the screen set at one moment, from which the per-screen pixmaps are cut.
class Desktop {
public:
    // per_screen: where KWin is used, one KWin capture per screen when its pixmap is asked for, instead of
    // one capture of the whole workspace now.
    explicit Desktop(const Source& source, bool per_screen = false);
    explicit Desktop(const QString& preferred = AUTO, bool per_screen = false);

    // The screen's image, with the device-pixel ratio that makes it fill the screen's logical size.
    QPixmap pixmap(QScreen* screen);
    // Every screen's image, in the order of `screens`. Under X11 the screens are read on a worker thread
    // while `meanwhile` runs on this one, which otherwise would only wait for the X server.
    std::vector<QPixmap> pixmaps(const std::function<void()>& meanwhile);

    QList<QScreen*> screens;
    QRect virtual_rect; // union of the screens' geometries, logical pixels
    Source source;
    std::optional<QImage> full; // whole virtual desktop in device pixels; Wayland/Flatpak only
    bool kwin_screens = false;
    // Every output is read by the program on its own, at its own scale, when the first pixmap is asked for.
    bool program_outputs = false;

private:
    void read_other();
    // One program run per output, side by side; false (with the reason logged) when one of them failed.
    bool read_outputs();
    std::vector<std::optional<QImage>> outputs_;
};

// All screens in one image: under Wayland/Flatpak the source's image unchanged; otherwise composed at the
// largest device-pixel ratio on opaque black.
QImage grab_all_screens(const Source& source);
// The screen under the mouse pointer (or the primary screen).
QImage grab_screen_at_cursor(const Source& source);
// The foreground window; none when it cannot be determined.
std::optional<QImage> grab_active_window(const Source& source);
// Whether the screen is read through the portal (asked for a picture of all screens), its picture not yet
// at hand.
bool reads_through_portal(const Source& source);
// Whether the window comes from the portal's dialog, where the user picks it (Wayland without KWin and
// without sway's own window geometry).
bool window_from_portal_choice(const Source& source);
// The same, selecting the source from the user's preference first.
QImage grab_all_screens(const QString& preferred = AUTO);
QImage grab_screen_at_cursor(const QString& preferred = AUTO);
std::optional<QImage> grab_active_window(const QString& preferred = AUTO);
// Qt's grab of one whole screen, with the screen's device-pixel ratio set.
QPixmap screen_pixmap(QScreen* screen);
// Whether Qt runs on an X server (also XWayland).
bool on_x11();

// The selection rules that select_source evaluates.
bool use_kwin(const QString& preferred = AUTO);
bool use_portal(const QString& preferred = AUTO);
// The command template of the program that serves kind ("fullscreen" or "window"); none when no candidate
// is installed.
std::optional<QStringList> wayland_source(const QString& preferred = AUTO,
                                          const QString& kind = QStringLiteral("fullscreen"));
// KWin's image of kind ("workspace", "screen", "window"). A refusal gives none with a warning, or a
// CaptureError when preferred is "KWin". A reply that does not come in time is thrown as is.
std::optional<QImage> kwin(const QString& kind, const QString& preferred = AUTO,
                           const QString& screen_name = {});
// Runs a screenshot program with "{out}" replaced by a temporary PNG, and loads the result.
QImage run_source(const QStringList& command, int timeout_ms = SOURCE_TIMEOUT_S * 1000);

// A screen's image read at its own scale, as a pixmap whose ratio makes it fill the screen's logical size:
// the image's width over the logical width. Qt on Wayland rounds a fractional scale up, so the screen's
// own ratio is no measure.
QPixmap output_pixmap(QImage image, const QRect& geometry);

// xdotool's "--shell" output: X, Y, WIDTH, HEIGHT (and WINDOW when present); none when one of the four is
// missing or no whole number.
struct XdotoolGeometry {
    QRect rect;
    std::optional<unsigned long> window;
};
std::optional<XdotoolGeometry> parse_xdotool_geometry(const QString& output);

} // namespace capture
} // namespace lumora
