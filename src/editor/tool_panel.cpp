/*
 * Builds and runs the tool panel: it reads the synced "editor/" settings and the device-local
 * ones, lays out one checkable button per tool, and stacks one option page per tool, of which
 * show_tool reveals the page at tools::index. Every control change goes through emit_options,
 * which sends one optionsChanged built by current_options. The pen colour and width exist as
 * several copies, one per page that draws with them. The copies are kept equal by slots guarded by
 * syncing_, and show_options sets every control while showing_ and syncing_ hold back emission.
 * save_settings later gathers the controls' values and writes them all in one background call.
 */
#include "editor/tool_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include "core/config.h"
#include "core/palette.h"
#include "core/settings_schema.h"

namespace lumora {

namespace {

// The layout is created with page as its parent, so it becomes the page's own layout; zero margins
// let the page sit flush in the option row.
QHBoxLayout* page_row(QWidget* page)
{
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    return row;
}

// The object name "hint" is what a style sheet can select these labels by.
QLabel* hint_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("hint"));
    return label;
}

} // namespace

// The order matters here: keys, settings and local_ must be filled before any page is built,
// because the pages take their start values from them and the tooltips from key_label.
ToolPanel::ToolPanel(Config* config_store, QWidget* parent, bool compact_layout)
    : QWidget(parent), config(config_store), compact(compact_layout)
{
    keys = keymap::load(config);
    read_settings();
    read_local_settings();
    // An unknown or missing stored id falls back to the pen.
    tool = tools::from_id(settings.value(QStringLiteral("tool")).toString()).value_or(Tool::Pen);
    // A tool beyond the synced four is kept locally; "editor/tool" keeps the last synced one.
    if (const auto local = tools::from_id(local_.value(QStringLiteral("tool")).toString());
        local && !tools::synced(*local))
        tool = *local;

    // options_row is where the option pages and undo/redo go: the second row in the compact
    // layout, or the tool row itself in the full layout unless fits_one_row later moves them
    // below.
    QHBoxLayout* options_row = nullptr;
    if (compact) {
        auto* rows = new QVBoxLayout(this);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(6);
        auto* first = new QHBoxLayout();
        first->setSpacing(8);
        options_row = new QHBoxLayout();
        options_row->setSpacing(8);
        rows->addLayout(first);
        rows->addLayout(options_row);
        top_row = first;
        build_tool_buttons(first);
        first->addStretch();
    } else {
        auto* rows = new QVBoxLayout(this);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(8);
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        rows->addLayout(row);
        top_row = row;
        options_row = row;
        build_tool_buttons(row);
    }
    // The pages are added in the order move, pen, text, redact, arrow, line, rectangle, ellipse,
    // marker, number; show_tool picks a page by tools::index, so this order has to agree with that
    // index.
    options = new OptionPages(this);
    options->size_for_largest(!compact);
    options->addWidget(build_move_page());
    options->addWidget(build_pen_page());
    options->addWidget(build_text_page());
    options->addWidget(build_redact_page());
    options->addWidget(build_shape_page(false)); // arrow
    options->addWidget(build_shape_page(false)); // line
    options->addWidget(build_shape_page(true));  // rectangle
    options->addWidget(build_shape_page(true));  // ellipse
    options->addWidget(build_marker_page());
    options->addWidget(build_number_page());
    // This runs only after every page is built, because it connects each copy that was pushed into
    // pen_colors and pen_widths; a copy added later would not follow the others.
    connect_pen_controls();
    // fits_one_row measures the size hints of the tool row and the pages, so it can only run once
    // both exist.
    if (!compact && !fits_one_row()) {
        // Ten tools and the widest options do not fit the screen side by side: the options go below.
        top_row->addStretch();
        options_row = new QHBoxLayout();
        options_row->setSpacing(10);
        // layout() is the QVBoxLayout installed in the full branch above, so the cast holds.
        static_cast<QBoxLayout*>(layout())->addLayout(options_row);
    }
    // A stretch factor of 1 gives the option pages the row's spare width, leaving the history
    // buttons at their fixed size.
    options_row->addWidget(options, 1);
    build_history_buttons(options_row);
    // This checks the right button and shows the right page. No one outside is connected yet, so
    // the signals it emits here go nowhere.
    select_tool(tool);
}

