#include "editor/tool_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include "core/config.h"
#include "core/settings_schema.h"
#include "core/theme.h"
#include "editor/canvas.h"

namespace lumora {

namespace {

int tool_index(const QString& tool)
{
    for (int i = 0; i < int(marks::TOOLS.size()); ++i)
        if (tool == QLatin1String(marks::TOOLS[i].id))
            return i;
    return -1;
}

QString tool_action(const QString& tool)
{
    for (const auto& entry : marks::TOOL_ACTIONS)
        if (tool == QLatin1String(entry.tool))
            return QString::fromLatin1(entry.action);
    return {};
}

QHBoxLayout* page_row(QWidget* page)
{
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    return row;
}

QLabel* hint_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("hint"));
    return label;
}

} // namespace

ToolPanel::ToolPanel(Config* config_store, QWidget* parent, bool compact_layout)
    : QWidget(parent), config(config_store), compact(compact_layout)
{
    keys = keymap::load(config);
    read_settings();
    const QString stored = settings.value(QStringLiteral("tool")).toString();
    tool = tool_index(stored) >= 0 ? stored : QString::fromLatin1(marks::PEN);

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
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        top_row = row;
        options_row = row;
        build_tool_buttons(row);
    }
    options = new OptionPages(this);
    options->addWidget(build_move_page());
    options->addWidget(build_pen_page());
    options->addWidget(build_text_page());
    options->addWidget(build_redact_page());
    options_row->addWidget(options, 1);
    build_history_buttons(options_row);
    select_tool(tool);
}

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
            settings.insert(key, stored.toString().toLower() == QLatin1String("true"));
            break;
        case settings_schema::Type::Integer: {
            bool ok = false;
            const int value = stored.toString().trimmed().toInt(&ok);
            settings.insert(key, ok ? entry.clamp(value) : fallback.toInt());
            break;
        }
        case settings_schema::Type::Text: settings.insert(key, stored.toString()); break;
        }
    }
}

void ToolPanel::build_tool_buttons(QBoxLayout* row)
{
    auto* group = new QHBoxLayout();
    group->setSpacing(0);
    for (int i = 0; i < int(marks::TOOLS.size()); ++i) {
        const QString id = QString::fromLatin1(marks::TOOLS[i].id);
        const QString label = QString::fromUtf8(marks::TOOLS[i].label);
        auto* button = new QPushButton(marks::tool_icon(id), label, this);
        button->setObjectName(QStringLiteral("segment"));
        const char* position = i == 0 ? "first" : i + 1 == int(marks::TOOLS.size()) ? "last" : "middle";
        button->setProperty("position", QString::fromLatin1(position));
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setFocusPolicy(Qt::NoFocus);
        button->setIconSize(QSize(18, 18));
        if (compact) {
            button->setMinimumWidth(0);
            button->setStyleSheet(QStringLiteral("padding: 7px 10px;"));
        } else {
            button->setMinimumWidth(116);
        }
        const QString key = key_label(tool_action(id));
        button->setToolTip(key.isEmpty() ? label : QStringLiteral("%1 (%2)").arg(label, key));
        connect(button, &QPushButton::clicked, this, [this, id] { select_tool(id); });
        tool_buttons[id] = button;
        group->addWidget(button);
    }
    row->addLayout(group);
}

QWidget* ToolPanel::build_move_page()
{
    auto* page = new QWidget(options);
    auto* row = page_row(page);
    row->addWidget(hint_label(QStringLiteral("Anklicken zum Auswählen, ziehen zum Verschieben"), page));
    delete_button = new QPushButton(QStringLiteral("Löschen"), page);
    delete_button->setToolTip(key_label(QStringLiteral("delete")));
    delete_button->setEnabled(false);
    delete_button->setAutoDefault(false);
    connect(delete_button, &QPushButton::clicked, this, [this] {
        if (canvas)
            canvas->delete_selected();
    });
    row->addWidget(delete_button);
    row->addStretch();
    return page;
}

QWidget* ToolPanel::build_pen_page()
{
    auto* page = new QWidget(options);
    auto* row = page_row(page);
    row->addWidget(hint_label(QStringLiteral("Farbe"), page));
    pen_color = new ColorButton(settings.value(QStringLiteral("pen_color")).toString(),
                                QStringLiteral("Farbe des Stifts"), page);
    row->addWidget(pen_color);
    row->addWidget(hint_label(QStringLiteral("Größe"), page));
    pen_width =
        new SizeControl(1, 120, settings.value(QStringLiteral("pen_width")).toInt(), QStringLiteral(" px"),
                        QStringLiteral("Strichstärke (Mausrad auf dem Bild)"), page);
    row->addWidget(pen_width);
    row->addStretch();
    return page;
}

