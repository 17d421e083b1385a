#pragma once

#include <QApplication>
#include <QProcessEnvironment>
#include <QString>
#include <functional>

// Platform operations written with Qt alone. The Windows variant is made of them; they are compiled and
// tested on every system.
namespace lumora::platform::qt {

// The running Qt application, or one created with the single argument APP_TITLE after the platform's Qt
// settings, so that the command line can use the clipboard and the tray without the main window.
QApplication* qt_app();

// Sets text on Qt's clipboard and reports whether it reads back the same.
bool clipboard_set(const QString& text);
// Sets a PNG picture on Qt's clipboard (as image/png and as an image); false when it is no PNG.
bool clipboard_set_png(const QByteArray& png);

// Runs a nested event loop for ms milliseconds.
void hold_event_loop(int ms);
using Hold = std::function<void(int ms)>;

// Shows message as an information balloon of a temporary tray icon for timeout_ms, holding the caller with
// `hold` for min(timeout_ms, hold_max_ms) before the icon goes. False without a tray area, and then nothing
// is held.
bool tray_notify(const QString& title, const QString& message, int timeout_ms, int hold_max_ms = 4000,
                 const Hold& hold = hold_event_loop);

} // namespace lumora::platform::qt
