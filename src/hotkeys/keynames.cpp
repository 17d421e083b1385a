/*
 * Converts the program's key names to and from the portal's trigger texts, Qt key codes with
 * modifier bits, desktop shortcut descriptions and German display words. split normalises a name
 * into known modifier words and a final key, and to_trigger, to_qt and display build on it.
 * from_qt and from_description go the other way. The per-key forms come from the SPECIAL and
 * MODIFIERS tables; the description and display tables are function-local statics built on first
 * use.
 */
#include "hotkeys/keynames.h"

#include <QHash>
#include <Qt>
#include <algorithm>
#include <array>

namespace lumora::keynames {
namespace {

struct Special {
    const char* name;
    const char* trigger;
    int qt_key;
};

// No two entries share a Qt key; the order decides nothing else.
constexpr std::array<Special, 22> SPECIAL{{
    {"print_screen", "Print", Qt::Key_Print},
    {"pause", "Pause", Qt::Key_Pause},
    {"scroll_lock", "Scroll_Lock", Qt::Key_ScrollLock},
    {"insert", "Insert", Qt::Key_Insert},
    {"delete", "Delete", Qt::Key_Delete},
    {"home", "Home", Qt::Key_Home},
    {"end", "End", Qt::Key_End},
    {"page_up", "Page_Up", Qt::Key_PageUp},
    {"page_down", "Page_Down", Qt::Key_PageDown},
    {"backspace", "BackSpace", Qt::Key_Backspace},
    {"enter", "Return", Qt::Key_Return},
    {"tab", "Tab", Qt::Key_Tab},
    {"space", "space", Qt::Key_Space},
    {"esc", "Escape", Qt::Key_Escape},
    {"caps_lock", "Caps_Lock", Qt::Key_CapsLock},
    {"num_lock", "Num_Lock", Qt::Key_NumLock},
    {"media_play_pause", "XF86AudioPlay", Qt::Key_MediaTogglePlayPause},
    {"media_volume_mute", "XF86AudioMute", Qt::Key_VolumeMute},
    {"media_volume_down", "XF86AudioLowerVolume", Qt::Key_VolumeDown},
    {"media_volume_up", "XF86AudioRaiseVolume", Qt::Key_VolumeUp},
    {"media_previous", "XF86AudioPrev", Qt::Key_MediaPrevious},
    {"media_next", "XF86AudioNext", Qt::Key_MediaNext},
}};

struct Modifier {
    const char* word;
    const char* trigger;
    int bit;
};

// from_qt emits modifiers in this order. split keeps only these four words, so "cmd" is dropped as
// a modifier even though display has a word for it.
constexpr std::array<Modifier, 4> MODIFIERS{{
    {"ctrl", "CTRL", Qt::ControlModifier},
    {"alt", "ALT", Qt::AltModifier},
    {"shift", "SHIFT", Qt::ShiftModifier},
    {"meta", "LOGO", Qt::MetaModifier},
}};

// Also the keypad and group-switch bits, which no key name carries.
constexpr int MODIFIER_MASK = static_cast<int>(static_cast<unsigned>(Qt::KeyboardModifierMask));

const Special* special(const QString& key)
{
    for (const Special& entry : SPECIAL)
        if (key == QLatin1String(entry.name))
            return &entry;
    return nullptr;
}

const Modifier* modifier(const QString& word)
{
    for (const Modifier& entry : MODIFIERS)
        if (word == QLatin1String(entry.word))
            return &entry;
    return nullptr;
}

// The number of a function-key name "f1" … "f99"; none for anything else.
std::optional<int> function_number(const QString& key)
{
    // Accepts "f" plus one or two digits. Callers check the range, since "f0" gives 0 and "f05"
    // gives 5. For "f12", the loop yields 1 and then 12.
    if (key.size() < 2 || key.size() > 3 || key.at(0) != QLatin1Char('f'))
        return std::nullopt;
    int number = 0;
    for (int i = 1; i < key.size(); ++i) {
        const QChar c = key.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        number = number * 10 + (c.unicode() - '0');
    }
    return number;
}

// One printable character that is not white space. A character outside the basic plane is two UTF-16 units.
bool single_printable(const QString& key)
{
    // Counting code points rather than UTF-16 units lets a surrogate pair pass as one character.
    const QVector<uint> code_points = key.toUcs4();
    if (code_points.size() != 1)
        return false;
    const uint c = code_points.front();
    // White space is rejected, so a space key must be written as "space".
    return QChar::isPrint(c) && !QChar::isSpace(c);
}

const QHash<QString, QString>& descriptions()
{
    // Keys are lower-case with spaces and underscores removed, because from_description strips
    // both before the lookup: "Bild auf" becomes "bildauf".
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        const auto add = [&t](std::initializer_list<const char*> words, const char* name) {
            for (const char* word : words)
                t.insert(QString::fromUtf8(word), QString::fromLatin1(name));
        };
        add({"print", "druck", "sysreq"}, "print_screen");
        add({"pause"}, "pause");
        add({"scrolllock", "rollen"}, "scroll_lock");
        add({"ins", "insert", "einfg"}, "insert");
        add({"del", "delete", "entf"}, "delete");
        add({"home", "pos1"}, "home");
        add({"end", "ende"}, "end");
        add({"pgup", "pageup", "bildauf"}, "page_up");
        add({"pgdown", "pagedown", "bildab"}, "page_down");
        add({"backspace"}, "backspace");
        add({"return", "enter"}, "enter");
        add({"tab"}, "tab");
        add({"space", "leertaste"}, "space");
        add({"esc", "escape"}, "esc");
        return t;
    }();
    return table;
}

std::optional<QString> description_modifier(const QString& word)
{
    const QString w = word.toLower();
    // Case-insensitive. "cmd" is not accepted, so a description that uses it yields none.
    if (w == QLatin1String("ctrl") || w == QLatin1String("strg") || w == QLatin1String("control"))
        return QStringLiteral("ctrl");
    if (w == QLatin1String("alt"))
        return QStringLiteral("alt");
    if (w == QLatin1String("shift") || w == QLatin1String("umschalt"))
        return QStringLiteral("shift");
    if (w == QLatin1String("meta") || w == QLatin1String("super") || w == QLatin1String("logo") ||
        w == QLatin1String("win"))
        return QStringLiteral("meta");
    return std::nullopt;
}

} // namespace

