/*
 * Checks the key-name conversions on fixed tables. split breaks a name into modifiers and key, and
 * display gives the German label shown to users. to_trigger gives the key-grab text, to_qt and
 * from_qt map names to and from Qt key codes, and from_description parses names as the system
 * settings write them. Each table failure is tagged with its input. Round trips confirm that to_qt
 * and from_qt agree on every named key.
 */
#include <gtest/gtest.h>

#include "hotkeys/keynames.h"

using namespace lumora;

namespace {

// NONE and NO_CODE are the expected results for inputs a conversion rejects.
const std::optional<QString> NONE;
const std::optional<int> NO_CODE;

// Wraps a UTF-8 literal as an expected optional name.
std::optional<QString> text(const char* value)
{
    return QString::fromUtf8(value);
}

// Each part is trimmed and lower-cased. The unknown modifier "hyper" is dropped, and "escape"
// becomes "esc". A blank name gives an empty key and no modifiers.
TEST(KeyNames, SplitTrimsLowerCasesAndDropsUnknownModifiers)
{
    const keynames::Parts parts = keynames::split(QStringLiteral(" Ctrl + hyper+ SHIFT +Escape"));
    EXPECT_EQ(parts.modifiers, (QStringList{"ctrl", "shift"}));
    EXPECT_EQ(parts.key, "esc");
    EXPECT_EQ(keynames::split(QStringLiteral("   ")).key, "");
    EXPECT_TRUE(keynames::split(QStringLiteral("")).modifiers.isEmpty());
}

// Letters are upper-cased, modifiers and named keys get German labels, and case in the input does
// not matter. Names not in the table, such as "left" or "ß", pass through unchanged.
TEST(KeyNames, DisplayedAsPeopleWriteThem)
{
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"f9", "F9"},
        {"F9", "F9"},
        {"ctrl+shift+s", "Strg+Umschalt+S"},
        {"meta+alt+f12", "Meta+Alt+F12"},
        {"print_screen", "Druck"},
        {"page_down", "Bild ab"},
        {"esc", "Esc"},
        {"Escape", "Esc"},
        {"k", "K"},
        {"ß", "ß"},
        {"media_next", "Nächster Titel"},
        {"left", "left"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keynames::display(QString::fromUtf8(c.name)), QString::fromUtf8(c.shown)) << c.name;
}

