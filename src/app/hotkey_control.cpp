/*
 * Keeps the window's capture hotkey slots in step with the listeners that watch them, the hotkey
 * row's widgets and the tray tool tip. Where the desktop owns the keys and the shortcuts portal is
 * available, a single PortalShortcuts object registers every set slot; otherwise one HotkeyWorker
 * thread is started per set slot. Either way, a press arrives at on_pressed, which emits
 * capture_requested. Local edits go through record_hotkey and clear_hotkey, which save, push the
 * change to the system and restart listening. Keys changed in the system come back through
 * take_over_keys. Starting and stopping from the UI goes through the checkable switch, whose
 * toggled signal drives on_switch.
 */
#include "app/hotkey_control.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/constants.h"
#include "core/logger.h"
#include "core/os.h"
#include "hotkeys/hotkey_worker.h"
#include "hotkeys/kglobalaccel.h"
#include "hotkeys/recorder_dialog.h"
#include "platform/platform.h"

namespace lumora {
namespace {

Logger log()
{
    return get_logger("hotkeys");
}

const QString TITLE = QStringLiteral("Tastenkürzel");

QString shown(const QString& key)
{
    return key.isEmpty() ? QStringLiteral("-") : key;
}

// With LUMORA_HOTKEY_TRACE set, one line on standard error when a listener is in place and when a hotkey asks
// for a capture, stamped with the monotonic clock in nanoseconds, so the hotkey's latency can be measured
// from outside the running program.
void trace(const QString& event)
{
    // Static, so the environment is read only on the first call; setting the variable later in the
    // run has no effect.
    static const bool on = qEnvironmentVariableIsSet("LUMORA_HOTKEY_TRACE");
    if (!on)
        return;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::fprintf(stderr, "hotkey-trace %s %lld\n", event.toUtf8().constData(),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    std::fflush(stderr);
}

} // namespace

QString HotkeyControl::shortcut_id(int slot)
{
    // Slot 2 gives "capture-2". take_over_keys reads the number after the last dash back out, so
    // these ids and that parsing must agree.
    return QStringLiteral("capture-%1").arg(slot);
}

QString HotkeyControl::description(int slot)
{
    const QString base = QStringLiteral("Bildschirmfoto aufnehmen");
    // Slot 0 gets the bare text and slot 1 gets " (2)", so the number the user sees starts at 1.
    return slot == 0 ? base : base + QStringLiteral(" (%1)").arg(slot + 1);
}

bool HotkeyControl::system_owns_hotkeys()
{
    return platform::is_wayland() || os::in_flatpak();
}

HotkeyControl::HotkeyControl(QStringList& hotkeys, HotkeyWidgets widgets, QWidget* dialog_parent,
                             QObject* parent)
    : QObject(parent), hotkeys_(hotkeys), widgets_(widgets), dialog_parent_(dialog_parent)
{
    // Pads the caller's list to SLOTS so that hotkeys_[i] with i < SLOTS is in range everywhere
    // below. A longer list is left as it is.
    while (hotkeys_.size() < SLOTS)
        hotkeys_ << QString();
    connect(widgets_.change, &QAbstractButton::clicked, this, &HotkeyControl::record_hotkey);
    connect(widgets_.clear, &QAbstractButton::clicked, this, &HotkeyControl::clear_hotkey);
    // toggled also fires on setChecked from code, so checking or unchecking the switch
    // programmatically starts or stops the listeners too.
    connect(widgets_.toggle, &QAbstractButton::toggled, this, &HotkeyControl::on_switch);
}

void HotkeyControl::set_tray_icon(QSystemTrayIcon* tray)
{
    tray_ = tray;
    update_tool_tip();
}

HotkeyControl::~HotkeyControl()
{
    stop_listener();
}

bool HotkeyControl::any_set() const
{
    // Looks at every slot, not only slot 0, which is the one the field shows.
    return std::any_of(hotkeys_.begin(), hotkeys_.end(), [](const QString& key) { return !key.isEmpty(); });
}

void HotkeyControl::update_hotkey_ui()
{
    widgets_.field->setPlaceholderText(QStringLiteral("Keins festgelegt"));
    widgets_.field->setText(hotkeys_.value(0));
    // Only slot 0 can be cleared here. The switch, by contrast, stays usable while any slot holds
    // a key.
    widgets_.clear->setEnabled(!hotkeys_.value(0).isEmpty());
    const bool set = any_set();
    widgets_.toggle->setEnabled(set);
    if (!set)
        widgets_.toggle->setChecked(false); // stops the listeners through the switch
}

void HotkeyControl::on_switch(bool on)
{
    if (on)
        start_listener();
    else
        stop_listener();
}

void HotkeyControl::record_hotkey()
{
    bool wanted = listening();
    // The listeners are stopped while the modal recorder runs. They start again afterwards only if
    // they were running before or a key was recorded.
    stop_listener();
    HotkeyRecorderDialog dialog(dialog_parent_);
    // A dialog accepted with an empty key is treated like a cancel.
    if (dialog.exec() == QDialog::Accepted && !dialog.get_recorded_key().isEmpty()) {
        // This snapshot lets push_hotkeys_to_system hand on only the slots that differ.
        const QStringList before = hotkeys_;
        const QString key = dialog.get_recorded_key();
        hotkeys_[0] = key;
        log().info(QStringLiteral("Hotkey gesetzt auf: ") + key);
        // The save is requested before the push, so the new key is stored even when the system
        // refuses it.
        Q_EMIT save_requested();
        push_hotkeys_to_system(before);
        wanted = true;
    }
    update_hotkey_ui();
    if (wanted && any_set()) {
        // If the switch is already checked, setChecked(true) would emit no toggled, so the
        // listeners are started directly. Otherwise checking the switch starts them through
        // on_switch.
        if (widgets_.toggle->isChecked())
            start_listener();
        else
            widgets_.toggle->setChecked(true);
    }
}

void HotkeyControl::clear_hotkey()
{
    const QStringList before = hotkeys_;
    // Only slot 0 is cleared; keys in the other slots stay.
    hotkeys_[0].clear();
    Q_EMIT save_requested();
    push_hotkeys_to_system(before);
    // Restarting drops the cleared key. If no slot is set any more, start_listener does nothing
    // and update_hotkey_ui then unchecks the switch.
    if (listening())
        restart_listener();
    update_hotkey_ui();
}

void HotkeyControl::schedule_auto_start()
{
    // With this as context, the timer is dropped if the control is destroyed first.
    QTimer::singleShot(AUTO_START_DELAY_MS, this, &HotkeyControl::auto_start_listener);
}

void HotkeyControl::auto_start_listener()
{
    if (!any_set())
        return;
    if (widgets_.toggle->isChecked())
        start_listener();
    else
        widgets_.toggle->setChecked(true);
}

void HotkeyControl::start_listener()
{
    // Guards against a second set of listeners and against starting with no keys at all.
    if (listening() || !any_set())
        return;
    if (system_owns_hotkeys()) {
        if (shortcuts_portal::available()) {
            // The table holds only set slots, keyed by shortcut_id. For example, with slots 0 and
            // 3 set it holds "capture-0" and "capture-3".
            PortalShortcuts::Table table;
            for (int i = 0; i < SLOTS; ++i)
                if (!hotkeys_[i].isEmpty())
                    table.insert(shortcut_id(i), {description(i), hotkeys_[i]});
            auto portal = std::make_unique<PortalShortcuts>(table);
            // Which shortcut fired does not matter: each takes a screenshot in the current mode.
            connect(portal.get(), &PortalShortcuts::activated, this, &HotkeyControl::on_pressed);
            // The system reports edited keys through this signal, and take_over_keys copies them
            // into the slots.
            connect(portal.get(), &PortalShortcuts::changed, this, &HotkeyControl::take_over_keys);
            connect(portal.get(), &PortalShortcuts::failed, this, &HotkeyControl::handle_hotkey_error);
            portal->start();
            // PortalShortcuts is stored as a QThread in workers_, so listening() and stop_listener
            // treat it like the hook workers.
            workers_.push_back(std::move(portal));
            update_tool_tip();
            return;
        }
        log().warning(QStringLiteral("Kein GlobalShortcuts-Portal, Tastenkürzel wirken unter Wayland nur in "
                                     "X11-Programmen"));
    }
    // Reached off Wayland, and also without a portal. With slots 0 and 2 set, two workers run.
    for (int i = 0; i < SLOTS; ++i) {
        if (hotkeys_[i].isEmpty())
            continue;
        auto worker = std::make_unique<HotkeyWorker>(hotkeys_[i]);
        connect(worker.get(), &HotkeyWorker::screenshot_triggered, this, &HotkeyControl::on_pressed);
        connect(worker.get(), &HotkeyWorker::listening, this,
                [key = hotkeys_[i]] { trace(QStringLiteral("listening ") + key); });
        connect(worker.get(), &HotkeyWorker::error_occurred, this, &HotkeyControl::handle_hotkey_error);
        worker->start();
        workers_.push_back(std::move(worker));
    }
    update_tool_tip();
}

void HotkeyControl::on_pressed()
{
    trace(QStringLiteral("capture"));
    Q_EMIT capture_requested();
}

void HotkeyControl::stop_listener()
{
    std::vector<std::unique_ptr<QThread>> stopping;
    // Swapping first empties workers_, so listening() is already false while the old workers are
    // stopped.
    stopping.swap(workers_);
    for (std::unique_ptr<QThread>& worker : stopping) {
        // Removes every connection from the worker to this control before it is stopped.
        worker->disconnect(this);
        if (auto* hook = qobject_cast<HotkeyWorker*>(worker.get()))
            hook->stop();
        else if (auto* portal = qobject_cast<PortalShortcuts*>(worker.get()))
            portal->stop();
        retire(std::move(worker));
    }
    update_tool_tip();
}

void HotkeyControl::retire(std::unique_ptr<QThread> worker)
{
    if (!worker->isRunning())
        return; // the object goes with the pointer
    // Connected before looking again, so a thread that ends in between is not left behind; a second
    // deleteLater is harmless.
    QThread* thread = worker.release();
    // deleteLater runs the deletion on the thread the object lives in, after finished has been
    // emitted.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished())
        thread->deleteLater();
}

void HotkeyControl::restart_listener()
{
    // An inactive switch stays inactive; only running listeners are renewed.
    if (!listening())
        return;
    stop_listener();
    start_listener();
}

void HotkeyControl::take_over_keys(const ShortcutKeys& keys)
{
    bool changed = false;
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        const QString& id = it.key();
        const int dash = id.lastIndexOf(QLatin1Char('-'));
        bool number = false;
        // "capture-3" gives dash 7 and slot 3. An id without a dash gives -1 with number false,
        // and "capture-9" fails the range check; both are skipped.
        const int slot = dash < 0 ? -1 : id.mid(dash + 1).toInt(&number);
        if (!number || slot < 0 || slot >= SLOTS)
            continue;
        // A report that matches the slots causes no log, no save and no UI update.
        if (it.value() == hotkeys_[slot])
            continue;
        log().info(QStringLiteral("Tastenkürzel %1 im System geändert: %2 -> %3")
                       .arg(slot + 1)
                       .arg(shown(hotkeys_[slot]), shown(it.value())));
        // An empty value from the system clears the slot.
        hotkeys_[slot] = it.value();
        changed = true;
    }
    if (!changed)
        return;
    // Runs once after all slots are read. Nothing is pushed back, since the change came from the
    // system.
    Q_EMIT save_requested();
    update_hotkey_ui();
    update_tool_tip();
}

void HotkeyControl::push_hotkeys_to_system(const QStringList& before)
{
    // Nothing is done outside Wayland and Flatpak, or when no slot changed.
    if (!system_owns_hotkeys() || before == hotkeys_)
        return;
    if (kglobalaccel::available()) {
        for (int i = 0; i < SLOTS; ++i) {
            // value() makes a shorter before list compare as empty for the missing slots.
            if (before.value(i) == hotkeys_.value(i))
                continue;
            if (!kglobalaccel::set_key(shortcut_id(i), description(i), hotkeys_[i]))
                log().warning(QStringLiteral("Tastenkürzel %1 nicht im System gesetzt: %2")
                                  .arg(i + 1)
                                  .arg(hotkeys_[i]));
        }
        return;
    }
    // Without kglobalaccel, the changed key is only saved locally and the user is told that the
    // system manages the keys.
    QMessageBox::information(dialog_parent_, TITLE,
                             QStringLiteral("Unter Wayland verwaltet das System die Tasten. Änderungen dort "
                                            "übernimmt Lumora automatisch."));
}

void HotkeyControl::handle_hotkey_error(const QString& message)
{
    log().error(QStringLiteral("Hotkey-Fehler: ") + message);
    QMessageBox::warning(dialog_parent_, TITLE, message);
}

QString HotkeyControl::tool_tip() const
{
    if (!listening())
        return QString::fromUtf8(APP_NAME);
    QStringList keys;
    // Slots {"Print", "", "Ctrl+P", ""} while listening give "APP_NAME (Print, Ctrl+P)", with the
    // app name in place of APP_NAME.
    for (const QString& key : hotkeys_)
        if (!key.isEmpty())
            keys << key;
    return QString::fromUtf8(APP_NAME) + QStringLiteral(" (") + keys.join(QStringLiteral(", ")) +
           QLatin1Char(')');
}

void HotkeyControl::update_tool_tip()
{
    // The QPointer turns null once the tray icon is gone, and it is null before set_tray_icon.
    if (tray_)
        tray_->setToolTip(tool_tip());
}

} // namespace lumora
