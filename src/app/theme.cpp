/*
 * Builds the program's Qt stylesheet and applies it together with fonts and palette colours.
 * BASE_RULES is a template with @-placeholders. fill substitutes the palette's colour constants
 * and their RGB channels, and stylesheet then adds the prism gradient and the icon URLs. apply
 * loads the bundled fonts, sets the application font only when one of them loaded, adjusts two
 * palette colours and installs the sheet. repolish makes a widget re-evaluate the rules after one
 * of its dynamic properties changed, since property selectors are not re-read on their own.
 */
#include "app/theme.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QPalette>
#include <QStyle>
#include <QWidget>
#include <iterator>
#include <utility>

#include "core/paths.h"

namespace lumora::theme {
namespace {

// url("…") of an icon of the resource folder, forward slashes on every system.
QString icon_url(const char* name)
{
    QString path = QDir::fromNativeSeparators(paths::icon_path(QString::fromLatin1(name)));
    // The path is quoted, so spaces in it stay inside the url.
    return QStringLiteral("url(\"") + path + QStringLiteral("\")");
}

// The channels of a colour constant as "R, G, B", for rgba(…) tints.
QString channels(const char* colour)
{
    // The constant is parsed by QColor; for example #ff8000 gives 255, 128, 0.
    const QColor c(colour);
    // Each channel is an integer from 0 to 255.
    return QStringLiteral("%1, %2, %3").arg(c.red()).arg(c.green()).arg(c.blue());
}

// Replaces the colour constants' names (written as @NAME, @NAME_RGB for the channels) in a rule template by
// their values.
QString fill(QString text)
{
    // The _RGB names go first: replacing @SAFELIGHT or @DANGER before them would cut them and
    // leave _RGB behind.
    text.replace(QLatin1String("@SAFELIGHT_RGB"), channels(palette::SAFELIGHT));
    text.replace(QLatin1String("@DANGER_RGB"), channels(palette::DANGER));
    // @RADIUS is not a colour but is filled the same way, as plain text.
    static const std::pair<const char*, const char*> colours[] = {
        {"@SAFELIGHT_HOT", palette::SAFELIGHT_HOT},
        {"@ON_SAFELIGHT", palette::ON_SAFELIGHT},
        {"@SAFELIGHT", palette::SAFELIGHT},
        {"@LINE_SOFT", palette::LINE_SOFT},
        {"@LINE", palette::LINE},
        {"@BLACK", palette::BLACK},
        {"@SURFACE", palette::SURFACE},
        {"@RAISED", palette::RAISED},
        {"@FIELD", palette::FIELD},
        {"@PAPER", palette::PAPER},
        {"@MUTED", palette::MUTED},
        {"@DANGER_TEXT", palette::DANGER_TEXT},
        {"@DANGER", palette::DANGER},
        {"@RADIUS", palette::RADIUS},
    };
    // Longer names first where one is the prefix of another (SAFELIGHT_HOT before SAFELIGHT).
    for (const auto& [name, value] : colours)
        text.replace(QLatin1String(name), QLatin1String(value));
    // Placeholders not named here, such as @PRISM and the icon names, pass through untouched for
    // stylesheet to fill.
    return text;
}

// The raw text is only read by stylesheet, which replaces the placeholders. Rules with property
// selectors, like the status label's state, need repolish when the property changes at run time.
const char* const BASE_RULES = R"(
QWidget { background: @BLACK; color: @PAPER; font-family: 'Chivo', 'Segoe UI', 'Helvetica Neue', sans-serif; font-size: 9pt; }
QDialog, QDialog *, QMessageBox, QMessageBox * { background: @SURFACE; }
QLabel { color: @MUTED; background: transparent; }
QLabel#wordmark, QLabel#heading { color: @PAPER; font-size: 12pt; font-weight: 700; }
QLabel#section { color: @PAPER; font-weight: 600; padding-top: 6px; }
QLabel#status { color: @MUTED; }
QLabel#status[state="ok"] { color: @SAFELIGHT; }
QLabel#status[state="error"] { color: @DANGER_TEXT; }
QLabel#lastUrl { color: @SAFELIGHT; background: @FIELD; border: 1px solid @LINE_SOFT; border-radius: @RADIUS; padding: 7px 8px; }
QLabel#lastUrl[empty="true"] { color: @MUTED; }
QLabel#subtitle, QLabel#hint { color: @MUTED; font-size: 8pt; }
QLabel#code { color: @SAFELIGHT; font-size: 18pt; font-weight: 700; letter-spacing: 3px; padding: 10px; background: @FIELD; border: 1px solid @LINE; border-radius: @RADIUS; }
QLabel#keyDisplay { color: @SAFELIGHT; font-size: 16pt; font-weight: 700; padding: 10px; background: @FIELD; border: 1px solid @LINE; border-radius: @RADIUS; }
QLabel#keyDisplay[recorded="true"] { border-color: @SAFELIGHT; }
QLabel#statusDot { background: @LINE; border-radius: 4px; }
QLabel#statusDot[active="true"] { background: @SAFELIGHT; }
QFrame#prism { background: @PRISM; border: none; }
QFrame#updateBanner { background: rgba(@SAFELIGHT_RGB, 0.08); border: 1px solid rgba(@SAFELIGHT_RGB, 0.35); border-radius: @RADIUS; }
QFrame#updateBanner QLabel { background: transparent; }
QFrame#updateBanner QPushButton#primaryButton { padding: 4px 12px; }
QPushButton { background: transparent; color: @PAPER; border: 1px solid @LINE; border-radius: @RADIUS; padding: 6px 12px; font-weight: 600; }
QPushButton:hover { border-color: @SAFELIGHT; color: @SAFELIGHT; }
QPushButton:focus { border-color: @SAFELIGHT; }
QPushButton:pressed { background: @RAISED; }
QPushButton:disabled { color: @LINE; border-color: @LINE_SOFT; }
QPushButton#primaryButton { background: @SAFELIGHT; border-color: @SAFELIGHT; color: @ON_SAFELIGHT; letter-spacing: 0.5px; }
QPushButton#primaryButton:hover, QPushButton#primaryButton:focus { background: @SAFELIGHT_HOT; border-color: @SAFELIGHT_HOT; color: @ON_SAFELIGHT; }
QPushButton#primaryButton:disabled { background: @RAISED; border-color: @RAISED; color: @MUTED; }
QPushButton#iconButton, QPushButton#clearButton { padding: 0px; min-width: 24px; min-height: 24px; }
QPushButton#linkButton { border: none; color: @MUTED; font-weight: 400; padding: 2px 0px; }
QPushButton#linkButton:hover, QPushButton#linkButton:focus { color: @SAFELIGHT; }
QPushButton#dangerButton:hover, QPushButton#dangerButton:focus, QPushButton#clearButton:hover, QPushButton#clearButton:focus { background: rgba(@DANGER_RGB, 0.14); border-color: @DANGER; color: @DANGER_TEXT; }
QPushButton#segment { background: @FIELD; color: @MUTED; border-radius: 0px; padding: 7px 0px; }
QPushButton#segment[position="first"] { border-top-left-radius: @RADIUS; border-bottom-left-radius: @RADIUS; }
QPushButton#segment[position="last"] { border-top-right-radius: @RADIUS; border-bottom-right-radius: @RADIUS; }
QPushButton#segment[position="middle"], QPushButton#segment[position="last"] { border-left: none; }
QPushButton#segment:hover { color: @PAPER; border-color: @LINE; }
QPushButton#segment:checked { background: rgba(@SAFELIGHT_RGB, 0.13); color: @SAFELIGHT; }
QToolButton#menuButton { background: transparent; color: @MUTED; border: 1px solid transparent; border-radius: @RADIUS; font-size: 13pt; padding: 0px 6px; }
QToolButton#menuButton:hover, QToolButton#menuButton:pressed { color: @SAFELIGHT; border-color: @LINE; }
QToolButton#menuButton::menu-indicator { image: none; width: 0px; }
QToolButton#colorButton, QToolButton#styleToggle { background: @FIELD; color: @PAPER; border: 1px solid @LINE; border-radius: @RADIUS; padding: 0px; }
QToolButton#colorButton:hover, QToolButton#styleToggle:hover { border-color: @SAFELIGHT; }
QToolButton#colorButton::menu-indicator { image: none; width: 0px; }
QToolButton#styleToggle:checked { background: rgba(@SAFELIGHT_RGB, 0.13); color: @SAFELIGHT; border-color: @SAFELIGHT; }
QSlider::groove:horizontal { height: 4px; background: @LINE; border-radius: 2px; }
QSlider::sub-page:horizontal { background: @SAFELIGHT; border-radius: 2px; }
QSlider::handle:horizontal { background: @PAPER; border: 2px solid @SAFELIGHT; width: 10px; margin: -5px 0px; border-radius: 7px; }
QSlider::handle:horizontal:hover { background: @SAFELIGHT; }
QLineEdit, QComboBox, QSpinBox { background: @FIELD; color: @PAPER; border: 1px solid @LINE; border-radius: @RADIUS; padding: 5px 8px; selection-color: @ON_SAFELIGHT; selection-background-color: @SAFELIGHT; }
QLineEdit:focus, QComboBox:focus, QSpinBox:focus, QComboBox:hover { border-color: @SAFELIGHT; }
QLineEdit:read-only { color: @MUTED; }
QLineEdit#hotkeyDisplay { color: @SAFELIGHT; font-weight: 700; }
/* A plain list below the field: the menu-like popup leaves light strips of its own frame above and below. */
QComboBox { combobox-popup: 0; }
QComboBox::drop-down { border: none; width: 18px; }
QComboBox::down-arrow { image: @CHEVRON; width: 10px; height: 6px; }
QComboBox QAbstractItemView { background: @RAISED; color: @PAPER; border: 1px solid @LINE; outline: none; selection-color: @SAFELIGHT; selection-background-color: rgba(@SAFELIGHT_RGB, 0.13); }
QSpinBox::up-button, QSpinBox::down-button { width: 0px; border: none; }
QCheckBox { color: @PAPER; spacing: 8px; background: transparent; }
QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid @LINE; border-radius: 2px; background: @FIELD; }
QCheckBox::indicator:hover { border-color: @SAFELIGHT; }
QCheckBox::indicator:checked { background: @SAFELIGHT; border-color: @SAFELIGHT; }
QCheckBox#switch { spacing: 10px; }
QCheckBox#switch::indicator { width: 30px; height: 16px; border: none; background: transparent; image: @SWITCH_OFF; }
QCheckBox#switch::indicator:checked { image: @SWITCH_ON; }
QCheckBox#switch::indicator:disabled { image: @SWITCH_DISABLED; }
QCheckBox#switch:disabled { color: @MUTED; }
QGroupBox { border: 1px solid @LINE_SOFT; border-radius: @RADIUS; margin-top: 14px; padding: 12px 10px 10px 10px; color: @PAPER; font-weight: 600; }
QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0px 4px; color: @PAPER; }
QScrollArea { border: none; }
QScrollBar:vertical { background: transparent; width: 8px; }
QScrollBar::handle:vertical { background: @LINE; border-radius: 3px; min-height: 24px; }
QScrollBar::handle:vertical:hover { background: @MUTED; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }
QMenu { background: @RAISED; color: @PAPER; border: 1px solid @LINE; padding: 4px; }
QMenu::item { padding: 5px 18px; border-radius: 2px; }
QMenu::item:selected { color: @SAFELIGHT; background: rgba(@SAFELIGHT_RGB, 0.13); }
QMenu::separator { height: 1px; background: @LINE_SOFT; margin: 4px 6px; }
QToolTip { background: @RAISED; color: @PAPER; border: 1px solid @LINE; padding: 4px 6px; }
)";

} // namespace