// Whether the tool buttons, the widest option page and undo/redo fit the editor window's largest width.
bool ToolPanel::fits_one_row() const
{
    // Without a primary screen no width can be compared, and the single row is kept.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return true;
    // Two history buttons of fixed width 36 plus 10 of spacing. Example: a tool row of 900 and
    // pages needing 500 give needed = 900+10+500+10+82 = 1502; a 1920-wide screen allows
    // int(0.85*1920) - 20 = 1612, so one row is used.
    const int history = 2 * 36 + 10;
    const int needed = top_row->sizeHint().width() + 10 + options->minimumSizeHint().width() + 10 + history;
    const int margins = 2 * 10;
    return needed <= int(0.85 * screen->availableGeometry().width()) - margins;
}

// Every entry of settings_schema::EDITOR ends up in settings. Without a config store each entry
// gets its schema default; otherwise the stored value is converted by the entry's type.
void ToolPanel::read_settings()
{
    for (const settings_schema::Entry& entry : settings_schema::EDITOR) {
        const QString key = QString::fromLatin1(entry.key);
        const QVariant fallback = entry.default_value();
        if (!config) {
            settings.insert(key, fallback);
            continue;
        }
        const QVariant stored = config->get(QStringLiteral("editor/") + key, fallback);
        switch (entry.type()) {
        case settings_schema::Type::Flag:
            // Only the text "true" in any case counts as set: "True" gives true, while "1" or
            // "yes" give false.
            settings.insert(key, stored.toString().toLower() == QLatin1String("true"));
            break;
        case settings_schema::Type::Integer: {
            bool ok = false;
            const int value = stored.toString().trimmed().toInt(&ok);
            // " 500 " parses to 500 and is then clamped to the entry's range; text that does not
            // parse, such as "abc", falls back to the default.
            settings.insert(key, ok ? entry.clamp(value) : fallback.toInt());
            break;
        }
        case settings_schema::Type::Text: settings.insert(key, stored.toString()); break;
        }
    }
}

// This mirrors read_settings for the device-local entries under EDITOR_LOCAL_PREFIX. Without a
// store the default still passes through the type conversion, and integers are not clamped here.
void ToolPanel::read_local_settings()
{
    for (const settings_schema::Entry& entry : settings_schema::EDITOR_LOCAL) {
        const QString key = QString::fromLatin1(entry.key);
        const QVariant fallback = entry.default_value();
        const QVariant stored =
            config ? config->get(QLatin1String(settings_schema::EDITOR_LOCAL_PREFIX) + key, fallback)
                   : fallback;
        switch (entry.type()) {
        case settings_schema::Type::Flag:
            local_.insert(key, stored.toString().toLower() == QLatin1String("true"));
            break;
        case settings_schema::Type::Integer: {
            bool ok = false;
            const int value = stored.toString().trimmed().toInt(&ok);
            local_.insert(key, ok ? value : fallback.toInt());
            break;
        }
        case settings_schema::Type::Text: local_.insert(key, stored.toString()); break;
        }
    }
}

// One button per TOOLS entry, in that order, packed with zero spacing into one group. tool_buttons
// keys each button by its tool, so that show_tool can check exactly the chosen one.
void ToolPanel::build_tool_buttons(QBoxLayout* row)
{
    auto* group = new QHBoxLayout();
    group->setSpacing(0);
    for (int i = 0; i < int(tools::TOOLS.size()); ++i) {
        const Tool id = tools::TOOLS[i].tool;
        const QString label = tools::label(id);
        // The four first tools carry their label; the drawing tools after them are icons with the label as
        // tooltip, so that ten tools still fit the overlay's bar and the window's minimum width.
        const bool labelled = tools::synced(id);
        auto* button = new QPushButton(tools::tool_icon(id), labelled ? label : QString(), this);
        button->setAccessibleName(label);
        button->setObjectName(QStringLiteral("segment"));
        // The "position" property marks the segment ends for styling. Index 0 is "first", the last
        // index is "last" and all others are "middle"; with a single tool the button counts as
        // "first".
        const char* position = i == 0 ? "first" : i + 1 == int(tools::TOOLS.size()) ? "last" : "middle";
        button->setProperty("position", QString::fromLatin1(position));
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setDefault(false);
        // Clicking a tool button does not take keyboard focus.
        button->setFocusPolicy(Qt::NoFocus);
        button->setIconSize(QSize(18, 18));
        // The compact layout drops the minimum width and pads every button tightly. The full
        // layout keeps labelled buttons at least 116 wide.
        if (compact) {
            button->setMinimumWidth(0);
            button->setStyleSheet(QStringLiteral("padding: 7px 10px;"));
        } else {
            button->setMinimumWidth(labelled ? 116 : 0);
            if (!labelled)
                button->setStyleSheet(QStringLiteral("padding-left: 10px; padding-right: 10px;"));
        }
        const QString key = key_label(tools::action(id));
        // The tooltip reads "Label (Key)", or only the label when the action has no key bound.
        button->setToolTip(key.isEmpty() ? label : QStringLiteral("%1 (%2)").arg(label, key));
        connect(button, &QPushButton::clicked, this, [this, id] { select_tool(id); });
        tool_buttons[id] = button;
        group->addWidget(button);
    }
    row->addLayout(group);
}

