#pragma once

#include <QPointF>
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

#include "editor/keymap.h"
#include "editor/marks.h"
#include "editor/tool_controls.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QFontComboBox;
class QLabel;
class QPushButton;
class QShortcut;

namespace lumora {

class Canvas;
class Config;

// The controls around a canvas: tool buttons, one option page per tool, undo and redo, the key map's
// shortcuts and the stored tool settings. Full layout in the editor window; the compact two-row layout
// floats on the region overlay, which appends its own buttons to top_row.
class ToolPanel : public QWidget {
    Q_OBJECT

public:
    using Handlers = std::map<QString, std::function<void()>>;

    explicit ToolPanel(Config* config = nullptr, QWidget* parent = nullptr, bool compact = false);

    // Called by the canvas's constructor.
    void attach(Canvas* canvas);
    // One QShortcut per bound action on window; extra (action -> handler) wins over the panel's own.
    void install_shortcuts(QWidget* window, const Handlers& extra = {});
    QString key_label(const QString& action) const;
    QString hint_text(const QString& tool = {}) const;
    void selection_changed(bool selected);
    // Writes the eleven "editor/{key}" values; nothing without a settings store.
    void save_settings();
    // The control the wheel and the size shortcuts step, or none.
    SizeControl* size_control() const;
    void load_text_style(const TextMark& mark);
    QString redact_mode() const;
    TextMark text_mark(const QPointF& pos, const QString& text) const;
    void select_tool(const QString& tool);

    Config* config = nullptr;
    bool compact = false;
    keymap::Values keys;
    Canvas* canvas = nullptr;
    QVariantMap settings; // key of settings_schema::EDITOR -> value as read at construction
    QString tool;
    QBoxLayout* top_row = nullptr;
    std::map<QString, QPushButton*> tool_buttons;
    OptionPages* options = nullptr;
    QPushButton* undo_button = nullptr;
    QPushButton* redo_button = nullptr;
    QPushButton* delete_button = nullptr;
    ColorButton* pen_color = nullptr;
    ColorButton* text_color = nullptr;
    SizeControl* pen_width = nullptr;
    SizeControl* font_size = nullptr;
    SizeControl* redact_strength = nullptr;
    QFontComboBox* font_combo = nullptr;
    QToolButton* bold = nullptr;
    QToolButton* italic = nullptr;
    QCheckBox* text_box = nullptr;
    QComboBox* redact_combo = nullptr;
    QLabel* strength_label = nullptr;
    std::vector<QShortcut*> shortcuts;

Q_SIGNALS:
    void toolSelected(const QString& tool);
    void textStyleChanged();
    void hintChanged(const QString& text);

private:
    void read_settings();
    void build_tool_buttons(QBoxLayout* row);
    QWidget* build_move_page();
    QWidget* build_pen_page();
    QWidget* build_text_page();
    QWidget* build_redact_page();
    void build_history_buttons(QBoxLayout* row);
    void update_history_buttons();
    void update_strength_visibility();
};

} // namespace lumora