QWidget* ToolPanel::build_text_page()
{
    auto* page = new QWidget(options);
    auto* row = page_row(page);
    font_combo = new QFontComboBox(page);
    font_combo->setToolTip(QStringLiteral("Schriftart"));
    font_combo->setMinimumWidth(170);
    QString family = settings.value(QStringLiteral("font_family")).toString();
    if (family.isEmpty())
        family = QString::fromLatin1(theme::FONT_FAMILY);
    font_combo->setCurrentFont(QFont(family));
    row->addWidget(font_combo);
    font_size =
        new SizeControl(8, 300, settings.value(QStringLiteral("font_size")).toInt(), QStringLiteral(" px"),
                        QStringLiteral("Schriftgröße (Mausrad auf dem Bild)"), page);
    row->addWidget(font_size);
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

    const auto emit_style = [this] { Q_EMIT textStyleChanged(); };
    connect(font_combo, &QFontComboBox::currentFontChanged, this, emit_style);
    connect(font_size, &SizeControl::valueChanged, this, emit_style);
    connect(bold, &QToolButton::toggled, this, emit_style);
    connect(italic, &QToolButton::toggled, this, emit_style);
    connect(text_color, &ColorButton::colorChanged, this, emit_style);
    connect(text_box, &QCheckBox::toggled, this, emit_style);
    return page;
}

QWidget* ToolPanel::build_redact_page()
{
    auto* page = new QWidget(options);
    auto* row = page_row(page);
    row->addWidget(hint_label(QStringLiteral("Art"), page));
    redact_combo = new QComboBox(page);
    for (const auto& mode : marks::REDACT_MODES)
        redact_combo->addItem(QString::fromUtf8(mode.label), QString::fromLatin1(mode.id));
    const int stored = redact_combo->findData(settings.value(QStringLiteral("redact_mode")).toString());
    redact_combo->setCurrentIndex(std::max(0, stored));
    row->addWidget(redact_combo);
    strength_label = hint_label(QStringLiteral("Stärke"), page);
    row->addWidget(strength_label);
    redact_strength = new SizeControl(4, 64, settings.value(QStringLiteral("redact_strength")).toInt(),
                                      QString(), QStringLiteral("Stärke (Mausrad auf dem Bild)"), page);
    row->addWidget(redact_strength);
    row->addWidget(hint_label(QStringLiteral("Bereich aufziehen"), page));
    row->addStretch();
    connect(redact_combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ToolPanel::update_strength_visibility);
    update_strength_visibility();
    return page;
}

