#pragma once

#include <QString>

#include "core/palette.h"

class QApplication;
class QWidget;

// The application style: the font loader and the one style sheet, keyed on widget classes, object names and
// dynamic properties. Applied once after the Qt application exists and before the main window is built.
namespace lumora::theme {

// "qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0.00 #ff4b28, …)" over the PRISM colours.
QString prism_gradient();

// The "fonts" folder of the resource folder.
QString fonts_dir();
// Adds each of FONT_FILES found in folder to Qt's font database; true when at least one was accepted.
bool load_fonts(const QString& folder = fonts_dir());

// The application style sheet; icon references are absolute paths with forward slashes.
QString stylesheet();

// Loads the fonts (and makes Chivo 9 pt the application font when any loaded), sets the palette's
// placeholder and link colours and installs the style sheet.
void apply(QApplication& app, const QString& font_folder = fonts_dir());

// Re-applies the style sheet's rules to a widget after one of its dynamic properties changed.
void repolish(QWidget* widget);

} // namespace lumora::theme