// The move page shows a hint, the delete button and its own copy of the pen controls. Delete
// starts disabled: selection_changed enables it, and show_tool disables it when another tool is
// shown.
QWidget* ToolPanel::build_move_page()
{
    auto* page = new QWidget(options);
    auto* row = page_row(page);
    row->addWidget(hint_label(QStringLiteral("Anklicken zum Auswählen, ziehen zum Verschieben"), page));
    delete_button = new QPushButton(QStringLiteral("Löschen"), page);
    // The tooltip is only the key label, so it is empty when no key is bound to delete.
    delete_button->setToolTip(key_label(QStringLiteral("delete")));
    delete_button->setEnabled(false);
    delete_button->setAutoDefault(false);
    connect(delete_button, &QPushButton::clicked, this, &ToolPanel::deleteRequested);
    row->addWidget(delete_button);
    add_pen_controls(page, row);
    row->addStretch();
    return page;
}

// The pen page's controls become the named pen_color and pen_width members that current_options
// and save_settings read.
QWidget* ToolPanel::build_pen_page()
{
    auto* page = new QWidget(options);
    auto* row = page_row(page);
    row->addWidget(hint_label(QStringLiteral("Farbe"), page));
    pen_color = new ColorButton(settings.value(QStringLiteral("pen_color")).toString(),
                                QStringLiteral("Farbe des Stifts"), page);
    row->addWidget(pen_color);
    row->addWidget(hint_label(QStringLiteral("Größe"), page));
    pen_width = new SizeControl(tool_options::PEN_WIDTH.minimum, tool_options::PEN_WIDTH.maximum,
                                settings.value(QStringLiteral("pen_width")).toInt(), QStringLiteral(" px"),
                                QStringLiteral("Strichstärke (Mausrad auf dem Bild)"), page);
    row->addWidget(pen_width);
    row->addStretch();
    // The move page's copy was pushed earlier, so these are inserted at the front, keeping the pen
    // page's controls first in both vectors.
    pen_colors.insert(pen_colors.begin(), pen_color);
    pen_widths.insert(pen_widths.begin(), pen_width);
    return page;
}