// Modifiers become upper case, with meta written as LOGO, and "hyper" is dropped. Only f1 to f24
// have a trigger. A modifier alone, an empty or bare "+" name and "left" give none.
TEST(KeyNames, TriggerTexts)
{
    const struct {
        const char* name;
        std::optional<QString> trigger;
    } cases[] = {
        {"print_screen", text("Print")},
        {"ctrl+shift+s", text("CTRL+SHIFT+s")},
        {"meta+f9", text("LOGO+F9")},
        {"Ctrl + Escape", text("CTRL+Escape")},
        {"RETURN", text("Return")},
        {"hyper+k", text("k")},
        {"shift+alt+space", text("SHIFT+ALT+space")},
        {"media_next", text("XF86AudioNext")},
        {"f24", text("F24")},
        {"ß", text("ß")},
        {"é", text("é")},
        {"shift", NONE},
        {"", NONE},
        {"+", NONE},
        {"f0", NONE},
        {"f25", NONE},
        {"f35", NONE},
        {"f100", NONE},
        {"left", NONE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keynames::to_trigger(QString::fromUtf8(c.name)), c.trigger) << c.name;
}

// A code is the Qt modifier flags OR'd with the key. Letters use their upper-case ASCII value, so
// "ctrl+shift+s" is the control and shift flags OR'd with 0x53. F keys run to f35, and non-ASCII
// letters have no code.
TEST(KeyNames, QtCodes)
{
    const struct {
        const char* name;
        std::optional<int> code;
    } cases[] = {
        {"print_screen", Qt::Key_Print},
        {"Ctrl + Escape", Qt::ControlModifier | Qt::Key_Escape},
        {"ctrl+shift+s", Qt::ControlModifier | Qt::ShiftModifier | 0x53},
        {"a", 0x41},
        {"1", 0x31},
        {"-", 0x2D},
        {"enter", Qt::Key_Return},
        {"space", Qt::Key_Space},
        {"f1", Qt::Key_F1},
        {"f25", Qt::Key_F25},
        {"meta+f35", Qt::MetaModifier | Qt::Key_F35},
        {"media_play_pause", Qt::Key_MediaTogglePlayPause},
        {"f36", NO_CODE},
        {"f0", NO_CODE},
        {"ß", NO_CODE},
        {"é", NO_CODE},
        {"shift", NO_CODE},
        {"", NO_CODE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keynames::to_qt(QString::fromUtf8(c.name)), c.code) << c.name;
}

// The keypad flag is ignored, so keypad A reads as "a". Key_Enter, Key_Left, 0 and a modifier
// without a key give no name.
TEST(KeyNames, FromQtCodes)
{
    const struct {
        int code;
        std::optional<QString> name;
    } cases[] = {
        {Qt::Key_Print, text("print_screen")},
        {Qt::ControlModifier | Qt::ShiftModifier | 0x53, text("ctrl+shift+s")},
        {Qt::ShiftModifier | Qt::MetaModifier | Qt::Key_F12, text("shift+meta+f12")},
        {0x20, text("space")},
        {Qt::Key_Return, text("enter")},
        {Qt::Key_F35, text("f35")},
        {Qt::KeypadModifier | 0x41, text("a")},
        {Qt::AltModifier | 0x31, text("alt+1")},
        {Qt::Key_Enter, NONE},
        {Qt::Key_Left, NONE},
        {0, NONE},
        {Qt::ControlModifier, NONE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keynames::from_qt(c.code), c.name) << std::hex << c.code;
}

// Modifiers always come back as ctrl before shift, whatever order they went in.
TEST(KeyNames, ModifierOrderIsFixedOnTheWayBackFromQt)
{
    const std::optional<int> code = keynames::to_qt(QStringLiteral("shift+ctrl+s"));
    ASSERT_TRUE(code);
    EXPECT_EQ(keynames::from_qt(*code), text("ctrl+shift+s"));
}

// Every named key, and all four modifiers together, must survive to_qt followed by from_qt
// unchanged.
TEST(KeyNames, EveryNamedKeyGoesToQtAndBack)
{
    for (const char* name : {"print_screen",
                             "pause",
                             "scroll_lock",
                             "insert",
                             "delete",
                             "home",
                             "end",
                             "page_up",
                             "page_down",
                             "backspace",
                             "enter",
                             "tab",
                             "space",
                             "esc",
                             "caps_lock",
                             "num_lock",
                             "media_play_pause",
                             "media_volume_mute",
                             "media_volume_down",
                             "media_volume_up",
                             "media_previous",
                             "media_next",
                             "ctrl+alt+shift+meta+f7"}) {
        const std::optional<int> code = keynames::to_qt(QString::fromLatin1(name));
        ASSERT_TRUE(code) << name;
        EXPECT_EQ(keynames::from_qt(*code), text(name));
    }
}

// German labels and English spellings are both accepted, and "Super" and "Win" mean meta. "F0",
// "F" and "_" pass as plain keys. Hyper, AltGr, a trailing "+", an arrow symbol and blank input
// are rejected.
TEST(KeyNames, FromDescriptions)
{
    const struct {
        const char* description;
        std::optional<QString> name;
    } cases[] = {
        {"Druck", text("print_screen")},
        {"Strg+Alt+Entf", text("ctrl+alt+delete")},
        {"Meta+Shift+S", text("meta+shift+s")},
        {"Strg+Umschalt+S", text("ctrl+shift+s")},
        {"Page_Up", text("page_up")},
        {"Bild ab", text("page_down")},
        {"Super + Pos1", text("meta+home")},
        {"F9", text("f9")},
        {"F0", text("f0")},
        {"F", text("f")},
        {"_", text("_")},
        {"Win+Leertaste", text("meta+space")},
        {"Hyper+K", NONE},
        {"AltGr+Q", NONE},
        {"Ctrl+", NONE},
        {"Ctrl+Bild↑", NONE},
        {"", NONE},
        {" + ", NONE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keynames::from_description(QString::fromUtf8(c.description)), c.name) << c.description;
}

} // namespace