void ToolPanel::build_history_buttons(QBoxLayout* row)
{
    const auto make = [&](bool redo, const QString& text, const QString& action) {
        auto* button = new QPushButton(marks::history_icon(redo), QString(), this);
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
}

void ToolPanel::update_strength_visibility()
{
    const bool visible = redact_mode() != QLatin1String(marks::BLACKOUT);
    strength_label->setVisible(visible);
    redact_strength->setVisible(visible);
}

void ToolPanel::update_history_buttons()
{
    undo_button->setEnabled(canvas && !canvas->history().empty());
    redo_button->setEnabled(canvas && !canvas->undone().empty());
}

void ToolPanel::attach(Canvas* attached)
{
    canvas = attached;
    connect(this, &ToolPanel::toolSelected, canvas, &Canvas::tool_changed);
    connect(this, &ToolPanel::textStyleChanged, canvas, &Canvas::options_changed);
    connect(pen_width, &SizeControl::valueChanged, canvas, &Canvas::options_changed);
    connect(redact_strength, &SizeControl::valueChanged, canvas, &Canvas::options_changed);
    connect(redact_combo, qOverload<int>(&QComboBox::currentIndexChanged), canvas, &Canvas::options_changed);
    connect(undo_button, &QPushButton::clicked, canvas, &Canvas::undo);
    connect(redo_button, &QPushButton::clicked, canvas, &Canvas::redo);
    connect(canvas, &Canvas::changed, this, &ToolPanel::update_history_buttons);
    connect(canvas, &QObject::destroyed, this, [this, attached] {
        if (canvas == attached)
            canvas = nullptr;
    });
    update_history_buttons();
    canvas->tool_changed(tool);
}

void ToolPanel::install_shortcuts(QWidget* window, const Handlers& extra)
{
    Handlers table;
    for (const auto& entry : marks::TOOL_ACTIONS) {
        const QString id = QString::fromLatin1(entry.tool);
        table[QString::fromLatin1(entry.action)] = [this, id] {
            if (canvas)
                select_tool(id);
        };
    }
    const auto on_canvas = [this](void (Canvas::*method)()) {
        return [this, method] {
            if (canvas)
                (canvas->*method)();
        };
    };
    table[QStringLiteral("undo")] = on_canvas(&Canvas::undo);
    table[QStringLiteral("redo")] = on_canvas(&Canvas::redo);
    table[QStringLiteral("delete")] = on_canvas(&Canvas::delete_selected);
    table[QStringLiteral("size_up")] = [this] {
        if (canvas)
            canvas->resize_tool(1);
    };
    table[QStringLiteral("size_down")] = [this] {
        if (canvas)
            canvas->resize_tool(-1);
    };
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

QString ToolPanel::hint_text(const QString& for_tool) const
{
    const QString which = for_tool.isEmpty() ? tool : for_tool;
    const QString wheel = keymap::modifier_label(keys, QString::fromLatin1(keymap::WHEEL_MODIFIER));
    const QString drag = keymap::modifier_label(keys, QString::fromLatin1(keymap::DRAG_MODIFIER));
    const QString size = QStringLiteral("%1+Mausrad ändert die Größe.").arg(wheel);
    QString text;
    if (which == QLatin1String(marks::MOVE)) {
        const QString del = key_label(QStringLiteral("delete"));
        text =
            del.isEmpty()
                ? QStringLiteral("Zeichnung, Text oder Bereich anfassen und ziehen. Doppelklick ändert Text.")
                : QStringLiteral("Zeichnung, Text oder Bereich anfassen und ziehen. %1 löscht, Doppelklick "
                                 "ändert Text.")
                      .arg(del);
    } else if (which == QLatin1String(marks::PEN)) {
        text = QStringLiteral("Klicken und ziehen zum Zeichnen. ") + size;
    } else if (which == QLatin1String(marks::TEXT)) {
        text = QStringLiteral(
                   "Ins Bild klicken und tippen, Umschalt+Enter für eine neue Zeile. Vorhandenen Text "
                   "anklicken oder ziehen. ") +
               size;
    } else {
        text = QStringLiteral("Bereich aufziehen, vorhandenen Bereich ziehen zum Verschieben. ") + size;
    }
    return text + QStringLiteral(" %1+Ziehen verschiebt die Ansicht.").arg(drag);
}

void ToolPanel::selection_changed(bool selected)
{
    delete_button->setEnabled(selected);
}

void ToolPanel::save_settings()
{
    if (!config)
        return;
    const auto put = [this](const char* key, const QVariant& value) {
        config->set(QStringLiteral("editor/") + QLatin1String(key), value);
    };
    put("tool", tool);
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
}

SizeControl* ToolPanel::size_control() const
{
    if (tool == QLatin1String(marks::PEN))
        return pen_width;
    if (tool == QLatin1String(marks::TEXT))
        return font_size;
    if (tool == QLatin1String(marks::REDACT) && redact_mode() != QLatin1String(marks::BLACKOUT))
        return redact_strength;
    return nullptr;
}

void ToolPanel::load_text_style(const TextMark& mark)
{
    const std::vector<QObject*> controls{font_combo, font_size->spin, font_size->slider, bold,
                                         italic,     text_color,      text_box};
    for (QObject* control : controls)
        control->blockSignals(true);
    font_combo->setCurrentFont(mark.font);
    font_size->spin->setValue(mark.font.pixelSize());
    font_size->slider->setValue(mark.font.pixelSize());
    bold->setChecked(mark.font.bold());
    italic->setChecked(mark.font.italic());
    text_color->set_color(mark.color);
    text_box->setChecked(mark.box);
    for (QObject* control : controls)
        control->blockSignals(false);
    Q_EMIT textStyleChanged();
}

QString ToolPanel::redact_mode() const
{
    const QString mode = redact_combo ? redact_combo->currentData().toString() : QString();
    return mode.isEmpty() ? QString::fromLatin1(marks::PIXELATE) : mode;
}

TextMark ToolPanel::text_mark(const QPointF& pos, const QString& text) const
{
    TextMark mark;
    mark.pos = pos;
    mark.text = text;
    mark.font = font_combo->currentFont();
    mark.font.setPixelSize(font_size->value());
    mark.font.setBold(bold->isChecked());
    mark.font.setItalic(italic->isChecked());
    mark.color = text_color->color();
    mark.box = text_box->isChecked();
    return mark;
}

void ToolPanel::select_tool(const QString& id)
{
    tool = id;
    for (const auto& [name, button] : tool_buttons)
        button->setChecked(name == id);
    options->setCurrentIndex(std::max(0, tool_index(id)));
    if (id != QLatin1String(marks::MOVE))
        delete_button->setEnabled(false);
    Q_EMIT toolSelected(id);
    Q_EMIT hintChanged(hint_text(id));
}

} // namespace lumora