// The text page holds font, size, bold, italic, colour and background box. Each of the six emits
// the full options on change. An empty stored family falls back to palette::FONT_FAMILY.
QWidget* ToolPanel::build_text_page()
{
    auto* page = new QWidget(options);
    auto* row = page_row(page);
    font_combo = new QFontComboBox(page);
    font_combo->setToolTip(QStringLiteral("Schriftart"));
    font_combo->setMinimumWidth(170);
    QString family = settings.value(QStringLiteral("font_family")).toString();
    if (family.isEmpty())
        family = QString::fromLatin1(palette::FONT_FAMILY);
    font_combo->setCurrentFont(QFont(family));
    row->addWidget(font_combo);
    font_size = new SizeControl(tool_options::FONT_SIZE.minimum, tool_options::FONT_SIZE.maximum,
                                settings.value(QStringLiteral("font_size")).toInt(), QStringLiteral(" px"),
                                QStringLiteral("Schriftgröße (Mausrad auf dem Bild)"), page);
    row->addWidget(font_size);
    // The toggle lambda shows the bold button in bold and the other in italic. It captures page
    // and row by reference, which is valid only while this method runs.
    const auto toggle = [&](const QString& text, const QString& tip, bool checked, bool make_bold) {
        auto* button = new QToolButton(page);
        button->setObjectName(QStringLiteral("styleToggle"));
        button->setText(text);
        button->setToolTip(tip);
        button->setCheckable(true);
        button->setChecked(checked);
        button->setFixedSize(30, 28);
        QFont font = button->font();
        font.setBold(make_bold);
        font.setItalic(!make_bold);
        button->setFont(font);
        row->addWidget(button);
        return button;
    };
    bold = toggle(QStringLiteral("F"), QStringLiteral("Fett"),
                  settings.value(QStringLiteral("bold")).toBool(), true);
    italic = toggle(QStringLiteral("K"), QStringLiteral("Kursiv"),
                    settings.value(QStringLiteral("italic")).toBool(), false);
    text_color = new ColorButton(settings.value(QStringLiteral("text_color")).toString(),
                                 QStringLiteral("Farbe des Textes"), page);
    row->addWidget(text_color);
    text_box = new QCheckBox(QStringLiteral("Hintergrund"), page);
    text_box->setToolTip(QStringLiteral("Kasten hinter dem Text, damit er auf jedem Bild lesbar bleibt"));
    text_box->setChecked(settings.value(QStringLiteral("text_box")).toBool());
    row->addWidget(text_box);
    row->addStretch();

    // Wrapping emit_options in a lambda lets signals with different argument types (font, int,
    // bool, colour) share one slot.
    const auto emit_style = [this] { emit_options(); };
    connect(font_combo, &QFontComboBox::currentFontChanged, this, emit_style);
    connect(font_size, &SizeControl::valueChanged, this, emit_style);
    connect(bold, &QToolButton::toggled, this, emit_style);
    connect(italic, &QToolButton::toggled, this, emit_style);
    connect(text_color, &ColorButton::colorChanged, this, emit_style);
    connect(text_box, &QCheckBox::toggled, this, emit_style);
    return page;
}

// Each combo item carries the mode id as its data, and redact_mode reads it back from there.
QWidget* ToolPanel::build_redact_page()
{
    auto* page = new QWidget(options);
    auto* row = page_row(page);
    row->addWidget(hint_label(QStringLiteral("Art"), page));
    redact_combo = new QComboBox(page);
    for (const auto& mode : marks::REDACT_MODES)
        redact_combo->addItem(QString::fromUtf8(mode.label), QString::fromLatin1(mode.id));
    const int stored = redact_combo->findData(settings.value(QStringLiteral("redact_mode")).toString());
    // A stored mode that no item carries makes findData return -1, which max turns into index 0,
    // the first mode.
    redact_combo->setCurrentIndex(std::max(0, stored));
    row->addWidget(redact_combo);
    strength_label = hint_label(QStringLiteral("Stärke"), page);
    row->addWidget(strength_label);
    redact_strength =
        new SizeControl(tool_options::REDACT_STRENGTH.minimum, tool_options::REDACT_STRENGTH.maximum,
                        settings.value(QStringLiteral("redact_strength")).toInt(), QString(),
                        QStringLiteral("Stärke (Mausrad auf dem Bild)"), page);
    row->addWidget(redact_strength);
    row->addWidget(hint_label(QStringLiteral("Bereich aufziehen"), page));
    row->addStretch();
    // Slots run in connection order, so the strength controls are shown or hidden before the
    // options are emitted.
    connect(redact_combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ToolPanel::update_strength_visibility);
    connect(redact_combo, qOverload<int>(&QComboBox::currentIndexChanged), this, &ToolPanel::emit_options);
    connect(redact_strength, &SizeControl::valueChanged, this, &ToolPanel::emit_options);
    // This sets the start visibility for the stored mode, since setting the index above happened
    // before these connections existed.
    update_strength_visibility();
    return page;
}

