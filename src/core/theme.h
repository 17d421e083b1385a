#pragma once

// The application's look: named colours and the font family that painting code uses directly.
namespace lumora::theme {

// Colours as hex RGB names, usable in QColor and in style sheets alike.
inline constexpr char BLACK[] = "#080a0c";     // default background
inline constexpr char FIELD[] = "#0b0e10";     // input fields, the editor's scroll area
inline constexpr char LINE[] = "#2c3a42";      // borders, disabled text
inline constexpr char PAPER[] = "#e6eef2";     // main text
inline constexpr char MUTED[] = "#8399a5";     // secondary text
inline constexpr char SAFELIGHT[] = "#35c8f0"; // the accent: focus, checked states, highlights

inline constexpr char RADIUS[] = "3px";

// The open font family the program ships; where its files are missing Qt falls back to the system's sans.
inline constexpr char FONT_FAMILY[] = "Chivo";

} // namespace lumora::theme
