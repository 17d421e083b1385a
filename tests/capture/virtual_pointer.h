#pragma once

#include <QPoint>
#include <QSize>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

namespace lumora::test {

// A pointer device of its own on a wlroots compositor (sway), through the virtual-pointer protocol: a
// headless seat has none, so without it no client gets pointer events. A Wayland connection of its own,
// held for the object's life (the device goes when it disconnects). Positions are in the layout's logical
// coordinates, layout being the size of the box around all outputs.
class VirtualPointer {
public:
    VirtualPointer();
    ~VirtualPointer();
    VirtualPointer(const VirtualPointer&) = delete;
    VirtualPointer& operator=(const VirtualPointer&) = delete;

    // Connected, and the compositor made the device.
    bool ok() const { return pointer_ != nullptr; }
    // Each request reaches the compositor before it returns.
    void move(QPoint at, QSize layout);
    void press();
    void release();

private:
    void button(bool pressed);
    void sync();
    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version);
    static void global_remove(void*, wl_registry*, uint32_t) {}

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
};

} // namespace lumora::test