// This adds another copy of the pen colour and width, started from the stored settings rather than
// from the other copies; at construction both are the same. connect_pen_controls later links it to
// the others.
void ToolPanel::add_pen_controls(QWidget* page, QBoxLayout* row)
{
    row->addWidget(hint_label(QStringLiteral("Farbe"), page));
    auto* color = new ColorButton(settings.value(QStringLiteral("pen_color")).toString(),
                                  QStringLiteral("Farbe des Stifts"), page);
    row->addWidget(color);
    row->addWidget(hint_label(QStringLiteral("Größe"), page));
    auto* width = new SizeControl(tool_options::PEN_WIDTH.minimum, tool_options::PEN_WIDTH.maximum,
                                  settings.value(QStringLiteral("pen_width")).toInt(), QStringLiteral(" px"),
                                  QStringLiteral("Strichstärke (Mausrad auf dem Bild)"), page);
    row->addWidget(width);
    pen_colors.push_back(color);
    pen_widths.push_back(width);
}

// The copies of the pen colour and width follow each other; one change is one optionsChanged.
void ToolPanel::connect_pen_controls()
{
    // copy builds one slot per control. Setting the other copies fires their own change signals,
    // which return at the syncing_ guard. Example: moving the width on one page to 10 sets every
    // other width copy, none of which reacts, and then exactly one optionsChanged follows.
    const auto copy = [this](auto* source, auto set) {
        return [this, source, set] {
            if (syncing_)
                return;
            syncing_ = true;
            set(source);
            // The flag is cleared first because emit_options sends nothing while syncing_ is set.
            // While show_options runs, syncing_ is already set, so these slots return at once and
            // show_options sets every copy itself.
            syncing_ = false;
            emit_options();
        };
    };
    for (ColorButton* button : pen_colors)
        connect(button, &ColorButton::colorChanged, this, copy(button, [this](ColorButton* from) {
                    for (ColorButton* other : pen_colors)
                        if (other != from)
                            other->set_color(from->color());
                }));
    for (SizeControl* control : pen_widths)
        connect(control, &SizeControl::valueChanged, this, copy(control, [this](SizeControl* from) {
                    for (SizeControl* other : pen_widths)
                        if (other != from)
                            other->setValue(from->value());
                }));
}

// There is one fill checkbox per page that can fill, all started from the local "fill" value. A
// toggle mirrors to every box under the same syncing_ guard, then emits once.
void ToolPanel::add_fill(QWidget* page, QBoxLayout* row)
{
    auto* fill = new QCheckBox(QStringLiteral("Füllen"), page);
    fill->setToolTip(QStringLiteral("Fläche durchscheinend in der Farbe füllen"));
    fill->setChecked(local_.value(QStringLiteral("fill")).toBool());
    row->addWidget(fill);
    fills.push_back(fill);
    connect(fill, &QCheckBox::toggled, this, [this](bool checked) {
        if (syncing_)
            return;
        syncing_ = true;
        for (QCheckBox* other : fills)
            other->setChecked(checked);
        syncing_ = false;
        emit_options();
    });
}

// with_fill is true only for the rectangle and ellipse pages; the arrow and line pages get pen
// controls and the hint only.
QWidget* ToolPanel::build_shape_page(bool with_fill)
{
    auto* page = new QWidget(options);
    auto* row = page_row(page);
    add_pen_controls(page, row);
    if (with_fill)
        add_fill(page, row);
    row->addWidget(hint_label(QStringLiteral("Umschalt: gerade Winkel, Quadrat, Kreis"), page));
    row->addStretch();
    return page;
}

// The marker has a single colour and width pair, read from the local settings, so its controls
// emit directly without any copying.
QWidget* ToolPanel::build_marker_page()
{
    auto* page = new QWidget(options);
    auto* row = page_row(page);
    row->addWidget(hint_label(QStringLiteral("Farbe"), page));
    marker_color = new ColorButton(local_.value(QStringLiteral("marker_color")).toString(),
                                   QStringLiteral("Farbe des Markers"), page);
    row->addWidget(marker_color);
    row->addWidget(hint_label(QStringLiteral("Größe"), page));
    marker_width =
        new SizeControl(tool_options::MARKER_WIDTH.minimum, tool_options::MARKER_WIDTH.maximum,
                        local_.value(QStringLiteral("marker_width")).toInt(), QStringLiteral(" px"),
                        QStringLiteral("Breite des Markers (Mausrad auf dem Bild)"), page);
    row->addWidget(marker_width);
    row->addStretch();
    connect(marker_color, &ColorButton::colorChanged, this, &ToolPanel::emit_options);
    connect(marker_width, &SizeControl::valueChanged, this, &ToolPanel::emit_options);
    return page;
}

