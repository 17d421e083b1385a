#pragma once

// The application's look: named colours, radius and font that painting code and small style sheets use
// directly. The application style sheet and the font loader are app/theme.h, built on these.
namespace lumora::palette {

// Colours as hex RGB names, usable in QColor and in style sheets alike.
inline constexpr char BLACK[] = "#080a0c";         // default background
inline constexpr char SURFACE[] = "#111619";       // dialogs and message boxes
inline constexpr char RAISED[] = "#171e23";        // menus, tooltips, pressed buttons
inline constexpr char FIELD[] = "#0b0e10";         // input fields, segments, framed labels
inline constexpr char LINE[] = "#2c3a42";          // borders, disabled text
inline constexpr char LINE_SOFT[] = "#1f2a30";     // soft borders, menu separators
inline constexpr char PAPER[] = "#e6eef2";         // main text
inline constexpr char MUTED[] = "#8399a5";         // secondary text
inline constexpr char PLACEHOLDER[] = "#6d7f8a";   // placeholder text of input fields
inline constexpr char SAFELIGHT[] = "#35c8f0";     // the accent: focus, checked states, highlights
inline constexpr char SAFELIGHT_HOT[] = "#5ad8fb"; // primary button under the pointer or focused
inline constexpr char ON_SAFELIGHT[] = "#04161c";  // text on the accent
inline constexpr char DANGER[] = "#d64545";        // destructive buttons under the pointer
inline constexpr char DANGER_TEXT[] = "#ff8f8f";   // error text

// The decorative gradient's colours, left to right.
inline constexpr const char* PRISM[] = {"#ff4b28", "#ffab4d", "#6ee7a0", "#5ab9ff", "#a78bfa"};

inline constexpr char RADIUS[] = "3px";

// The open font family the program ships; where its files are missing Qt falls back to the system's sans.
inline constexpr char FONT_FAMILY[] = "Chivo";
inline constexpr const char* FONT_FILES[] = {"Chivo-Regular.ttf", "Chivo-SemiBold.ttf", "Chivo-Bold.ttf"};

} // namespace lumora::palette
