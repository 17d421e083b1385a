// The region overlay in its states, over a desktop of known content: frozen (instruction, a selection being
// dragged, marking up with the tool bar below, above and over the selection) and live (the same over the
// real desktop, seen through a compositing manager, with a redaction's placeholder while marking up). The
// pictures are of the whole screen as the X server shows it.
#include <QApplication>
#include <QComboBox>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QWindow>
#include <cstdio>
#include <memory>

#include "capture/region_selector.h"
#include "capture/screen_overlay.h"
#include "core/config.h"
#include "editor/tools.h"
#include "scenes.h"

namespace lumora::screenshots {
namespace {

// A desktop to select from: a gradient with a few shapes and words, so dimming and cuts show.
class Backdrop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QLinearGradient gradient(0, 0, width(), height());
        gradient.setColorAt(0, QColor(0x2a, 0x6f, 0x97));
        gradient.setColorAt(1, QColor(0xe0, 0x9f, 0x3e));
        p.fillRect(rect(), gradient);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(0xf4, 0xf1, 0xde));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRect(180, 140, 520, 300), 12, 12);
        p.setBrush(QColor(0xe0, 0x7a, 0x5f));
        p.drawEllipse(QRect(820, 520, 260, 260));
        p.setPen(QColor(0x22, 0x22, 0x22));
        p.setFont(QFont(font().family(), 18));
        p.drawText(QRect(200, 160, 480, 260), Qt::AlignLeft | Qt::TextWordWrap,
                   QStringLiteral("Kontonummer: DE12 3456 7890 1234 5678 90\nBetrag: 1.234,56 €"));
    }
};

struct Session {
    std::unique_ptr<Backdrop> backdrop;
    Config config;
};

std::unique_ptr<Session> current;

Session& session()
{
    if (!current) {
        current = std::make_unique<Session>();
        current->backdrop = std::make_unique<Backdrop>();
        // Below the overlays, as a desktop is.
        current->backdrop->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint);
        current->backdrop->setGeometry(QGuiApplication::primaryScreen()->geometry());
        current->backdrop->showFullScreen();
        wait_until([] { return current->backdrop->windowHandle()->isExposed(); });
    }
    return *current;
}

void mouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, pos, target->mapToGlobal(pos), button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Press at from and pull to to; released when release is set.
void drag(QWidget* target, QPoint from, QPoint to, bool release = true)
{
    mouse(target, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    mouse(target, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    mouse(target, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    if (release)
        mouse(target, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// One overlay on the primary screen, shown as the region selector shows it.
capture::ScreenOverlay* show_overlay(bool annotate, bool live)
{
    Session& s = session();
    auto* overlay =
        new capture::ScreenOverlay(QGuiApplication::primaryScreen(), annotate, &s.config, std::nullopt, live);
    capture::region_selector::show_on_screen(overlay);
    overlay->activateWindow();
    overlay->raise();
    wait_until([overlay] { return overlay->windowHandle()->isExposed(); });
    return overlay;
}

// Closes the overlay and lets the server take it off the screen, so the next one freezes the desktop alone.
void close_overlay(capture::ScreenOverlay* overlay)
{
    overlay->close();
    wait_until([] { return false; }, 300);
}

// What the screen shows: through the compositing manager where one runs.
bool save_screen(const Context& context, const QString& name)
{
    wait_until([] { return false; }, 400);
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0);
    return !picture.isNull() && picture.save(context.out.filePath(name + QStringLiteral(".png")));
}

// The frozen states, then the same with live, each a picture.
bool overlay_states(const Context& context, bool live)
{
    const QString prefix = live ? QStringLiteral("overlay-live-") : QStringLiteral("overlay-");
    bool ok = true;
    {
        capture::ScreenOverlay* overlay = show_overlay(false, live);
        ok = save_screen(context, prefix + QStringLiteral("instruction")) && ok;
        drag(overlay, {160, 120}, {720, 460}, false);
        ok = save_screen(context, prefix + QStringLiteral("selecting")) && ok;
        close_overlay(overlay);
    }
    struct Placement {
        const char* name;
        QPoint from, to;
    };
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const Placement placements[] = {
        {"annotate-below", {160, 120}, {720, 460}},
        {"annotate-above", {300, 560}, {900, screen.height() - 30}},
        {"annotate-over", {0, 0}, {screen.width(), screen.height()}},
    };
    for (const Placement& placement : placements) {
        capture::ScreenOverlay* overlay = show_overlay(true, live);
        drag(overlay, placement.from, placement.to);
        wait_until([overlay] { return overlay->annotating() && overlay->toolbar()->isVisible(); });
        if (QString::fromLatin1(placement.name) == QLatin1String("annotate-below")) {
            // A pen stroke and a pixelation over the account number; live, the pixelation is a placeholder.
            Canvas* canvas = overlay->canvas();
            overlay->panel()->select_tool(Tool::Pen);
            drag(canvas, {60, 220}, {400, 240});
            overlay->panel()->select_tool(Tool::Redact);
            drag(canvas, {30, 30}, {520, 80});
            // The kinds of redaction, the drop-down open on the dark tool bar.
            overlay->panel()->redact_combo->showPopup();
            ok = save_screen(context, prefix + QStringLiteral("redact-kinds")) && ok;
            overlay->panel()->redact_combo->hidePopup();
        }
        if (QString::fromLatin1(placement.name) == QLatin1String("annotate-over")) {
            // The drawing tools, and a selected rectangle with its handles.
            Canvas* canvas = overlay->canvas();
            ToolPanel* panel = overlay->panel();
            panel->select_tool(Tool::Arrow);
            drag(canvas, {700, 520}, {560, 420});
            panel->select_tool(Tool::Ellipse);
            drag(canvas, {760, 380}, {1000, 470});
            panel->select_tool(Tool::Marker);
            drag(canvas, {300, 300}, {620, 300});
            panel->select_tool(Tool::Number);
            drag(canvas, {540, 560}, {540, 560});
            drag(canvas, {600, 560}, {600, 560});
            panel->select_tool(Tool::Rectangle);
            drag(canvas, {200, 420}, {420, 520});
            panel->select_tool(Tool::Move);
            drag(canvas, {200, 470}, {200, 470});
        }
        ok = save_screen(context, prefix + QString::fromLatin1(placement.name)) && ok;
        close_overlay(overlay);
    }
    return ok;
}

bool scene_overlay(const Context& context)
{
    return overlay_states(context, false);
}

// Live overlays are translucent only where a compositing manager runs; xcompmgr plays one for these.
bool scene_overlay_live(const Context& context)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xcompmgr"));
    if (program.isEmpty()) {
        std::fprintf(stderr, "screenshots: xcompmgr is missing\n");
        return false;
    }
    QProcess compositor;
    compositor.start(program, QStringList());
    if (!compositor.waitForStarted())
        return false;
    wait_until([] { return false; }, 500);
    const bool ok = overlay_states(context, true);
    compositor.terminate();
    compositor.waitForFinished(3000);
    return ok;
}

} // namespace

void finish_overlay_scenes()
{
    current.reset();
}

std::vector<Scene> overlay_scenes()
{
    return {{"overlay", scene_overlay}, {"overlay-live", scene_overlay_live}};
}

} // namespace lumora::screenshots
