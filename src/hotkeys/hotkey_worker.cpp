/*
 * Turns a hotkey name into the keyboard hook's key and runs two QThreads around a platform
 * keyboard listener. HotkeyWorker keeps its listener alive and emits screenshot_triggered for
 * every matching press until stop. KeyRecorderThread reports the first press and then lets its
 * listener end. In both classes, the atomic running_ is read by the hook's callbacks from the
 * hook's thread, and stop must clear it before the listener is stopped or woken.
 */
#include "hotkeys/hotkey_worker.h"

#include <QStringList>
#include <chrono>

#include "core/logger.h"

namespace lumora {
namespace {

Logger log()
{
    return get_logger("hotkeys");
}

const QStringList& special_names()
{
    // Built once, on first use. The 20 literal names plus f1 to f12 give 32 entries.
    static const QStringList names = [] {
        QStringList n{
            QStringLiteral("print_screen"), QStringLiteral("pause"),   QStringLiteral("scroll_lock"),
            QStringLiteral("insert"),       QStringLiteral("delete"),  QStringLiteral("home"),
            QStringLiteral("end"),          QStringLiteral("page_up"), QStringLiteral("page_down"),
            QStringLiteral("backspace"),    QStringLiteral("enter"),   QStringLiteral("tab"),
            QStringLiteral("space"),        QStringLiteral("esc"),     QStringLiteral("shift"),
            QStringLiteral("ctrl"),         QStringLiteral("alt"),     QStringLiteral("cmd"),
            QStringLiteral("caps_lock"),    QStringLiteral("num_lock")};
        for (int i = 1; i <= 12; ++i)
            n << QStringLiteral("f%1").arg(i);
        return n;
    }();
    return names;
}

const QStringList& media_names()
{
    static const QStringList names{QStringLiteral("media_play_pause"),  QStringLiteral("media_volume_mute"),
                                   QStringLiteral("media_volume_down"), QStringLiteral("media_volume_up"),
                                   QStringLiteral("media_previous"),    QStringLiteral("media_next")};
    return names;
}

} // namespace

std::optional<platform::HookKey> listener_key(const QString& key_name)
{
    // Lower-casing first lets "Escape", "ESCAPE" and "esc" all become esc. Names with "+" are
    // neither listed nor one character long, so they yield none.
    QString name = key_name.toLower();
    if (name == QLatin1String("escape"))
        name = QStringLiteral("esc");
    bool known = special_names().contains(name);
    // Media names count only when the hook supports them. Otherwise the name falls through and,
    // being longer than one character, yields none.
    if (!known && media_names().contains(name)) {
        if (platform::hook_has_media_keys())
            known = true;
        else
            log().debug(QStringLiteral("Der Tastatur-Hook kennt keine Medientasten: ") + name);
    }
    if (known) {
        platform::HookKey key;
        // A special key carries its name both as special and as text.
        key.special = name.toStdString();
        key.text = key.special;
        return key;
    }
    if (name.size() == 1)
        return platform::character_key(name.toStdString());
    return std::nullopt;
}

bool hook_key_matches(const platform::HookKey& wanted, const platform::HookKey& pressed)
{
    // A special wanted key compares only the special name. A character key needs a non-special
    // press whose character is present and equal.
    if (wanted.is_special())
        return pressed.special == wanted.special;
    return !pressed.is_special() && pressed.character && pressed.character == wanted.character;
}

HotkeyWorker::HotkeyWorker(QString key_name, QObject* parent)
    : QThread(parent), key_name_(std::move(key_name))
{
}

HotkeyWorker::~HotkeyWorker()
{
    // Stops and waits here, so the thread has ended, or the 5000 ms wait has expired, before the
    // QThread object is destroyed.
    stop();
}

void HotkeyWorker::stop()
{
    {
        // Clearing running_ under the mutex keeps run's wait predicate from missing the change
        // between its check and its sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    wake_.notify_all();
    // isRunning skips the wait for a thread that never started or has already finished. wait
    // returns false only on timeout.
    if (isRunning() && !wait(5000))
        log().warning(QStringLiteral("HotkeyWorker endet nicht rechtzeitig: ") + key_name_);
}

void HotkeyWorker::run()
{
    const std::optional<platform::HookKey> wanted = listener_key(key_name_);
    if (!wanted) {
        const QString message = QStringLiteral("Ungültiger Hotkey: ") + key_name_;
        log().error(message);
        Q_EMIT error_occurred(message);
        return;
    }
    try {
        const platform::HookKey key = *wanted;
        auto on_press = [this, key](const platform::HookKey& pressed) {
            // Once stop has cleared running_, the next press tells the hook to end.
            if (!running_)
                return platform::HookAnswer::Stop;
            bool match = false;
            // A throwing comparison is logged and counted as no match, so listening goes on.
            try {
                match = hook_key_matches(key, pressed);
            } catch (const std::exception& e) {
                log().debug(QStringLiteral("Tastenvergleich fehlgeschlagen: ") + QString::fromUtf8(e.what()));
            }
            if (match)
                Q_EMIT screenshot_triggered();
            return platform::HookAnswer::Continue;
        };
        auto on_release = [](const platform::HookKey&) { return platform::HookAnswer::Continue; };
        std::unique_ptr<platform::KeyboardListener> listener =
            platform::make_keyboard_listener(on_press, on_release);
        listener->start();
        listening_ = true;
        Q_EMIT listening();
        {
            // The listener blocks on the X connection; this thread sleeps until stop wakes it, so an idle
            // hotkey costs no wake-ups.
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate handles spurious wake-ups and a stop that ran before this wait began.
            wake_.wait(lock, [this] { return !running_; });
        }
        listening_ = false;
        // The listener is stopped and joined before the unique_ptr destroys it at the end of the
        // block.
        listener->stop();
        listener->join();
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        log().error(QStringLiteral("Fehler im HotkeyWorker: ") + error);
        Q_EMIT error_occurred(QStringLiteral("Hotkey-Fehler: ") + error);
    }
}

KeyRecorderThread::KeyRecorderThread(QObject* parent) : QThread(parent) {}

KeyRecorderThread::~KeyRecorderThread()
{
    stop();
    // Unlike HotkeyWorker, this waits without a time limit.
    wait();
}

void KeyRecorderThread::stop()
{
    // Cleared before taking the lock, so a press already in flight returns Stop. If run has not
    // yet created the listener, run sees running_ false under the same lock and returns.
    running_ = false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (listener_)
        listener_->stop();
}

void KeyRecorderThread::run()
{
    try {
        auto on_press = [this](const platform::HookKey& key) {
            if (!running_)
                return platform::HookAnswer::Stop;
            QString text;
            // Priority: a non-empty character, then the special name, then the hook's text.
            if (key.character && !key.character->empty())
                text = QString::fromStdString(*key.character);
            else if (key.is_special())
                text = QString::fromStdString(key.special);
            else
                text = QString::fromStdString(key.text);
            Q_EMIT key_recorded(text);
            // Stop after the first press, so exactly one key is recorded.
            return platform::HookAnswer::Stop;
        };
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!running_)
                return;
            listener_ = platform::make_keyboard_listener(on_press);
            listener_->start();
        }
        listening_ = true;
        Q_EMIT listening();
        // The join happens outside the lock, so stop can take the mutex and stop the listener
        // meanwhile.
        listener_->join();
        listening_ = false;
        const std::string error = listener_->error();
        // A listener error counts only if stop was not called. It is thrown into the catch below,
        // which emits the empty text.
        if (!error.empty() && running_)
            throw platform::HookError(error);
    } catch (const std::exception& e) {
        log().error(QStringLiteral("Fehler beim Aufzeichnen der Taste: ") + QString::fromUtf8(e.what()));
        Q_EMIT key_recorded(QString());
    }
}

} // namespace lumora
