#pragma once

#include <QKeySequence>
#include <QString>
#include <QStringList>
#include <Qt>
#include <array>
#include <optional>
#include <vector>

class QKeyEvent;

namespace lumora {
class Config;
}

// The editor's rebindable shortcuts and the wheel and drag modifiers, stored as "keys/{name}". Stateless:
// each tool panel loads the map when it is created.
namespace lumora::keymap {

// Rebindable actions, in the order of the settings dialog's rows and of the conflict search; their defaults
// are in the settings schema. Texts are UTF-8.
struct Action {
    const char* name;
    const char* label;
};
inline constexpr std::array<Action, 22> ACTIONS{{
    {"tool_move", "Werkzeug Verschieben"},
    {"tool_pen", "Werkzeug Stift"},
    {"tool_text", "Werkzeug Text"},
    {"tool_redact", "Werkzeug Unkenntlich"},
    {"tool_arrow", "Werkzeug Pfeil"},
    {"tool_line", "Werkzeug Linie"},
    {"tool_rectangle", "Werkzeug Rechteck"},
    {"tool_ellipse", "Werkzeug Ellipse"},
    {"tool_marker", "Werkzeug Marker"},
    {"tool_number", "Werkzeug Nummer"},
    {"undo", "Rückgängig"},
    {"redo", "Wiederholen"},
    {"delete", "Ausgewähltes löschen"},
    {"size_up", "Größer"},
    {"size_down", "Kleiner"},
    {"upload", "Hochladen"},
    {"cancel", "Abbrechen"},
    {"copy", "Bild kopieren"},
    {"save", "Bild speichern"},
    {"zoom_in", "Hineinzoomen (Fenster)"},
    {"zoom_out", "Herauszoomen (Fenster)"},
    {"zoom_fit", "Einpassen (Fenster)"},
}};

// The modifier keys that wheel_modifier and drag_modifier may name, in the settings dialog's order.
struct Modifier {
    const char* name;
    const char* label;
    Qt::KeyboardModifier flag;
};
inline constexpr std::array<Modifier, 4> MODIFIERS{{
    {"ctrl", "Strg", Qt::ControlModifier},
    {"shift", "Umschalt", Qt::ShiftModifier},
    {"alt", "Alt", Qt::AltModifier},
    {"meta", "Meta", Qt::MetaModifier},
}};

inline constexpr char WHEEL_MODIFIER[] = "wheel_modifier"; // held with the wheel: resize the active tool
inline constexpr char DRAG_MODIFIER[] = "drag_modifier";   // held while dragging: move the view

// The values map: entry name -> text, in a fixed order (the actions, then the two modifiers when
// built by defaults or load). An action's empty text means it has no shortcut.
class Values {
public:
    struct Entry {
        QString name;
        QString value;
        bool operator==(const Entry& other) const { return name == other.name && value == other.value; }
    };

    // The value under a name; none when the map has no such entry.
    std::optional<QString> get(const QString& name) const;
    // Replaces the value of an existing entry in place, or appends a new entry.
    void set(const QString& name, const QString& value);
    bool contains(const QString& name) const { return get(name).has_value(); }

    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }
    int size() const { return int(entries_.size()); }
    bool operator==(const Values& other) const { return entries_ == other.entries_; }
    bool operator!=(const Values& other) const { return !(*this == other); }

private:
    std::vector<Entry> entries_;
};

// The settings key of an entry: "keys/{name}".
QString settings_key(const QString& name);

// All entries with their defaults, in order; their names are the map's settings keys.
Values defaults();
// The defaults overlaid with every "keys/{name}" present in the store (an empty text included); without a
// store the defaults.
Values load(const Config* config);
// Writes every entry of values to "keys/{name}".
void save(Config& config, const Values& values);

// The action's shortcut; empty when the action has none or is not in the map.
QKeySequence sequence(const Values& values, const QString& action);
// The shortcut for display in German ("Strg+Z", "Entf"); empty without a shortcut.
QString label(const Values& values, const QString& action);
// The flag named under key; Control for the wheel and Alt for anything else when the name is unknown.
Qt::KeyboardModifier modifier(const Values& values, const QString& key);
// The German label of the modifier under key, else the stored value itself, else empty.
QString modifier_label(const Values& values, const QString& key);
// Keys claimed twice and a shared wheel and drag modifier, as German entries; empty when all is well.
QStringList conflicts(const Values& values);
// Whether a key press is exactly the action's shortcut.
bool matches(const Values& values, const QString& action, const QKeyEvent& event);

QStringList all_actions();
// The action's German label; none for an unknown name.
std::optional<QString> text_for(const QString& action);

} // namespace lumora::keymap
