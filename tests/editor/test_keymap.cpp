// The editor key map against a real settings store in a fresh home.
#include <QKeyEvent>
#include <gtest/gtest.h>

#include "core/config.h"
#include "editor/keymap.h"
#include "support/test_env.h"

using namespace lumora;

namespace {

TEST(Keymap, DefaultsHoldEveryActionThenTheModifiersInOrder)
{
    const keymap::Values values = keymap::defaults();
    QStringList names;
    for (const auto& entry : values)
        names << entry.name;
    EXPECT_EQ(names, keymap::all_actions() + QStringList({"wheel_modifier", "drag_modifier"}));
    EXPECT_EQ(names.size(), 24);
    EXPECT_EQ(values.get("tool_rectangle"), QString("R"));
    EXPECT_EQ(keymap::all_actions().front(), "tool_move");
    EXPECT_EQ(keymap::all_actions().back(), "zoom_fit");
    EXPECT_EQ(values.get("upload"), QString("Ctrl+Return"));
    EXPECT_EQ(values.get("wheel_modifier"), QString("ctrl"));
    EXPECT_EQ(values.get("drag_modifier"), QString("alt"));
    EXPECT_EQ(keymap::load(nullptr), values);
}

TEST(Keymap, NothingStoredLoadsTheDefaults)
{
    test::FreshHome home;
    Config config;
    const keymap::Values values = keymap::load(&config);
    EXPECT_EQ(values, keymap::defaults());
    const std::pair<const char*, const char*> labels[] = {
        {"undo", "Strg+Z"}, {"redo", "Strg+Y"},    {"delete", "Entf"}, {"upload", "Strg+Return"},
        {"cancel", "Esc"},  {"zoom_in", "Strg++"}, {"size_down", "-"}, {"tool_pen", "S"},
    };
    for (const auto& [action, text] : labels)
        EXPECT_EQ(keymap::label(values, action), QString::fromUtf8(text)) << action;
    EXPECT_TRUE(keymap::conflicts(values).isEmpty());
}

// The user gives redact the rectangle's default R and undo the key E, which the ellipse uses by
// default, so both displaced tools load unbound instead of clashing; tool_line was set explicitly
// and is kept as given.
TEST(Keymap, ADrawingToolsDefaultKeyTakenByTheUserStaysUnbound)
{
    test::FreshHome home;
    Config config;
    config.set("keys/tool_redact", "R");
    config.set("keys/undo", "E");
    config.set("keys/tool_line", "Ctrl+L"); // chosen by the user: kept
    const keymap::Values values = keymap::load(&config);
    EXPECT_EQ(values.get("tool_redact"), QString("R"));
    EXPECT_EQ(values.get("tool_rectangle"), QString(""));
    EXPECT_EQ(values.get("tool_ellipse"), QString(""));
    EXPECT_EQ(values.get("tool_line"), QString("Ctrl+L"));
    EXPECT_EQ(values.get("tool_arrow"), QString("A"));
    EXPECT_TRUE(keymap::conflicts(values).isEmpty());
    // A key the user gave explicitly still shows as a conflict.
    config.set("keys/tool_marker", "R");
    // The marker's R was stored by the user, so it is not cleared; the clash with redact is
    // reported as the key, a colon, then both actions by their German names joined with "und".
    EXPECT_EQ(keymap::conflicts(keymap::load(&config)),
              QStringList{QString::fromUtf8("R: Werkzeug Unkenntlich und Werkzeug Marker")});
}

// An emptied shortcut must be stored as empty, not dropped, or the next load would bring back the
// default. The inner scope lets the first Config go before a second one reads the same home.
TEST(Keymap, RemovedShortcutStaysRemovedAcrossRestarts)
{
    test::FreshHome home;
    {
        Config config;
        keymap::Values values = keymap::load(&config);
        values.set("undo", "");
        values.set("redo", "Ctrl+Shift+Z");
        keymap::save(config, values);
    }
    Config restarted;
    const keymap::Values values = keymap::load(&restarted);
    EXPECT_EQ(values.get("undo"), QString(""));
    EXPECT_TRUE(keymap::sequence(values, "undo").isEmpty());
    EXPECT_EQ(keymap::label(values, "undo"), "");
    EXPECT_EQ(keymap::label(values, "redo"), "Strg+Umschalt+Z");
    EXPECT_EQ(values.get("delete"), QString("Del"));
    // Saving also stores the untouched drag modifier, not only the changed entries.
    EXPECT_EQ(restarted.text("keys/drag_modifier"), "alt");
    // An empty shortcut is no key, so it cannot clash with another empty one.
    keymap::Values two_empty = values;
    two_empty.set("cancel", "");
    EXPECT_TRUE(keymap::conflicts(two_empty).isEmpty());

    // Stored directly, as preference sync writes it.
    restarted.set("keys/cancel", "");
    // An empty value written straight into the store also loads as empty, not as the default Esc.
    EXPECT_EQ(keymap::load(&restarted).get("cancel"), QString(""));
}

// Each case changes some entries of the defaults and expects exactly this list of conflict
// messages, in this order.
TEST(Keymap, Conflicts)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> changes;
        QStringList expected;
    };
    // "ctrl+z" clashes with "Ctrl+Z", so keys are compared regardless of spelling. Three actions
    // on V, Move's default, give one message for each later holder paired with Move. A modifier
    // clash is a single message of its own.
    const Case cases[] = {
        {"undo and redo on one key", {{"redo", "Ctrl+Z"}}, {"Strg+Z: Rückgängig und Wiederholen"}},
        {"written differently", {{"redo", "ctrl+z"}}, {"Strg+Z: Rückgängig und Wiederholen"}},
        {"three on one key",
         {{"tool_pen", "V"}, {"tool_text", "v"}},
         {"V: Werkzeug Verschieben und Werkzeug Stift", "V: Werkzeug Verschieben und Werkzeug Text"}},
        {"both modifiers alt", {{"wheel_modifier", "alt"}}, {"Mausrad und Ziehen nutzen dieselbe Taste"}},
        {"a key and the modifiers",
         {{"delete", "Esc"}, {"drag_modifier", "ctrl"}},
         {"Esc: Ausgewähltes löschen und Abbrechen", "Mausrad und Ziehen nutzen dieselbe Taste"}},
        {"shift and meta differ", {{"wheel_modifier", "shift"}, {"drag_modifier", "meta"}}, {}},
    };
    // Each case starts again from fresh defaults, so changes never carry over from one case to the
    // next.
    for (const Case& c : cases) {
        keymap::Values values = keymap::defaults();
        for (const auto& [name, value] : c.changes)
            values.set(name, value);
        EXPECT_EQ(keymap::conflicts(values), c.expected) << c.name;
    }
}

