/*
 * Keeps the four hotkey slots and runs the listeners for them. Where the desktop owns the keys and
 * the shortcut portal exists, one PortalShortcuts object watches all set slots; otherwise one
 * HotkeyWorker thread runs per set key. Both live in workers_, and a non-empty workers_ is what
 * listening() reports. Recording a key pauses listening and remembers in resume_ whether to start
 * again afterwards. Local changes go to KDE through kglobalaccel where the system owns the keys,
 * and the portal's reports of changes in the system settings come back through take_over_keys.
 */
#include "app/shell/hotkey_controller.h"

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/constants.h"
#include "core/logger.h"
#include "core/os.h"
#include "hotkeys/hotkey_worker.h"
#include "hotkeys/keynames.h"
#include "hotkeys/kglobalaccel.h"
#include "platform/platform.h"

namespace lumora {
namespace {

Logger log()
{
    return get_logger("hotkeys");
}

QString shown(const QString& key)
{
    return key.isEmpty() ? QStringLiteral("-") : key;
}

// With LUMORA_HOTKEY_TRACE set, one line on standard error when a listener is in place and when a hotkey asks
// for a capture, stamped with the monotonic clock in nanoseconds, so the hotkey's latency can be measured
// from outside the running program.
void trace(const QString& event)
{
    // The static reads the variable once per process; setting it later has no effect.
    static const bool on = qEnvironmentVariableIsSet("LUMORA_HOTKEY_TRACE");
    if (!on)
        return;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::fprintf(stderr, "hotkey-trace %s %lld\n", event.toUtf8().constData(),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    // Flushed at once so an outside reader sees each line when it happens.
    std::fflush(stderr);
}

} // namespace

QString HotkeyController::shortcut_id(int slot)
{
    // Slot 2 gives "capture-2"; take_over_keys reads the slot back from the digits after the last
    // dash.
    return QStringLiteral("capture-%1").arg(slot);
}

QString HotkeyController::description(int slot)
{
    const QString base = QStringLiteral("Bildschirmfoto aufnehmen");
    // Slots count from one for the user: slot 0 gets the plain text, slot 2 gets " (3)".
    return slot == 0 ? base : base + QStringLiteral(" (%1)").arg(slot + 1);
}

bool HotkeyController::system_owns_hotkeys()
{
    return platform::is_wayland() || os::in_flatpak();
}

HotkeyController::HotkeyController(QObject* parent) : QObject(parent) {}

HotkeyController::~HotkeyController()
{
    // Nobody listens to a controller that is going: its owner may be half gone already.
    blockSignals(true);
    stop_listener();
}

void HotkeyController::set_keys(const QStringList& keys)
{
    keys_ = keys;
    // Padded so keys_[i] is valid for every i below SLOTS: {"F9"} becomes {"F9", "", "", ""}; a
    // longer list keeps all its entries.
    while (keys_.size() < SLOTS)
        keys_ << QString();
    // Clearing every slot stops listening, but setting keys never starts it here.
    if (!any_set())
        stop_listener();
    Q_EMIT state_changed();
}

bool HotkeyController::any_set() const
{
    return std::any_of(keys_.begin(), keys_.end(), [](const QString& key) { return !key.isEmpty(); });
}

void HotkeyController::set_active(bool on)
{
    // During a recording the wish is only remembered; take_recorded acts on it.
    if (recording_) {
        resume_ = on; // after the recorder
        return;
    }
    if (on)
        start_listener();
    else
        stop_listener();
}

void HotkeyController::record_hotkey()
{
    if (recording_) {
        log().info(QStringLiteral("Aufnahme einer Taste läuft schon"));
        return;
    }
    // The key the user presses for the recorder must not also take a screenshot.
    recording_ = true;
    resume_ = listening();
    stop_listener();
    Q_EMIT recording_requested();
}

void HotkeyController::take_recorded(const QString& key)
{
    if (!recording_)
        return;
    recording_ = false;
    // An empty key means cancelled: the slots stay as they were, and listening comes back only if
    // it was on or asked for.
    if (!key.isEmpty()) {
        const QStringList before = keys_;
        keys_[0] = key;
        log().info(QStringLiteral("Hotkey gesetzt auf: ") + key);
        Q_EMIT keys_changed(keys_);
        push_hotkeys_to_system(before);
        // A newly recorded key switches listening on even when it was off before.
        resume_ = true;
    }
    // any_set guards a cancelled recording while every slot is empty.
    if (resume_ && any_set())
        start_listener();
    Q_EMIT state_changed();
}

void HotkeyController::clear_hotkey()
{
    const QStringList before = keys_;
    keys_[0].clear();
    Q_EMIT keys_changed(keys_);
    push_hotkeys_to_system(before);
    if (!any_set())
        stop_listener();
    else if (listening())
        restart_listener();
    Q_EMIT state_changed();
}

void HotkeyController::take_saved(const QStringList& keys, const QStringList& before)
{
    set_keys(keys);
    push_hotkeys_to_system(before);
    bool added = false;
    // True when some slot holds a non-empty key differing from before: before {"F9","",...} and
    // keys {"F9","F10",...} gives true.
    for (int i = 0; i < SLOTS; ++i)
        added = added || (!keys_[i].isEmpty() && keys_[i] != before.value(i));
    // When nothing was added and nothing listens, restart_listener returns at once, so saving
    // never switches listening on in that case.
    if (added && !listening())
        start_listener();
    else
        restart_listener();
}

void HotkeyController::schedule_auto_start()
{
    // With this as context the call is dropped if the controller is destroyed first.
    QTimer::singleShot(AUTO_START_DELAY_MS, this, &HotkeyController::auto_start_listener);
}

void HotkeyController::auto_start_listener()
{
    if (any_set())
        start_listener();
}

void HotkeyController::start_listener()
{
    if (recording_) {
        resume_ = true; // after the recorder
        return;
    }
    // Calling it again while listening, or with no key set, changes nothing.
    if (listening() || !any_set())
        return;
    if (system_owns_hotkeys()) {
        if (shortcuts_portal::available()) {
            // Only set slots go into the table, keyed by their shortcut ids.
            PortalShortcuts::Table table;
            for (int i = 0; i < SLOTS; ++i)
                if (!keys_[i].isEmpty())
                    table.insert(shortcut_id(i), {description(i), keys_[i]});
            auto portal = std::make_unique<PortalShortcuts>(table);
            // Which shortcut fired does not matter: each takes a screenshot in the current mode.
            connect(portal.get(), &PortalShortcuts::activated, this, &HotkeyController::on_pressed);
            connect(portal.get(), &PortalShortcuts::changed, this, &HotkeyController::take_over_keys);
            connect(portal.get(), &PortalShortcuts::failed, this, &HotkeyController::handle_hotkey_error);
            portal->start();
            // Kept in workers_ like a thread, so listening() is true and stop_listener stops it.
            workers_.push_back(std::move(portal));
            Q_EMIT state_changed();
            return;
        }
        // Without the portal it falls through to the keyboard-hook workers below.
        log().warning(QStringLiteral("Kein GlobalShortcuts-Portal, Tastenkürzel wirken unter Wayland nur in "
                                     "X11-Programmen"));
    }
    for (int i = 0; i < SLOTS; ++i) {
        if (keys_[i].isEmpty())
            continue;
        auto worker = std::make_unique<HotkeyWorker>(keys_[i]);
        connect(worker.get(), &HotkeyWorker::screenshot_triggered, this, &HotkeyController::on_pressed);
        connect(worker.get(), &HotkeyWorker::listening, this,
                [key = keys_[i]] { trace(QStringLiteral("listening ") + key); });
        connect(worker.get(), &HotkeyWorker::error_occurred, this, &HotkeyController::handle_hotkey_error);
        worker->start();
        workers_.push_back(std::move(worker));
    }
    Q_EMIT state_changed();
}

void HotkeyController::on_pressed()
{
    trace(QStringLiteral("capture"));
    Q_EMIT capture_requested();
}

void HotkeyController::stop_listener()
{
    if (workers_.empty())
        return;
    std::vector<std::unique_ptr<QThread>> stopping;
    // Swapped out first, so workers_ is already empty and listening() false while the old workers
    // are stopped.
    stopping.swap(workers_);
    for (std::unique_ptr<QThread>& worker : stopping) {
        // Drops every connection from the worker to this controller, so a stopping worker's late
        // signals are not handled.
        worker->disconnect(this);
        if (auto* hook = qobject_cast<HotkeyWorker*>(worker.get()))
            hook->stop();
        else if (auto* portal = qobject_cast<PortalShortcuts*>(worker.get()))
            portal->stop();
        retire(std::move(worker));
    }
    Q_EMIT state_changed();
}

void HotkeyController::retire(std::unique_ptr<QThread> worker)
{
    // A thread that is not running is destroyed with the unique_ptr when retire returns.
    if (!worker->isRunning())
        return; // the object goes with the pointer
    // Connected before looking again, so a thread that ends in between is not left behind; a second
    // deleteLater is harmless.
    QThread* thread = worker.release();
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished())
        thread->deleteLater();
}

void HotkeyController::restart_listener()
{
    // Only restarts; when nothing listens it starts nothing.
    if (!listening())
        return;
    stop_listener();
    start_listener();
}

void HotkeyController::take_over_keys(const ShortcutKeys& keys)
{
    bool changed = false;
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        const QString& id = it.key();
        const int dash = id.lastIndexOf(QLatin1Char('-'));
        bool number = false;
        // "capture-2" gives slot 2; "capture-x" fails toInt and a slot of 7 is out of range, so
        // both are skipped.
        const int slot = dash < 0 ? -1 : id.mid(dash + 1).toInt(&number);
        if (!number || slot < 0 || slot >= SLOTS)
            continue;
        // A key equal to the stored one does not count as a change.
        if (it.value() == keys_[slot])
            continue;
        log().info(QStringLiteral("Tastenkürzel %1 im System geändert: %2 -> %3")
                       .arg(slot + 1)
                       .arg(shown(keys_[slot]), shown(it.value())));
        keys_[slot] = it.value();
        changed = true;
    }
    if (!changed)
        return;
    Q_EMIT keys_changed(keys_);
    // The change came from the system, so nothing is pushed back; if it cleared every slot,
    // listening stops.
    if (!any_set())
        stop_listener();
    Q_EMIT state_changed();
}

