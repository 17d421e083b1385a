/*
 * Connects to the Wayland display named by the environment, finds the seat and the virtual-pointer
 * manager through one registry round trip, and makes a pointer device from them. Motion and
 * left-button events are each closed by a frame and followed by a round trip, so the compositor
 * has handled them before the call returns. The destructor releases objects in reverse order of
 * creation.
 */
#include "virtual_pointer.h"

#include <QElapsedTimer>
#include <cstring>
#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace lumora::test {
namespace {

const uint32_t BTN_LEFT = 0x110; // linux/input-event-codes.h

uint32_t now_ms()
{
    // Started on the first event, so timestamps count milliseconds from then, shared by every
    // instance.
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return static_cast<uint32_t>(clock.elapsed());
}

} // namespace

VirtualPointer::VirtualPointer()
{
    display_ = wl_display_connect(nullptr);
    if (!display_)
        return;
    registry_ = wl_display_get_registry(display_);
    // Static, because the registry keeps a pointer to its listener for as long as it lives.
    static const wl_registry_listener listener{&VirtualPointer::global, &VirtualPointer::global_remove};
    wl_registry_add_listener(registry_, &listener, this);
    // Makes the compositor announce its globals and runs global() for each before manager_ is
    // checked.
    wl_display_roundtrip(display_);
    if (!manager_)
        return;
    pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_, seat_);
    sync();
}

VirtualPointer::~VirtualPointer()
{
    if (pointer_)
        zwlr_virtual_pointer_v1_destroy(pointer_);
    if (manager_)
        zwlr_virtual_pointer_manager_v1_destroy(manager_);
    if (seat_)
        wl_seat_destroy(seat_);
    if (registry_)
        wl_registry_destroy(registry_);
    if (display_) {
        // Sends the queued destroy requests before the connection closes.
        wl_display_flush(display_);
        wl_display_disconnect(display_);
    }
}

void VirtualPointer::global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    auto* self = static_cast<VirtualPointer*>(data);
    // Only the first seat announced is bound.
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_)
        self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        self->manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}

void VirtualPointer::move(QPoint at, QSize layout)
{
    if (!pointer_)
        return;
    zwlr_virtual_pointer_v1_motion_absolute(
        pointer_, now_ms(), static_cast<uint32_t>(at.x()), static_cast<uint32_t>(at.y()),
        static_cast<uint32_t>(layout.width()), static_cast<uint32_t>(layout.height()));
    // Ends the pointer frame, so the compositor delivers the motion or button as one event.
    zwlr_virtual_pointer_v1_frame(pointer_);
    sync();
}

void VirtualPointer::press()
{
    button(true);
}

void VirtualPointer::release()
{
    button(false);
}

void VirtualPointer::button(bool pressed)
{
    if (!pointer_)
        return;
    zwlr_virtual_pointer_v1_button(pointer_, now_ms(), BTN_LEFT,
                                   pressed ? WL_POINTER_BUTTON_STATE_PRESSED
                                           : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer_);
    sync();
}

void VirtualPointer::sync()
{
    wl_display_roundtrip(display_);
}

} // namespace lumora::test
