#pragma once

#include <QDir>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

// Scenes of scripts/screenshots: each brings the program into one state and saves pictures of it.
namespace lumora::screenshots {

struct Context {
    QDir out;       // where the pictures go
    QString server; // the stand-in's address
};

// Processes events until condition holds or timeout_ms passes; whether it held.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 10000);
// Saves what the X server shows of the widget's window as out/name.png.
bool save(const Context& context, QWidget* widget, const QString& name);
// Runs open (which blocks in a modal dialog), saves the dialog that comes up as name, then closes it.
bool save_modal(const Context& context, const QString& name, const std::function<void()>& open);

struct Scene {
    const char* name;
    std::function<bool(const Context&)> run;
};
// In the order they run; later scenes may build on the state earlier ones left.
std::vector<Scene> scenes();
// The region overlay's scenes (overlay_scenes.cpp).
std::vector<Scene> overlay_scenes();
void finish_overlay_scenes();
// The "Verlauf" window's scenes (history_scenes.cpp).
std::vector<Scene> history_scenes();
void finish_history_scenes();
// The editor window's scenes (editor_scenes.cpp).
std::vector<Scene> editor_scenes();
// Closes what the scenes left open; before the application goes.
void finish();

} // namespace lumora::screenshots