void HotkeyController::push_hotkeys_to_system(const QStringList& before)
{
    // Acts only where the system owns the keys, and not at all when no slot changed.
    if (!system_owns_hotkeys() || before == keys_)
        return;
    if (kglobalaccel::available()) {
        for (int i = 0; i < SLOTS; ++i) {
            // before.value(i) yields an empty string for a short list, so only slots that really
            // differ are sent.
            if (before.value(i) == keys_.value(i))
                continue;
            if (!kglobalaccel::set_key(shortcut_id(i), description(i), keys_[i]))
                log().warning(
                    QStringLiteral("Tastenkürzel %1 nicht im System gesetzt: %2").arg(i + 1).arg(keys_[i]));
        }
        return;
    }
    // Without kglobalaccel the user is only told, as a note rather than a warning, that the keys
    // are kept by the system.
    Q_EMIT message(QStringLiteral("Unter Wayland verwaltet das System die Tasten. Änderungen dort übernimmt "
                                  "Lumora automatisch."),
                   false);
}

void HotkeyController::handle_hotkey_error(const QString& message)
{
    // Logged, then passed on to the user as a warning.
    log().error(QStringLiteral("Hotkey-Fehler: ") + message);
    Q_EMIT this->message(message, true);
}

QStringList HotkeyController::shown_keys() const
{
    QStringList shown;
    for (const QString& key : keys_)
        shown << (key.isEmpty() ? QString() : keynames::display(key));
    return shown;
}

QString HotkeyController::tool_tip() const
{
    if (!listening())
        return QString::fromUtf8(APP_NAME);
    QStringList keys = shown_keys();
    // Free slots are dropped: with F9 and F10 set the tip reads "APP_NAME (F9, F10)".
    keys.removeAll(QString());
    return QString::fromUtf8(APP_NAME) + QStringLiteral(" (") + keys.join(QStringLiteral(", ")) +
           QLatin1Char(')');
}

} // namespace lumora