// modifier maps a stored name to a Qt flag, falling back to that entry's own default.
// modifier_label shows known names in German and unknown ones as stored.
TEST(Keymap, Modifiers)
{
    keymap::Values values = keymap::defaults();
    EXPECT_EQ(keymap::modifier(values, "wheel_modifier"), Qt::ControlModifier);
    EXPECT_EQ(keymap::modifier(values, "drag_modifier"), Qt::AltModifier);
    EXPECT_EQ(keymap::modifier_label(values, "wheel_modifier"), "Strg");
    EXPECT_EQ(keymap::modifier_label(values, "drag_modifier"), "Alt");

    values.set("wheel_modifier", "shift");
    values.set("drag_modifier", "meta");
    EXPECT_EQ(keymap::modifier(values, "wheel_modifier"), Qt::ShiftModifier);
    EXPECT_EQ(keymap::modifier(values, "drag_modifier"), Qt::MetaModifier);
    EXPECT_EQ(keymap::modifier_label(values, "wheel_modifier"), "Umschalt");

    // Unknown names fall back per key, while the label shows what is stored.
    values.set("wheel_modifier", "hyper");
    // Matching of modifier names is case sensitive: capitalised "Ctrl" is unknown, so drag falls
    // back to Alt, not Control.
    values.set("drag_modifier", "Ctrl");
    EXPECT_EQ(keymap::modifier(values, "wheel_modifier"), Qt::ControlModifier);
    EXPECT_EQ(keymap::modifier(values, "drag_modifier"), Qt::AltModifier);
    EXPECT_EQ(keymap::modifier_label(values, "wheel_modifier"), "hyper");
    EXPECT_EQ(keymap::modifier_label(values, "drag_modifier"), "Ctrl");

    // With nothing set, the flags still fall back to Ctrl and Alt, but the label is empty because
    // nothing is stored.
    const keymap::Values none;
    EXPECT_EQ(keymap::modifier(none, "wheel_modifier"), Qt::ControlModifier);
    EXPECT_EQ(keymap::modifier(none, "drag_modifier"), Qt::AltModifier);
    EXPECT_EQ(keymap::modifier_label(none, "drag_modifier"), "");
}