// Spreads the PRISM colours evenly from left to right: stop i sits at i/(count-1), written with
// two decimals, so three colours would give stops at 0.00, 0.50 and 1.00.
QString prism_gradient()
{
    QStringList stops;
    // The count comes from the array's size, so adding a colour to PRISM needs no change here.
    const int count = static_cast<int>(std::size(palette::PRISM));
    for (int i = 0; i < count; ++i)
        stops << QStringLiteral("stop:%1 %2")
                     .arg(QString::number(double(i) / (count - 1), 'f', 2), QLatin1String(palette::PRISM[i]));
    // The result is a horizontal qlineargradient, usable wherever a rule takes a brush, as for the
    // prism frame's background.
    return QStringLiteral("qlineargradient(x1:0, y1:0, x2:1, y2:0, ") + stops.join(QStringLiteral(", ")) +
           QLatin1Char(')');
}

QString fonts_dir()
{
    // The fonts folder inside the resource folder.
    return QDir(paths::resource_dir()).filePath(QStringLiteral("fonts"));
}

// Tries each file of FONT_FILES in the folder; missing files are skipped, and a file Qt rejects
// (result -1) counts as not loaded.
bool load_fonts(const QString& folder)
{
    bool loaded = false;
    for (const char* name : palette::FONT_FILES) {
        QString path = QDir(folder).filePath(QString::fromLatin1(name));
        if (QFile::exists(path) && QFontDatabase::addApplicationFont(path) != -1)
            loaded = true;
    }
    // True as soon as one file loaded; false for an empty or missing folder.
    return loaded;
}

