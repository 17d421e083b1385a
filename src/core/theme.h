#pragma once

// The application's look: named colours and the font family that painting code uses directly.
namespace lumora::theme {

// Colours as hex RGB names, usable in QColor and in style sheets alike.
inline constexpr char LINE[] = "#2c3a42";      // borders, disabled text
inline constexpr char PAPER[] = "#e6eef2";     // main text
inline constexpr char MUTED[] = "#8399a5";     // secondary text
inline constexpr char SAFELIGHT[] = "#35c8f0"; // the accent: focus, checked states, highlights

// The open font family the program ships; where its files are missing Qt falls back to the system's sans.
inline constexpr char FONT_FAMILY[] = "Chivo";

} // namespace lumora::theme