// matches compares the whole modifier set, so an extra Shift or Alt fails. An emptied shortcut
// never matches, nor does an action with no entry.
TEST(Keymap, MatchesOnlyTheExactCombination)
{
    keymap::Values values = keymap::defaults();
    values.set("redo", "");
    // A shortcut of two presses, each Ctrl plus a letter, written with a comma.
    values.set("zoom_fit", "Ctrl+K, Ctrl+F"); // a shortcut of two key presses
    struct Case {
        const char* action;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool expected;
    };
    const Case cases[] = {
        {"cancel", Qt::Key_Escape, Qt::NoModifier, true},
        {"cancel", Qt::Key_Escape, Qt::ShiftModifier, false},
        {"cancel", Qt::Key_Return, Qt::NoModifier, false},
        {"undo", Qt::Key_Z, Qt::ControlModifier, true},
        {"undo", Qt::Key_Z, Qt::NoModifier, false},
        {"undo", Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier, false},
        {"upload", Qt::Key_Return, Qt::ControlModifier, true},
        {"delete", Qt::Key_Delete, Qt::NoModifier, true},
        {"tool_text", Qt::Key_T, Qt::NoModifier, true},
        {"redo", Qt::Key_Y, Qt::ControlModifier, false}, // no shortcut
        // One key event is never a two-key shortcut, not even its first part.
        {"zoom_fit", Qt::Key_K, Qt::ControlModifier, false},
        {"zoom_fit", Qt::Key_F, Qt::ControlModifier, false},
        {"no_such_action", Qt::Key_Escape, Qt::NoModifier, false},
    };
    for (const Case& c : cases) {
        // The event is built directly without any widget, so only the key and modifier values
        // reach matches.
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        EXPECT_EQ(keymap::matches(values, c.action, event), c.expected) << c.action << " " << c.key;
    }
}

// text_for gives the German description of a known action and nothing for an unknown one. sequence
// and label return empty results for unknown actions instead of failing.
TEST(Keymap, UnknownActions)
{
    const keymap::Values values = keymap::defaults();
    EXPECT_FALSE(keymap::text_for("no_such_action"));
    EXPECT_EQ(keymap::text_for("delete"), QString::fromUtf8("Ausgewähltes löschen"));
    EXPECT_EQ(keymap::text_for("zoom_fit"), QString("Einpassen (Fenster)"));
    EXPECT_TRUE(keymap::sequence(values, "no_such_action").isEmpty());
    EXPECT_EQ(keymap::label(values, "no_such_action"), "");
    // The parsed sequence for zoom_in is Ctrl with the plus key, the same binding whose label
    // reads "Strg++".
    EXPECT_EQ(keymap::sequence(values, "zoom_in"), QKeySequence(Qt::CTRL | Qt::Key_Plus));
}

} // namespace