QString stylesheet()
{
    // Colour names are filled first; the later replacements add the gradient and the icon URLs.
    QString sheet = fill(QString::fromUtf8(BASE_RULES));
    // @PRISM is replaced by the whole gradient expression, not by a single colour.
    sheet.replace(QLatin1String("@PRISM"), prism_gradient());
    sheet.replace(QLatin1String("@CHEVRON"), icon_url("chevron-down.svg"));
    sheet.replace(QLatin1String("@SWITCH_OFF"), icon_url("switch-off.svg"));
    sheet.replace(QLatin1String("@SWITCH_ON"), icon_url("switch-on.svg"));
    sheet.replace(QLatin1String("@SWITCH_DISABLED"), icon_url("switch-disabled.svg"));
    // The sheet is rebuilt on each call; apply installs what it returns.
    return sheet;
}

void apply(QApplication& app, const QString& font_folder)
{
    // Without a loaded font the default application font stays, and the rules' font-family list
    // falls back to its other names.
    if (load_fonts(font_folder))
        QApplication::setFont(QFont(QString::fromLatin1(palette::FONT_FAMILY), 9));
    // The palette is changed in a copy and set back as a whole, since QApplication::palette
    // returns a value.
    QPalette colours = QApplication::palette();
    // Placeholder text and link colours come from the palette; the rules do not set them.
    colours.setColor(QPalette::PlaceholderText, QColor(palette::PLACEHOLDER));
    colours.setColor(QPalette::Link, QColor(palette::SAFELIGHT));
    QApplication::setPalette(colours);
    // The sheet goes on the application object, so every widget, dialogs and menus included, is
    // styled by it.
    app.setStyleSheet(stylesheet());
}

// For a widget whose dynamic property changed, for example a status label set to state ok:
// unpolish drops the old rule match, polish matches again with the new value, and update repaints.
void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace lumora::theme
