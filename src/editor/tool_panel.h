#pragma once

#include <QPointF>
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

#include "editor/keymap.h"
#include "editor/tool_controls.h"
#include "editor/tool_options.h"
#include "editor/tools.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QFontComboBox;
class QLabel;
class QPushButton;
class QShortcut;
class QSpinBox;

namespace lumora {

class Config;

// The controls around a canvas: tool buttons, one option page per tool, undo and redo, the key map's
// shortcuts and the stored tool settings. Full layout in the editor window; the compact two-row layout
// floats on the region overlay, which appends its own buttons to top_row. It knows no canvas: it emits the
// chosen ToolOptions and requests (undo, delete, resize), and shows what it is told (editor/editing.h).
class ToolPanel : public QWidget {
    Q_OBJECT

public:
    using Handlers = std::map<QString, std::function<void()>>;

    explicit ToolPanel(Config* config = nullptr, QWidget* parent = nullptr, bool compact = false);

    // The options the controls show.
    ToolOptions current_options() const;
    // Shows options changed elsewhere (by the canvas) without emitting optionsChanged.
    void show_options(const ToolOptions& options);
    // Enables the undo and redo buttons.
    void set_history(bool can_undo, bool can_redo);
    // One QShortcut per bound action on window; extra (action -> handler) wins over the panel's own.
    void install_shortcuts(QWidget* window, const Handlers& extra = {});
    QString key_label(const QString& action) const;
    QString hint_text(std::optional<Tool> tool = std::nullopt) const;
    void selection_changed(bool selected);
    // Writes the eleven "editor/{key}" values; nothing without a settings store.
    void save_settings();
    // The control the wheel and the size shortcuts step, or none.
    SizeControl* size_control() const;
    QString redact_mode() const;
    void select_tool(Tool tool);

    Config* config = nullptr;
    bool compact = false;
    keymap::Values keys;
    QVariantMap settings; // key of settings_schema::EDITOR -> value as read at construction
    Tool tool = Tool::Pen;
    QBoxLayout* top_row = nullptr;
    std::map<Tool, QPushButton*> tool_buttons;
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
    // The pen colour and width appear on every page that draws with them (pen, shapes, step markers, and the
    // move page, where they restyle the selected mark); pen_color and pen_width above are the pen page's.
    std::vector<ColorButton*> pen_colors;
    std::vector<SizeControl*> pen_widths;
    std::vector<QCheckBox*> fills; // rectangle and ellipse
    ColorButton* marker_color = nullptr;
    SizeControl* marker_width = nullptr;
    QSpinBox* number_start = nullptr;
    std::vector<QShortcut*> shortcuts;

Q_SIGNALS:
    // Any change of the tool or of an option.
    void optionsChanged(const ToolOptions& options);
    void toolSelected(Tool tool);
    void hintChanged(const QString& text);
    // Buttons and shortcuts that act on the canvas.
    void undoRequested();
    void redoRequested();
    void deleteRequested();
    void resizeRequested(int steps);

private:
    void read_settings();
    void build_tool_buttons(QBoxLayout* row);
    QWidget* build_move_page();
    QWidget* build_pen_page();
    QWidget* build_text_page();
    QWidget* build_redact_page();
    QWidget* build_shape_page(bool with_fill);
    QWidget* build_marker_page();
    QWidget* build_number_page();
    void add_pen_controls(QWidget* page, QBoxLayout* row);
    void add_fill(QWidget* page, QBoxLayout* row);
    void connect_pen_controls();
    void read_local_settings();
    void build_history_buttons(QBoxLayout* row);
    bool fits_one_row() const;
    void update_strength_visibility();
    void show_tool(Tool tool);
    void emit_options();

    bool showing_ = false; // show_options is setting the controls
    bool syncing_ = false; // one of the pen controls is being copied to the others
    QVariantMap local_;    // values kept on this device only, as read at construction
};

} // namespace lumora
