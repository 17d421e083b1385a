#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <variant>

#include "core/constants.h"

namespace lumora {
class Config;
}

// Every key of the settings store with its type, its default and whether it travels with preference sync.
// The window, the editor, the key map, preference sync and the settings dialog read their keys from here.
namespace lumora::settings_schema {

enum class Type { Text, Integer, Flag };

// How a default is given: a fixed text, number or flag, or computed when read (a folder of the user's).
using Computed = QString (*)();
using Default = std::variant<const char*, int, bool, Computed>;

struct Entry {
    const char* key;
    Default value;
    bool synced;
    // The range of an integer's control; a value read from the store is clamped into it. Equal bounds: none.
    int minimum = 0;
    int maximum = 0;

    constexpr Type type() const
    {
        switch (value.index()) {
        case 1: return Type::Integer;
        case 2: return Type::Flag;
        default: return Type::Text;
        }
    }
    // The default as QString, int or bool.
    QVariant default_value() const;
    // A stored integer brought into the control's range.
    int clamp(int value) const;
};

// The user's "Pictures" folder, the default target of local saving.
QString default_save_folder();

// The editor's tool values, stored under this prefix.
inline constexpr char EDITOR_PREFIX[] = "editor/";
// The editor's values kept on this device only (never synced), stored under this prefix.
inline constexpr char EDITOR_LOCAL_PREFIX[] = "editor_local/";
// The editor's shortcuts and wheel/drag modifiers, stored under this prefix.
inline constexpr char KEYS_PREFIX[] = "keys/";

// Tool values of the editor, without their prefix, in the tool panel's order.
inline constexpr std::array<Entry, 11> EDITOR{{
    {"tool", "pen", true},
    {"pen_color", "#ff3b30", true},
    {"pen_width", 6, true, 1, 120},
    {"font_family", "", true}, // empty: the theme's FONT_FAMILY
    {"font_size", 32, true, 8, 300},
    {"bold", true, true},
    {"italic", false, true},
    {"text_color", "#ffffff", true},
    {"text_box", true, true},
    {"redact_mode", "pixelate", true},
    {"redact_strength", 16, true, 4, 64},
}};

// Tool values of the drawing tools beyond the synced four, without their prefix; kept on this device.
inline constexpr std::array<Entry, 5> EDITOR_LOCAL{{
    {"tool", "", false}, // the active tool when it is one of them; empty: "editor/tool" holds it
    {"fill", false, false},
    {"marker_color", "#ffcc00", false},
    {"marker_width", 24, false, 4, 120},
    {"number_start", 1, false, 1, 999},
}};

// The editor's shortcuts (Qt's portable key-sequence text; empty: none) and the two modifiers, without their
// prefix, in the settings dialog's order. The keys of the drawing tools, copying and saving are not synced:
// the synced set stays as it was before they came.
inline constexpr std::array<Entry, 24> KEYS{{
    {"tool_move", "V", true},        {"tool_pen", "S", true},          {"tool_text", "T", true},
    {"tool_redact", "U", true},      {"tool_arrow", "A", false},       {"tool_line", "L", false},
    {"tool_rectangle", "R", false},  {"tool_ellipse", "E", false},     {"tool_marker", "M", false},
    {"tool_number", "N", false},     {"undo", "Ctrl+Z", true},         {"redo", "Ctrl+Y", true},
    {"delete", "Del", true},         {"size_up", "+", true},           {"size_down", "-", true},
    {"upload", "Ctrl+Return", true}, {"cancel", "Esc", true},          {"copy", "Ctrl+C", false},
    {"save", "Ctrl+S", false},       {"zoom_in", "Ctrl++", true},      {"zoom_out", "Ctrl+-", true},
    {"zoom_fit", "Ctrl+0", true},    {"wheel_modifier", "ctrl", true}, {"drag_modifier", "alt", true},
}};

// The window's and the program's own keys, kept per device.
inline constexpr std::array<Entry, 21> PROGRAM{{
    {"hotkey_0", "", false},
    {"hotkey_1", "", false},
    {"hotkey_2", "", false},
    {"hotkey_3", "", false},
    {"mode", "Bereich auswählen", false},
    {"delay", 0, false, 0, 10},
    {"screenshot_tool", DEFAULT_SCREENSHOT_TOOL, false},
    {"region_capture", "frozen", false},
    {"notifications", true, false},
    {"direct_link", false, false},
    {"tray_minimize", true, false},
    {"save_locally", false, false},
    {"local_save_path", Computed(default_save_folder), false},
    {"filename_pattern", DEFAULT_FILENAME_PATTERN, false},
    {"auto_update", false, false},
    {"update_channel", "stable", false},
    {"last_url", "", false},
    {"tray_hint_shown", false, false},
    {"migration_checked", false, false},
    {"sync/enabled", true, false},
    {"sync/updated_at", "", false},
}};

// The entry of a full key ("editor/pen_width", "keys/undo", "delay"); none for keys outside the schema.
const Entry* find(const QString& key);
// The entry of an editor tool value by its short name ("pen_width"); none for other names.
const Entry* find_editor(const QString& name);
// The full keys that travel with preference sync: the key map's, then the editor's.
QStringList synced_keys();

// The stored value of a key of the schema, read by its type's rule (a flag as text compared with "true", a
// number by integer conversion), or the key's default when absent or unreadable: a bool, an int or a
// QString. A key outside the schema reads as an invalid value.
QVariant read(const Config& config, const QString& key);
// Stores a value under a key of the schema; a key outside it is refused with a log line.
void write(Config& config, const QString& key, const QVariant& value);

} // namespace lumora::settings_schema