Parts split(const QString& name)
{
    QStringList parts;
    for (const QString& part : name.split(QLatin1Char('+'))) {
        // "Ctrl + Shift + S" gives ctrl, shift and s. Empty pieces are dropped, so "ctrl++" gives
        // key "ctrl" with no modifiers.
        const QString p = part.trimmed().toLower();
        if (!p.isEmpty())
            parts << p;
    }
    Parts result;
    // An empty name, or one made only of "+", returns an empty key and no modifiers.
    if (parts.isEmpty())
        return result;
    // The last piece is always the key, even when it is a modifier word: "shift" alone becomes a
    // key that no converter accepts.
    result.key = parts.takeLast();
    if (result.key == QLatin1String("escape"))
        result.key = QStringLiteral("esc");
    else if (result.key == QLatin1String("return"))
        result.key = QStringLiteral("enter");
    for (const QString& word : parts)
        if (modifier(word))
            result.modifiers << word;
    return result;
}

std::optional<QString> to_trigger(const QString& name)
{
    const Parts parts = split(name);
    QString base;
    if (const Special* entry = special(parts.key)) {
        base = QLatin1String(entry->trigger);
    } else if (const std::optional<int> number = function_number(parts.key)) {
        // Trigger text is formed only for f1 to f24, while to_qt accepts up to f35.
        if (*number < 1 || *number > 24)
            return std::nullopt;
        // "f12" becomes "F12". Printable characters keep their case, so "ctrl+shift+s" gives
        // "CTRL+SHIFT+s".
        base = parts.key.toUpper();
    } else if (single_printable(parts.key)) {
        base = parts.key;
    } else {
        return std::nullopt;
    }
    QStringList texts;
    for (const QString& word : parts.modifiers)
        texts << QLatin1String(modifier(word)->trigger);
    texts << base;
    return texts.join(QLatin1Char('+'));
}

std::optional<int> to_qt(const QString& name)
{
    const Parts parts = split(name);
    int code = 0;
    if (const Special* entry = special(parts.key)) {
        code = entry->qt_key;
    } else if (const std::optional<int> number = function_number(parts.key)) {
        if (*number < 1 || *number > 35)
            return std::nullopt;
        // Qt's F-key codes are consecutive, so "f12" gives Key_F1 + 11, which is Key_F12.
        code = Qt::Key_F1 + *number - 1;
    } else if (single_printable(parts.key)) {
        // Qt's code of a character key is its upper-case form; only plain ASCII has a single safe code.
        const QString upper = parts.key.toUpper();
        // "ä" upper-cases to "Ä", which is at or above 127, so it yields none. "ß" upper-cases to
        // "SS", which has two characters, so it also yields none.
        if (upper.size() != 1 || upper.at(0).unicode() >= 127)
            return std::nullopt;
        code = upper.at(0).unicode();
    } else {
        return std::nullopt;
    }
    for (const QString& word : parts.modifiers)
        code |= modifier(word)->bit;
    return code;
}

