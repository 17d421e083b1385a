/*
 * Checks the settings_schema tables PROGRAM, EDITOR and KEYS. find_editor looks up editor entries
 * by their bare key, and find looks up any entry by its full key: editor entries carry the
 * "editor/" prefix, shortcuts carry "keys/", and program settings have none. The tests check each
 * default value together with its QVariant type, the clamp range of every integer entry, and which
 * keys synced_keys lists for syncing.
 */
#include <QDir>
#include <gtest/gtest.h>

#include "core/settings_schema.h"

using namespace lumora;
namespace schema = lumora::settings_schema;

TEST(SettingsSchema, EditorDefaultsHaveTheTypesOfTheirValues)
{
    // EDITOR has eleven entries, and its first and last keys are fixed.
    ASSERT_EQ(schema::EDITOR.size(), 11u);
    EXPECT_STREQ(schema::EDITOR.front().key, "tool");
    EXPECT_STREQ(schema::EDITOR.back().key, "redact_strength");
    struct Case {
        const char* key;
        schema::Type type;
        QVariant value;
    };
    const Case cases[] = {
        {"tool", schema::Type::Text, QString("pen")},
        {"pen_color", schema::Type::Text, QString("#ff3b30")},
        {"pen_width", schema::Type::Integer, 6},
        {"font_family", schema::Type::Text, QString("")},
        {"bold", schema::Type::Flag, true},
        {"italic", schema::Type::Flag, false},
        {"redact_strength", schema::Type::Integer, 16},
    };
    for (const Case& c : cases) {
        const schema::Entry* entry = schema::find_editor(c.key);
        ASSERT_TRUE(entry) << c.key;
        EXPECT_EQ(entry->type(), c.type) << c.key;
        EXPECT_EQ(entry->default_value(), c.value) << c.key;
        // QVariant equality can accept values of different types that convert into each other, so
        // the type is compared as well.
        EXPECT_EQ(entry->default_value().userType(), c.value.userType()) << c.key;
    }
    // find_editor takes bare editor keys only, and hotkey_0 is not among them.
    EXPECT_EQ(schema::find_editor("hotkey_0"), nullptr);
}

TEST(SettingsSchema, FullKeysFindTheirEntries)
{
    struct Case {
        const char* key;
        QVariant value; // invalid: not in the schema
    };
    // A bare editor name such as "pen_width" and the empty name "keys/" must both fail. The
    // expected save folder is built from the current home folder.
    const Case cases[] = {
        {"editor/pen_width", 6},
        {"keys/undo", QString("Ctrl+Z")},
        {"keys/drag_modifier", QString("alt")},
        {"mode", QString::fromUtf8("Bereich auswählen")},
        {"delay", 0},
        {"tray_minimize", true},
        {"sync/enabled", true},
        {"local_save_path", QDir(QDir::homePath()).filePath("Pictures")},
        {"editor/hotkey_0", {}},
        {"pen_width", {}},
        {"keys/", {}},
    };
    for (const Case& c : cases) {
        const schema::Entry* entry = schema::find(c.key);
        if (!c.value.isValid()) {
            EXPECT_EQ(entry, nullptr) << c.key;
            continue;
        }
        ASSERT_TRUE(entry) << c.key;
        EXPECT_EQ(entry->default_value(), c.value) << c.key;
    }
}

// Every integer has its control's range, and its default lies inside it.
TEST(SettingsSchema, EveryIntegerHasARangeHoldingItsDefault)
{
    // All three tables are gathered so that every Integer entry is checked, wherever it sits.
    std::vector<const schema::Entry*> integers;
    for (const auto& entry : schema::PROGRAM)
        integers.push_back(&entry);
    for (const auto& entry : schema::EDITOR)
        integers.push_back(&entry);
    for (const auto& entry : schema::KEYS)
        integers.push_back(&entry);
    int count = 0;
    for (const schema::Entry* entry : integers) {
        if (entry->type() != schema::Type::Integer)
            continue;
        ++count;
        EXPECT_LT(entry->minimum, entry->maximum) << entry->key;
        const int fallback = entry->default_value().toInt();
        EXPECT_EQ(entry->clamp(fallback), fallback) << entry->key;
        // clamp raises a value below the range to the minimum and lowers one above it to the
        // maximum, while a value inside, such as the default, stays unchanged.
        EXPECT_EQ(entry->clamp(entry->minimum - 1), entry->minimum) << entry->key;
        EXPECT_EQ(entry->clamp(entry->maximum + 1), entry->maximum) << entry->key;
    }
    // Exactly four integer entries exist across the three tables.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(schema::find("delay")->maximum, 10);
}

TEST(SettingsSchema, OnlyEditorValuesAndShortcutsTravel)
{
    const QStringList synced = schema::synced_keys();
    // 27 keys travel: the list starts with a shortcut and ends with the last editor entry, and no
    // program setting is among them.
    EXPECT_EQ(synced.size(), 27);
    EXPECT_EQ(synced.front(), "keys/tool_move");
    EXPECT_EQ(synced.back(), "editor/redact_strength");
    for (const schema::Entry& entry : schema::PROGRAM)
        EXPECT_FALSE(entry.synced) << entry.key;
}