// The step-number page combines the shared pen controls with a spin box for the first number,
// started from the local value.
QWidget* ToolPanel::build_number_page()
{
    auto* page = new QWidget(options);
    auto* row = page_row(page);
    add_pen_controls(page, row);
    row->addWidget(hint_label(QStringLiteral("Start bei"), page));
    number_start = new QSpinBox(page);
    number_start->setRange(tool_options::NUMBER_START.minimum, tool_options::NUMBER_START.maximum);
    number_start->setValue(local_.value(QStringLiteral("number_start")).toInt());
    number_start->setFixedWidth(72);
    number_start->setToolTip(QStringLiteral("Nummer des nächsten Schritts, wenn noch keiner gesetzt ist"));
    row->addWidget(number_start);
    row->addStretch();
    // qOverload selects QSpinBox's int overload of valueChanged.
    connect(number_start, qOverload<int>(&QSpinBox::valueChanged), this, &ToolPanel::emit_options);
    return page;
}

// Undo and redo start disabled and stay so until set_history reports that something can be undone
// or redone.
void ToolPanel::build_history_buttons(QBoxLayout* row)
{
    // make captures row by reference, which holds only during this call.
    const auto make = [&](bool redo, const QString& text, const QString& action) {
        auto* button = new QPushButton(tools::history_icon(redo), QString(), this);
        button->setIconSize(QSize(18, 18));
        button->setFixedWidth(36);
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setFocusPolicy(Qt::NoFocus);
        const QString key = key_label(action);
        button->setToolTip(key.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, key));
        button->setEnabled(false);
        row->addWidget(button);
        return button;
    };
    undo_button = make(false, QStringLiteral("Rückgängig"), QStringLiteral("undo"));
    redo_button = make(true, QStringLiteral("Wiederholen"), QStringLiteral("redo"));
    connect(undo_button, &QPushButton::clicked, this, &ToolPanel::undoRequested);
    connect(redo_button, &QPushButton::clicked, this, &ToolPanel::redoRequested);
}

// Strength is hidden for blackout, which matches size_control returning none for that mode.
void ToolPanel::update_strength_visibility()
{
    const bool visible = redact_mode() != QLatin1String(marks::BLACKOUT);
    strength_label->setVisible(visible);
    redact_strength->setVisible(visible);
}

void ToolPanel::set_history(bool can_undo, bool can_redo)
{
    undo_button->setEnabled(can_undo);
    redo_button->setEnabled(can_redo);
}

// The table maps each action name to a handler: one per tool, then undo, redo, delete and the two
// size steps. Entries in extra replace any entry with the same action. Only actions whose key map
// sequence is not empty get a QShortcut, which fires while the window is active.
void ToolPanel::install_shortcuts(QWidget* window, const Handlers& extra)
{
    Handlers table;
    for (const auto& entry : tools::TOOLS) {
        const Tool id = entry.tool;
        table[QString::fromLatin1(entry.action)] = [this, id] { select_tool(id); };
    }
    table[QStringLiteral("undo")] = [this] { Q_EMIT undoRequested(); };
    table[QStringLiteral("redo")] = [this] { Q_EMIT redoRequested(); };
    table[QStringLiteral("delete")] = [this] { Q_EMIT deleteRequested(); };
    // The panel only emits the step direction; the receiver decides which control to step, for
    // example through size_control.
    table[QStringLiteral("size_up")] = [this] { Q_EMIT resizeRequested(1); };
    table[QStringLiteral("size_down")] = [this] { Q_EMIT resizeRequested(-1); };
    for (const auto& [action, handler] : extra)
        table[action] = handler;
    for (const auto& [action, handler] : table) {
        const QKeySequence sequence = keymap::sequence(keys, action);
        if (sequence.isEmpty())
            continue;
        auto* shortcut = new QShortcut(sequence, window);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, handler);
        shortcuts.push_back(shortcut);
    }
}

QString ToolPanel::key_label(const QString& action) const
{
    return keymap::label(keys, action);
}

