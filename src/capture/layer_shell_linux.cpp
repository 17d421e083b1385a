#include "capture/layer_shell.h"

#include <LayerShellQt/window.h>
#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWindow>
#include <QtGui/private/qguiapplication_p.h>
#include <QtPlugin>
#include <memory>

// Qt's Wayland headers use the keywords the build switches off (QT_NO_KEYWORDS).
#define slots Q_SLOTS
#define signals Q_SIGNALS
#include <QtWaylandClient/private/qwaylandintegration_p.h>
#include <QtWaylandClient/private/qwaylandshellintegration_p.h>
#include <QtWaylandClient/private/qwaylandshellintegrationfactory_p.h>
#include <QtWaylandClient/private/qwaylandshellintegrationplugin_p.h>
#include <QtWaylandClient/private/qwaylandwindow_p.h>
#undef signals
#undef slots

#include "core/logger.h"
#include "platform/platform.h"

namespace lumora::capture::layer_shell {
namespace {

using QtWaylandClient::QWaylandDisplay;
using QtWaylandClient::QWaylandShellIntegration;
using QtWaylandClient::QWaylandShellIntegrationFactory;
using QtWaylandClient::QWaylandShellSurface;
using QtWaylandClient::QWaylandWindow;

const char SHELL_KEY[] = "lumora-shell";
const char SHELL_VARIABLE[] = "QT_WAYLAND_SHELL_INTEGRATION";
const char OVERLAY[] = "_lumora_layer_overlay";

bool g_requested = false; // request() set the variable
bool g_in_use = false;    // the program's shell was made
bool g_layer = false;     // ... and the compositor offers the layer shell

Logger log()
{
    return get_logger("overlay");
}

// The overlay a window belongs to: itself, or the nearest overlay among its transient parents.
QWindow* overlay_of(QWindow* window)
{
    for (QWindow* w = window; w; w = w->transientParent()) {
        if (w->property(OVERLAY).toBool())
            return w;
    }
    return nullptr;
}

// A menu, tool tip or dialog an overlay opens: an xdg window cannot name a layer surface as its parent, and
// below the overlay layer it would be hidden, so it becomes a layer surface above the overlay at its place.
void place_child(QWindow* window, QWindow* overlay)
{
    QScreen* screen = overlay->screen();
    auto* layer = LayerShellQt::Window::get(window);
    layer->setLayer(LayerShellQt::Window::LayerOverlay);
    layer->setScope(QStringLiteral("lumora-overlay-child"));
    layer->setDesiredOutput(screen);
    layer->setExclusiveZone(-1);
    const QPoint at = window->geometry().topLeft() - screen->geometry().topLeft();
    layer->setAnchors(LayerShellQt::Window::Anchors(LayerShellQt::Window::AnchorTop) |
                      LayerShellQt::Window::AnchorLeft);
    layer->setMargins(QMargins(std::max(0, at.x()), std::max(0, at.y()), 0, 0));
    const bool popup = (window->flags() & Qt::Popup) == Qt::Popup || window->type() == Qt::ToolTip;
    layer->setKeyboardInteractivity(popup ? LayerShellQt::Window::KeyboardInteractivityNone
                                          : LayerShellQt::Window::KeyboardInteractivityExclusive);
}

class Shell : public QWaylandShellIntegration {
public:
    bool initialize(QWaylandDisplay* display) override
    {
        QWaylandShellIntegration::initialize(display);
        if (g_requested)
            qunsetenv(SHELL_VARIABLE); // programs this one starts choose their own shell
        // Both come initialised from the factory, or not at all.
        xdg_.reset(QWaylandShellIntegrationFactory::create(QStringLiteral("xdg-shell"), display));
        if (!xdg_)
            return false;
        layer_.reset(QWaylandShellIntegrationFactory::create(QStringLiteral("layer-shell"), display));
        g_in_use = true;
        g_layer = layer_ != nullptr;
        log().info(g_layer ? QStringLiteral("Overlays über layer-shell")
                           : QStringLiteral("Kein layer-shell: Overlays als Vollbildfenster"));
        return true;
    }

    QWaylandShellSurface* createShellSurface(QWaylandWindow* window) override
    {
        QWindow* own = window->window();
        QWindow* overlay = layer_ ? overlay_of(own) : nullptr;
        if (!overlay)
            return xdg_->createShellSurface(window);
        if (overlay != own)
            place_child(own, overlay);
        return layer_->createShellSurface(window);
    }

    void handleKeyboardFocusChanged(QWaylandWindow* now, QWaylandWindow* before) override
    {
        // Each looks only at surfaces of its own kind.
        xdg_->handleKeyboardFocusChanged(now, before);
        if (layer_)
            layer_->handleKeyboardFocusChanged(now, before);
    }

    void* nativeResourceForWindow(const QByteArray& resource, QWindow* window) override
    {
        if (void* native = xdg_->nativeResourceForWindow(resource, window))
            return native;
        return layer_ ? layer_->nativeResourceForWindow(resource, window) : nullptr;
    }

private:
    std::unique_ptr<QWaylandShellIntegration> xdg_;
    std::unique_ptr<QWaylandShellIntegration> layer_;
};

} // namespace

// Named outside the anonymous namespace: the plugin's registration refers to it by name.
class LumoraShellPlugin : public QtWaylandClient::QWaylandShellIntegrationPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QWaylandShellIntegrationFactoryInterface_iid FILE "layer_shell.json")
public:
    QWaylandShellIntegration* create(const QString& key, const QStringList&) override
    {
        return key == QLatin1String(SHELL_KEY) ? new Shell : nullptr;
    }
};

void request()
{
    // Elsewhere the variable would only reach the programs this one starts.
    if (!platform::is_wayland() || !qEnvironmentVariableIsEmpty(SHELL_VARIABLE))
        return;
    // Qt takes the next name when the first gives nothing.
    qputenv(SHELL_VARIABLE, QByteArray(SHELL_KEY) + ";xdg-shell");
    g_requested = true;
}

bool active()
{
    if (!g_in_use && QGuiApplication::platformName() == QLatin1String("wayland")) {
        // Qt makes the shell with the first window shown; asking for it makes it now.
        static_cast<QtWaylandClient::QWaylandIntegration*>(QGuiApplicationPrivate::platformIntegration())
            ->shellIntegration();
    }
    return g_layer;
}

bool place_overlay(QWindow* window, QScreen* screen)
{
    if (!active())
        return false;
    window->setProperty(OVERLAY, true);
    auto* layer = LayerShellQt::Window::get(window);
    layer->setLayer(LayerShellQt::Window::LayerOverlay);
    layer->setScope(QStringLiteral("lumora-overlay"));
    layer->setDesiredOutput(screen);
    layer->setAnchors(LayerShellQt::Window::Anchors(LayerShellQt::Window::AnchorTop) |
                      LayerShellQt::Window::AnchorBottom | LayerShellQt::Window::AnchorLeft |
                      LayerShellQt::Window::AnchorRight);
    layer->setExclusiveZone(-1); // over panels too
    layer->setKeyboardInteractivity(LayerShellQt::Window::KeyboardInteractivityExclusive);
    return true;
}

} // namespace lumora::capture::layer_shell

Q_IMPORT_PLUGIN(LumoraShellPlugin)

#include "layer_shell_linux.moc"
