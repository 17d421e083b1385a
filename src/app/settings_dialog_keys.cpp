// The dialog's editor-shortcut section: one row per action of the key map, the two modifiers and the
// conflict line.
#include <QComboBox>
#include <QGridLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings_dialog.h"
#include "app/settings_dialog_parts.h"

namespace lumora {

using namespace settings_dialog_parts;

// The third argument is the spacing between the section's rows.
void AdvancedSettingsDialog::build_editor_section(QVBoxLayout* content)
{
    auto* section = add_section(content, QStringLiteral("Tastenkürzel beim Bearbeiten"), 8);
    section->addWidget(
        hint(QStringLiteral("„Festlegen“ und die neue Tastenkombination drücken. × entfernt die Belegung."),
             true));
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(1, 1);
    int line = 0;
    // Each action gets a label, field, record button and clear button in columns 0 to 3. The
    // lambdas capture the action name by value, so each button acts on its own row. editor_values_
    // starts with an empty string for every action, which lets editor_keys use at() without a
    // missing key.
    for (const keymap::Action& action : keymap::ACTIONS) {
        const QString name = QString::fromLatin1(action.name);
        auto* field = key_field();
        auto* record = new QPushButton(QStringLiteral("Festlegen"));
        auto* clear = clear_button();
        clear->setToolTip(QStringLiteral("Belegung entfernen"));
        grid->addWidget(new QLabel(QString::fromUtf8(action.label)), line, 0);
        grid->addWidget(field, line, 1);
        grid->addWidget(record, line, 2);
        grid->addWidget(clear, line, 3);
        editor_fields_[name] = field;
        editor_values_[name] = QString();
        connect(record, &QPushButton::clicked, this, [this, name] { record_editor_key(name); });
        connect(clear, &QPushButton::clicked, this, [this, name] { set_editor_key(name, QString()); });
        ++line;
    }
    // The pair holds the address of each member pointer, so the loop assigns the new combo box to
    // wheel_modifier_ and drag_modifier_ themselves. Each item carries the modifier's name as
    // data, which editor_keys and set_editor_keys match against; the label is only shown.
    for (auto [combo, text] : {std::pair{&wheel_modifier_, "Größe per Mausrad mit"},
                               std::pair{&drag_modifier_, "Ansicht ziehen mit"}}) {
        *combo = new QComboBox();
        for (const keymap::Modifier& modifier : keymap::MODIFIERS)
            (*combo)->addItem(QString::fromUtf8(modifier.label), QString::fromLatin1(modifier.name));
        grid->addWidget(new QLabel(QString::fromUtf8(text)), line, 0);
        // Spans columns 1 to 3, the width of a key field plus both buttons.
        grid->addWidget(*combo, line, 1, 1, 3);
        // A modifier change can create or remove a conflict with a shortcut. While the first combo
        // box is built, refresh_conflicts returns early because the second box and the label do
        // not exist yet.
        connect(*combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
                &AdvancedSettingsDialog::refresh_conflicts);
        ++line;
    }
    section->addLayout(grid);

    // Plain text, so key names containing < or & show as they are. The "status" name and the
    // "error" state select the theme's error style.
    conflict_label_ = new QLabel();
    conflict_label_->setTextFormat(Qt::PlainText);
    conflict_label_->setObjectName(QStringLiteral("status"));
    conflict_label_->setProperty("state", QStringLiteral("error"));
    conflict_label_->setWordWrap(true);
    conflict_label_->hide();
    section->addWidget(conflict_label_);

    auto* reset = new QPushButton(QStringLiteral("Standard wiederherstellen"));
    section->addWidget(reset, 0, Qt::AlignLeft);
    // The reset goes through set_editor_keys, so fields, modifiers and the conflict line all
    // follow the defaults.
    connect(reset, &QPushButton::clicked, this, [this] { set_editor_keys(keymap::defaults()); });
}

// Reads editor_values_ rather than the fields, because the fields hold native text. An action with
// no key gives an empty string.
keymap::Values AdvancedSettingsDialog::editor_keys() const
{
    keymap::Values values;
    for (const keymap::Action& action : keymap::ACTIONS) {
        const QString name = QString::fromLatin1(action.name);
        values.set(name, editor_values_.at(name));
    }
    values.set(QString::fromLatin1(keymap::WHEEL_MODIFIER), wheel_modifier_->currentData().toString());
    values.set(QString::fromLatin1(keymap::DRAG_MODIFIER), drag_modifier_->currentData().toString());
    return values;
}

void AdvancedSettingsDialog::set_editor_key(const QString& action, const QString& portable)
{
    // An action name without a row is ignored.
    const auto field = editor_fields_.find(action);
    if (field == editor_fields_.end())
        return;
    editor_values_[action] = portable;
    // The portable text is stored, and the field shows its native form. An empty value gives an
    // empty sequence, so the field falls back to its "---" placeholder.
    field->second->setText(
        QKeySequence(portable, QKeySequence::PortableText).toString(QKeySequence::NativeText));
    refresh_conflicts();
}

void AdvancedSettingsDialog::set_editor_keys(const keymap::Values& values)
{
    for (const keymap::Action& action : keymap::ACTIONS) {
        const QString name = QString::fromLatin1(action.name);
        // Actions missing from values are cleared rather than kept. Each set_editor_key call
        // refreshes conflicts on its own.
        set_editor_key(name, values.get(name).value_or(QString()));
    }
    for (auto [combo, key] : {std::pair{wheel_modifier_, keymap::WHEEL_MODIFIER},
                              std::pair{drag_modifier_, keymap::DRAG_MODIFIER}}) {
        const int index = combo->findData(values.get(QString::fromLatin1(key)).value_or(QString()));
        // A missing or unknown modifier name makes findData return -1. That case falls back to the
        // first entry of keymap::MODIFIERS.
        combo->setCurrentIndex(index < 0 ? 0 : index);
    }
    // setCurrentIndex only signals when the index actually changes, so this refresh also covers
    // modifiers that stayed the same.
    refresh_conflicts();
}

void AdvancedSettingsDialog::record_editor_key(const QString& action)
{
    // Uses combination mode. An empty answer (cancelled or no key) keeps the old shortcut; only ×
    // clears one.
    record(true, [this, action](const QString& portable) {
        if (!portable.isEmpty())
            set_editor_key(action, portable);
    });
}

void AdvancedSettingsDialog::refresh_conflicts()
{
    // Runs while the section is being built, before every control exists.
    if (!conflict_label_ || !wheel_modifier_ || !drag_modifier_)
        return;
    // The check covers the whole set, both modifiers included. Any entries found are joined with
    // "; " after "Doppelt belegt: ".
    const QStringList conflicts = keymap::conflicts(editor_keys());
    conflict_label_->setText(conflicts.isEmpty() ? QString()
                                                 : QStringLiteral("Doppelt belegt: ") + conflicts.join("; "));
    // The label is hidden when there is nothing to report, so it takes no room.
    conflict_label_->setVisible(!conflicts.isEmpty());
}

} // namespace lumora