// The hint is for for_tool, or for the current tool when none is given. The last branch covers
// Number and any tool not listed before it. The wheel and drag modifier names come from the key
// map, so the text follows rebinding.
QString ToolPanel::hint_text(std::optional<Tool> for_tool) const
{
    const Tool which = for_tool.value_or(tool);
    const QString wheel = keymap::modifier_label(keys, QString::fromLatin1(keymap::WHEEL_MODIFIER));
    const QString drag = keymap::modifier_label(keys, QString::fromLatin1(keymap::DRAG_MODIFIER));
    const QString size = QStringLiteral("%1+Mausrad ändert die Größe.").arg(wheel);
    QString text;
    if (which == Tool::Move) {
        const QString del = key_label(QStringLiteral("delete"));
        // The sentence about deleting is left out when no key is bound to delete.
        text =
            del.isEmpty()
                ? QStringLiteral("Zeichnung, Text oder Bereich anfassen und ziehen. Doppelklick ändert Text.")
                : QStringLiteral("Zeichnung, Text oder Bereich anfassen und ziehen. %1 löscht, Doppelklick "
                                 "ändert Text.")
                      .arg(del);
    } else if (which == Tool::Pen) {
        text = QStringLiteral("Klicken und ziehen zum Zeichnen. ") + size;
    } else if (which == Tool::Text) {
        text = QStringLiteral(
                   "Ins Bild klicken und tippen, Umschalt+Enter für eine neue Zeile. Vorhandenen Text "
                   "anklicken oder ziehen. ") +
               size;
    } else if (which == Tool::Redact) {
        text = QStringLiteral("Bereich aufziehen, vorhandenen Bereich ziehen zum Verschieben. ") + size;
    } else if (which == Tool::Arrow) {
        text = QStringLiteral("Vom Anfang zur Spitze ziehen, Umschalt rastet in 15°-Schritten ein. ") + size;
    } else if (which == Tool::Line) {
        text = QStringLiteral("Linie ziehen, Umschalt rastet in 15°-Schritten ein. ") + size;
    } else if (which == Tool::Rectangle) {
        text = QStringLiteral("Rechteck aufziehen, Umschalt macht ein Quadrat. ") + size;
    } else if (which == Tool::Ellipse) {
        text = QStringLiteral("Ellipse aufziehen, Umschalt macht einen Kreis. ") + size;
    } else if (which == Tool::Marker) {
        text = QStringLiteral("Über Text ziehen zum Hervorheben. ") + size;
    } else {
        text = QStringLiteral("Klicken setzt die nächste Nummer, vor dem Loslassen ziehen verschiebt sie. ") +
               size;
    }
    // Every hint ends with the drag sentence.
    return text + QStringLiteral(" %1+Ziehen verschiebt die Ansicht.").arg(drag);
}

void ToolPanel::selection_changed(bool selected)
{
    delete_button->setEnabled(selected);
}

// All values are gathered first and handed to the store in one call.
void ToolPanel::save_settings()
{
    if (!config)
        return;
    // Written on the settings' own thread: the editor closes without waiting for the disk.
    std::vector<std::pair<QString, QVariant>> values;
    const auto put = [&values](const char* key, const QVariant& value) {
        values.emplace_back(QStringLiteral("editor/") + QLatin1String(key), value);
    };
    // The synced tool changes only to one of the synced four; a newer tool is remembered on this device.
    if (tools::synced(tool))
        put("tool", tools::id(tool));
    const auto put_local = [&values](const char* key, const QVariant& value) {
        values.emplace_back(QLatin1String(settings_schema::EDITOR_LOCAL_PREFIX) + QLatin1String(key), value);
    };
    // When a synced tool is chosen the local tool is written empty, so it no longer names a newer
    // tool that would override the synced one at the next start.
    put_local("tool", tools::synced(tool) ? QString() : tools::id(tool));
    // The fill boxes are kept equal, so the first one stands for all of them.
    put_local("fill", fills.front()->isChecked());
    put_local("marker_color", marker_color->color().name());
    put_local("marker_width", marker_width->value());
    put_local("number_start", number_start->value());
    put("pen_color", pen_color->color().name());
    put("pen_width", pen_width->value());
    put("font_family", font_combo->currentFont().family());
    put("font_size", font_size->value());
    put("bold", bold->isChecked());
    put("italic", italic->isChecked());
    put("text_color", text_color->color().name());
    put("text_box", text_box->isChecked());
    put("redact_mode", redact_mode());
    put("redact_strength", redact_strength->value());
    config->set_in_background(values);
}