std::optional<QString> from_qt(int code)
{
    if (code == 0)
        return std::nullopt;
    // Clearing every modifier bit leaves the bare Qt key code.
    const int key = code & ~MODIFIER_MASK;
    QStringList parts;
    for (const Modifier& entry : MODIFIERS)
        if (code & entry.bit)
            parts << QLatin1String(entry.word);
    QString name;
    for (const Special& entry : SPECIAL) {
        if (entry.qt_key == key) {
            name = QLatin1String(entry.name);
            break;
        }
    }
    if (name.isEmpty()) {
        // Qt codes 33 to 126 are printable ASCII with letters upper-case, so 0x53 becomes "s".
        // Space (32) is found in SPECIAL first.
        if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
            name = QStringLiteral("f%1").arg(key - Qt::Key_F1 + 1);
        else if (key > 32 && key < 127)
            name = QString(QChar(key)).toLower();
        else
            return std::nullopt;
    }
    parts << name;
    return parts.join(QLatin1Char('+'));
}

std::optional<QString> from_description(const QString& text)
{
    QString compact = text;
    // All spaces go, including those inside words: "Strg + Alt + Entf" becomes "Strg+Alt+Entf".
    compact.remove(QLatin1Char(' '));
    QStringList parts;
    for (const QString& part : compact.split(QLatin1Char('+'))) {
        const QString p = part.trimmed();
        if (!p.isEmpty())
            parts << p;
    }
    if (parts.isEmpty())
        return std::nullopt;
    const QString last = parts.takeLast();
    QStringList result;
    for (const QString& word : parts) {
        const std::optional<QString> mod = description_modifier(word);
        // Unlike split, one unknown modifier word rejects the whole description.
        if (!mod)
            return std::nullopt;
        result << *mod;
    }
    QString reduced = last.toLower();
    // Underscores are removed, so "Page_Up" becomes "pageup", which the table maps to page_up.
    reduced.remove(QLatin1Char('_'));
    const auto found = descriptions().constFind(reduced);
    if (found != descriptions().constEnd()) {
        result << *found;
    } else if (reduced.size() >= 2 && reduced.at(0) == QLatin1Char('f') &&
               std::all_of(reduced.begin() + 1, reduced.end(), [](QChar c) { return c.isDigit(); })) {
        result << reduced;
    } else if (last.size() == 1) {
        result << last.toLower();
    } else {
        return std::nullopt;
    }
    return result.join(QLatin1Char('+'));
}

QString display(const QString& name)
{
    static const QHash<QString, QString> words = [] {
        QHash<QString, QString> t;
        const std::pair<const char*, const char*> entries[] = {
            {"print_screen", "Druck"},
            {"pause", "Pause"},
            {"scroll_lock", "Rollen"},
            {"insert", "Einfg"},
            {"delete", "Entf"},
            {"home", "Pos1"},
            {"end", "Ende"},
            {"page_up", "Bild auf"},
            {"page_down", "Bild ab"},
            {"backspace", "Rücktaste"},
            {"enter", "Eingabe"},
            {"tab", "Tab"},
            {"space", "Leertaste"},
            {"esc", "Esc"},
            {"caps_lock", "Feststelltaste"},
            {"num_lock", "Num"},
            {"media_play_pause", "Wiedergabe/Pause"},
            {"media_volume_mute", "Stumm"},
            {"media_volume_down", "Leiser"},
            {"media_volume_up", "Lauter"},
            {"media_previous", "Vorheriger Titel"},
            {"media_next", "Nächster Titel"},
            {"ctrl", "Strg"},
            {"shift", "Umschalt"},
            {"alt", "Alt"},
            {"cmd", "Meta"},
            {"meta", "Meta"},
        };
        for (const auto& [key, word] : entries)
            t.insert(QString::fromLatin1(key), QString::fromUtf8(word));
        return t;
    }();
    const Parts parts = split(name);
    // A name with no key, such as the empty name, is shown unchanged.
    if (parts.key.isEmpty())
        return name;
    QStringList texts;
    for (const QString& word : parts.modifiers)
        texts << words.value(word, word);
    if (words.contains(parts.key))
        texts << words.value(parts.key);
    else if (function_number(parts.key))
        texts << parts.key.toUpper();
    else if (single_printable(parts.key))
        texts << (parts.key.toUpper().size() == parts.key.size() ? parts.key.toUpper() : parts.key); // ß
    else
        return name;
    return texts.join(QLatin1Char('+'));
}

} // namespace lumora::keynames
