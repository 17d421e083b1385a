/*
 * Dialog that records one hotkey, either as a single key name or, in combination mode, as a Qt key
 * sequence. In single-key mode a KeyRecorderThread delivers key names through a queued connection
 * to on_key_recorded. keyPressEvent also names keys while the dialog has focus, and it refuses
 * combinations. In combination mode only keyPressEvent records, producing portable sequence text.
 * The recorder thread is stopped from done and from the destructor, and stop_recorder returns
 * early once the thread is gone.
 */
#include "hotkeys/recorder_dialog.h"

#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "hotkeys/hotkey_worker.h"
#include "hotkeys/keynames.h"

namespace lumora {
namespace {

// Keys whose names do not come from their typed text; both Return and keypad Enter map to "enter".
const QHash<int, QString>& qt_keys()
{
    static const QHash<int, QString> table{
        {Qt::Key_Print, QStringLiteral("print_screen")},
        {Qt::Key_Pause, QStringLiteral("pause")},
        {Qt::Key_ScrollLock, QStringLiteral("scroll_lock")},
        {Qt::Key_Insert, QStringLiteral("insert")},
        {Qt::Key_Delete, QStringLiteral("delete")},
        {Qt::Key_Home, QStringLiteral("home")},
        {Qt::Key_End, QStringLiteral("end")},
        {Qt::Key_PageUp, QStringLiteral("page_up")},
        {Qt::Key_PageDown, QStringLiteral("page_down")},
        {Qt::Key_Backspace, QStringLiteral("backspace")},
        {Qt::Key_Return, QStringLiteral("enter")},
        {Qt::Key_Enter, QStringLiteral("enter")},
        {Qt::Key_Tab, QStringLiteral("tab")},
        {Qt::Key_Space, QStringLiteral("space")},
        {Qt::Key_CapsLock, QStringLiteral("caps_lock")},
        {Qt::Key_NumLock, QStringLiteral("num_lock")},
    };
    return table;
}

// A press of one of these alone is never a recorded key or a combination.
bool is_modifier_key(int key)
{
    switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R: return true;
    default: return false;
    }
}

// Names that on_key_recorded treats as the start of a combination while the dialog is active.
bool is_modifier_name(const QString& name)
{
    static const QStringList names{QStringLiteral("ctrl"), QStringLiteral("shift"), QStringLiteral("alt"),
                                   QStringLiteral("cmd")};
    return names.contains(name);
}

// A key held with Ctrl, Alt or Meta, or Shift with a key that gives no character (Shift+F9); Shift+A is
// the character "A".
bool is_combination(const QKeyEvent* event)
{
    if (is_modifier_key(event->key()))
        return false;
    const Qt::KeyboardModifiers held = event->modifiers();
    if (held & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return true;
    if (!(held & Qt::ShiftModifier))
        return false;
    // Example: Shift+F9 has empty text, so it is a combination. Shift+A gives "A", one printable
    // non-space code, so it is not. Shift+Space gives a space, so it is.
    const QVector<uint> code_points = event->text().toUcs4();
    return code_points.size() != 1 || !QChar::isPrint(code_points.front()) ||
           QChar::isSpace(code_points.front());
}

} // namespace

HotkeyRecorderDialog::HotkeyRecorderDialog(QWidget* parent, bool combination)
    : QDialog(parent), combination_(combination)
{
    setWindowTitle(QStringLiteral("Hotkey"));
    setFixedSize(300, 150);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    instruction_ = new QLabel(combination ? QStringLiteral("Tastenkombination drücken …")
                                          : QStringLiteral("Taste drücken …"),
                              this);
    instruction_->setAlignment(Qt::AlignCenter);
    layout->addWidget(instruction_);
    display_ = new QLabel(this);
    display_->setObjectName(QStringLiteral("keyDisplay"));
    display_->setAlignment(Qt::AlignCenter);
    display_->setTextFormat(Qt::PlainText);
    display_->setMinimumHeight(50);
    layout->addWidget(display_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    accept_button_ = new QPushButton(QStringLiteral("Übernehmen"), this);
    accept_button_->setObjectName(QStringLiteral("primaryButton"));
    accept_button_->setEnabled(false);
    // Keys go to the recording, never to a button that has the focus.
    cancel->setFocusPolicy(Qt::NoFocus);
    accept_button_->setFocusPolicy(Qt::NoFocus);
    accept_button_->setAutoDefault(false);
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    buttons->addWidget(accept_button_);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(accept_button_, &QPushButton::clicked, this, &QDialog::accept);

    if (!combination_) {
        recorder_thread_ = std::make_unique<KeyRecorderThread>();
        connect(recorder_thread_.get(), &KeyRecorderThread::key_recorded, this,
                &HotkeyRecorderDialog::on_key_recorded, Qt::QueuedConnection);
        recorder_thread_->start();
    }
}

HotkeyRecorderDialog::~HotkeyRecorderDialog()
{
    stop_recorder();
}

// Lookup order is the fixed table first, then F1 to F24 by offset (Key_F5 gives "f5"), then the
// single typed character in lower case ("A" gives "a"). Anything else, such as an arrow key with
// no text, gives an empty name.
QString HotkeyRecorderDialog::key_name(int key, const QString& text)
{
    const auto found = qt_keys().constFind(key);
    if (found != qt_keys().constEnd())
        return *found;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return QStringLiteral("f%1").arg(key - Qt::Key_F1 + 1);
    const QVector<uint> code_points = text.toUcs4();
    if (code_points.size() == 1 && QChar::isPrint(code_points.front()) &&
        !QChar::isSpace(code_points.front()))
        return text.toLower();
    return {};
}

void HotkeyRecorderDialog::on_key_recorded(const QString& text)
{
    // Empty text is how a failed recording arrives. While the warning box is still visible,
    // repeated reports only update the instruction.
    if (text.isEmpty()) {
        instruction_->setText(QStringLiteral("Keine Taste erkannt"));
        if (failure_box_ && failure_box_->isVisible()) // a further report of the same failure
            return;
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Hotkey"),
                                    QStringLiteral("Die Taste konnte nicht aufgenommen werden."),
                                    QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        failure_box_ = box;
        box->open();
        return;
    }
    // When another window is active, the dialog gets no key events of its own, so a modifier name
    // is then recorded as it is.
    if (!combination_ && isActiveWindow() && is_modifier_name(text))
        return; // the start of a combination: the dialog's own key events see how it goes on
    recorded_key_ = text;
    // Combination text is shown as given, and keyPressEvent then replaces it with the native form.
    // Single names go through keynames::display.
    display_->setText(combination_ ? text : keynames::display(text));
    // Changing the property and re-polishing makes style sheet rules that select on "recorded"
    // apply at once.
    display_->setProperty("recorded", true);
    display_->style()->unpolish(display_);
    display_->style()->polish(display_);
    instruction_->setText(QStringLiteral("Erkannt"));
    accept_button_->setEnabled(true);
}

void HotkeyRecorderDialog::keyPressEvent(QKeyEvent* event)
{
    if (combination_) {
        const int key = event->key();
        // A modifier pressed alone is ignored, so the sequence waits for the real key. Example:
        // Ctrl+Shift+K gives the portable text "Ctrl+Shift+K".
        if (key != 0 && key != Qt::Key_unknown && !is_modifier_key(key)) {
            // The mask keeps only Ctrl, Shift, Alt and Meta, so flags such as the keypad modifier
            // do not enter the sequence.
            const int modifiers =
                static_cast<int>(event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier |
                                                       Qt::AltModifier | Qt::MetaModifier));
            const QKeySequence sequence(modifiers | key);
            on_key_recorded(sequence.toString(QKeySequence::PortableText));
            display_->setText(sequence.toString(QKeySequence::NativeText));
        }
        // Every key is consumed in combination mode, so Escape is recorded instead of closing the
        // dialog.
        event->accept();
        return;
    }
    if (is_combination(event)) {
        // The global listeners hear single keys only; a combination would lose its modifiers.
        recorded_key_.clear();
        display_->clear();
        display_->setProperty("recorded", false);
        display_->style()->unpolish(display_);
        display_->style()->polish(display_);
        instruction_->setText(QStringLiteral("Nur einzelne Tasten"));
        accept_button_->setEnabled(false);
        event->accept();
        return;
    }
    // Escape, and any key without a name, goes to QDialog, where Escape rejects the dialog.
    if (event->key() != Qt::Key_Escape) {
        const QString name = key_name(event->key(), event->text());
        if (!name.isEmpty()) {
            on_key_recorded(name);
            event->accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void HotkeyRecorderDialog::done(int result)
{
    // Stops the hook before the result is set, so no key is recorded after the dialog has
    // finished.
    stop_recorder();
    QDialog::done(result);
}

void HotkeyRecorderDialog::stop_recorder()
{
    if (!recorder_thread_)
        return;
    // Disconnecting first means nothing the thread emits from now on reaches this dialog.
    recorder_thread_->disconnect(this);
    recorder_thread_->stop();
    // After 1000 ms the unique_ptr gives up ownership. The isFinished check covers a thread that
    // ended between wait and connect, whose finished signal would otherwise be missed.
    if (!recorder_thread_->wait(1000)) {
        // Still inside the hook: let the thread delete itself when it ends rather than block the close.
        KeyRecorderThread* thread = recorder_thread_.release();
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        if (thread->isFinished())
            thread->deleteLater();
    }
    // Deletes a thread that ended in time; after release it does nothing.
    recorder_thread_.reset();
}

} // namespace lumora