// The tools for which tools::draws_shape is true share the pen width with the pen and step
// numbers. Example: Redact with blackout returns nullptr, so the wheel and the size shortcuts
// change nothing.
SizeControl* ToolPanel::size_control() const
{
    if (tool == Tool::Pen || tools::draws_shape(tool) || tool == Tool::Number)
        return pen_width;
    if (tool == Tool::Marker)
        return marker_width;
    if (tool == Tool::Text)
        return font_size;
    if (tool == Tool::Redact && redact_mode() != QLatin1String(marks::BLACKOUT))
        return redact_strength;
    return nullptr;
}

// A null combo yields an empty mode, and an empty mode, like an item without data, falls back to
// pixelate.
QString ToolPanel::redact_mode() const
{
    const QString mode = redact_combo ? redact_combo->currentData().toString() : QString();
    return mode.isEmpty() ? QString::fromLatin1(marks::PIXELATE) : mode;
}

// The pen colour and width come from the pen page's copy, which equals every other copy. The font
// starts from the combo's family, and the separate size, bold and italic controls then override
// those parts.
ToolOptions ToolPanel::current_options() const
{
    ToolOptions options;
    options.tool = tool;
    options.pen_color = pen_color->color();
    options.pen_width = pen_width->value();
    options.text.font = font_combo->currentFont();
    options.text.font.setPixelSize(font_size->value());
    options.text.font.setBold(bold->isChecked());
    options.text.font.setItalic(italic->isChecked());
    options.text.color = text_color->color();
    options.text.box = text_box->isChecked();
    options.redact_mode = redact_mode();
    options.redact_strength = redact_strength->value();
    options.fill = fills.front()->isChecked();
    options.marker_color = marker_color->color();
    options.marker_width = marker_width->value();
    options.number_start = number_start->value();
    return options;
}

// optionsChanged is sent only when neither show_options nor a pen copy is setting controls.
void ToolPanel::emit_options()
{
    if (!showing_ && !syncing_)
        Q_EMIT optionsChanged(current_options());
}

// Both flags stay set while the controls are filled, so every change signal stops at emit_options
// or at the copy guards. The redact combo's visibility slot is not guarded and still follows the
// shown mode. An unknown redact mode leaves the combo unchanged.
void ToolPanel::show_options(const ToolOptions& shown)
{
    showing_ = true;
    syncing_ = true;
    for (ColorButton* button : pen_colors)
        button->set_color(shown.pen_color);
    for (SizeControl* control : pen_widths)
        control->setValue(shown.pen_width);
    for (QCheckBox* fill : fills)
        fill->setChecked(shown.fill);
    marker_color->set_color(shown.marker_color);
    marker_width->setValue(shown.marker_width);
    number_start->setValue(shown.number_start);
    font_combo->setCurrentFont(shown.text.font);
    font_size->setValue(shown.text.font.pixelSize());
    bold->setChecked(shown.text.font.bold());
    italic->setChecked(shown.text.font.italic());
    text_color->set_color(shown.text.color);
    text_box->setChecked(shown.text.box);
    const int mode = redact_combo->findData(shown.redact_mode);
    if (mode >= 0)
        redact_combo->setCurrentIndex(mode);
    redact_strength->setValue(shown.redact_strength);
    showing_ = false;
    syncing_ = false;
    // A different tool goes through show_tool, not select_tool, so no optionsChanged is sent, but
    // toolSelected and hintChanged still are.
    if (shown.tool != tool)
        show_tool(shown.tool);
}

// tool is set before emit_options so that the emitted options already carry the new tool.
void ToolPanel::select_tool(Tool id)
{
    tool = id;
    emit_options();
    show_tool(id);
}

// This checks only the chosen tool's button and shows its page by tools::index. The delete button
// is disabled for any tool but Move, and only selection_changed enables it again.
void ToolPanel::show_tool(Tool id)
{
    tool = id;
    for (const auto& [name, button] : tool_buttons)
        button->setChecked(name == id);
    options->setCurrentIndex(tools::index(id));
    if (id != Tool::Move)
        delete_button->setEnabled(false);
    Q_EMIT toolSelected(id);
    Q_EMIT hintChanged(hint_text(id));
}

} // namespace lumora
