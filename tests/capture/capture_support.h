#pragma once

#include <QImage>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "support/desktop.h"

// Desktop pieces only the capture tests need, each a child process of the test that is stopped by its pid:
// X servers of several screens, a window manager, KWin, the screenshot service doubles, and the capture
// probe. The general pieces (private bus, Xvfb, test PATH, log lines, waiting) are in support/desktop.h.
namespace lumora::test {

// The fake screenshot program (tests/doubles/fake_screenshot_tool), for TestPath::add_fake.
inline QString fake_screenshot_tool()
{
    return QStringLiteral(FAKE_SCREENSHOT_TOOL);
}

// Xvfb with one screen, or Xephyr (shown on the current DISPLAY) with several screens side by side through
// Xinerama: Qt then sees one screen per Xinerama head. Screens are "WxH+X+Y". DISPLAY is left alone: the
// display is handed to children.
class XServer {
public:
    explicit XServer(const QStringList& screens = {QStringLiteral("1280x1024+0+0")});
    bool ok() const { return !display_.isEmpty(); }
    QString display() const { return display_; }

private:
    std::unique_ptr<PrivateDisplay> xvfb_;
    QTemporaryDir dir_;
    Child xephyr_;
    QString display_;
};

// openbox without key bindings on a display; ready once it announces itself on the root window.
class WindowManager {
public:
    explicit WindowManager(const QString& display);
    bool ok() const { return ready_; }

private:
    QTemporaryDir dir_;
    Child wm_;
    bool ready_ = false;
};

// xcompmgr on a display: translucent windows then show what lies beneath them, as on a desktop with a
// compositing manager. Ready once its window is on the root.
class Compositor {
public:
    explicit Compositor(const QString& display);
    bool ok() const { return ready_; }

private:
    Child compositor_;
    bool ready_ = false;
};

// kwin_wayland --virtual on the current bus, started from a copy of its binary, with its own data folder
// (where its permission entries are looked up) and runtime folder.
class KWinSession {
public:
    // no_permission_checks: KWin lets every caller take screenshots. outputs: virtual outputs of 1280x720
    // side by side.
    explicit KWinSession(bool no_permission_checks = false, int outputs = 1);
    // Sets an output's scale through KWin's output management (kscreen-doctor); whether it took.
    bool set_scale(const QString& output, double scale);
    bool ok() const { return ready_; }
    // KWin's XDG_DATA_HOME.
    QString data_dir() const { return dir_.filePath(QStringLiteral("data")); }
    // The Wayland socket's name and folder, for clients of this KWin.
    QString socket() const { return QStringLiteral("kwin-lumora-test"); }
    QString runtime_dir() const { return dir_.filePath(QStringLiteral("runtime")); }
    // The environment of a Qt program that is a Wayland client of this KWin (and of no X server).
    QProcessEnvironment client_env() const;

private:
    QTemporaryDir dir_;
    Child kwin_;
    bool ready_ = false;
};

// tests/doubles/screenshot_services on the current bus, recording calls as "{member} {key=value …}".
class ScreenshotServices : public RecordingDouble {
public:
    ScreenshotServices(const QString& kwin_mode, const QString& portal_mode, const QString& image = {});
};

// Runs the capture probe with env; its image is read into image when it wrote one.
struct ProbeResult {
    int exit_code = -1;
    QString out;
    QString err;
    QImage image;
};
ProbeResult run_probe(const QStringList& args, const QProcessEnvironment& env);

// The capture probe running a region selection: started, then driven by real input through the X server
// (xdotool on the probe's display) or by drags it is sent, once its overlays are shown, then finished.
class RegionProbe {
public:
    RegionProbe(const QStringList& args, const QProcessEnvironment& env);
    // Waits until the probe reported its overlays as painted.
    bool shown(int timeout_ms = 20000);
    // What the probe printed so far.
    QString output();
    // Runs xdotool with args on the probe's display; whether it succeeded.
    bool xdotool(const QStringList& args);
    // Writes a line to the probe's standard input ("drag X1 Y1 X2 Y2").
    void send(const QString& line);
    // Waits for the probe to end and reads its image.
    ProbeResult finish(int timeout_ms = 30000);

private:
    QStringList args_;
    QProcessEnvironment env_;
    Child probe_;
    QString out_;
};

// Ctrl+C, or Ctrl+S with Return for the name the save dialog proposes, pressed on the probe's overlay.
bool copy_or_save(RegionProbe& probe, bool save);
// The end of a probe that kept its picture through copy_or_save: exit code 5 with the status text ("Bild
// kopiert." or "Gespeichert: {path}") and no file for an upload in dir. Returns the kept picture, read from
// path or from display's clipboard; null (with the failure reported) when the probe did not keep it.
QImage kept_picture(const ProbeResult& result, const QTemporaryDir& dir, const QString& path, bool save,
                    const QString& display);

// The region tests' X server: a ratio-1 head and a smaller one beside it, shown at ratio 2 (see probe_env).
inline const QStringList TWO_HEADS{QStringLiteral("1280x1024+0+0"), QStringLiteral("640x480+1280+0")};
// The probe's environment on display with the heads at ratios 1 and 2; with home, a configuration folder of
// its own there, where its settings and log are written.
QProcessEnvironment region_probe_env(const QString& display, const QTemporaryDir* home = nullptr);
// xdotool arguments: the pointer pressed at from and pulled over to (through the middle), still held.
QStringList press_and_pull(QPoint from, QPoint to);
// The same, released at to.
QStringList drag(QPoint from, QPoint to);
} // namespace lumora::test
