#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

// Key names of the global capture hotkeys ("print_screen", "f12", "k", "ctrl+shift+s") and their foreign
// forms: the shortcut portal's trigger text, Qt's key code with modifier bits (what KDE's accelerator
// service stores), and the words a desktop shows for a shortcut. Pure text work; nothing here fails.
namespace lumora::keynames {

// Modifier words and key of a name, trimmed and lower-cased; unknown modifier words are dropped.
struct Parts {
    QStringList modifiers;
    QString key;
};
Parts split(const QString& name);

// "ctrl+shift+s" → "CTRL+SHIFT+s"; nothing when the key has no trigger text.
std::optional<QString> to_trigger(const QString& name);
// "ctrl+shift+s" → Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_S.
std::optional<int> to_qt(const QString& name);
// The reverse of to_qt; modifiers always in the order ctrl, alt, shift, meta.
std::optional<QString> from_qt(int code);
// What a desktop shows for a shortcut ("Strg+Alt+Entf", "Meta+Shift+S", "Druck") as a key name.
std::optional<QString> from_description(const QString& text);

// A key name as people write it on a German desktop: "f9" → "F9", "ctrl+shift+s" → "Strg+Umschalt+S",
// "print_screen" → "Druck". A name it does not know is shown as it is.
QString display(const QString& name);

} // namespace lumora::keynames
