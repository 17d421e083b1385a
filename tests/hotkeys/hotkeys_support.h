#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include "hotkeys/portal_shortcuts.h"
#include "support/process.h"

namespace lumora::test {

// Presses keys through XTEST on the current DISPLAY, as a user's hand would; true when xdotool succeeded.
inline bool press_keys(const QStringList& keys)
{
    QStringList args{QStringLiteral("key")};
    args << keys;
    return run_program(QStringLiteral("xdotool"), args).exit_code == 0;
}

// The emissions of one signal of a listener, received queued on this thread: the listeners emit from their
// own threads, and a QSignalSpy would count there, racing with the test. Look at them while processing
// events (wait_until).
class Emissions : public QObject {
public:
    template <typename Sender, typename... Args> Emissions(Sender* sender, void (Sender::*signal)(Args...))
    {
        connect(
            sender, signal, this, [this](Args... args) { take(args...); }, Qt::QueuedConnection);
    }
    int count() const { return values.size(); }
    // The argument of emission i, for signals with one.
    QVariant at(int i) const { return values.value(i); }
    QString text(int i) const { return values.value(i).toString(); }
    ShortcutKeys keys(int i) const { return values.value(i).value<ShortcutKeys>(); }
    ShortcutKeys last_keys() const { return keys(count() - 1); }

    QVariantList values;

private:
    void take() { values << QVariant(); }
    void take(const QString& text) { values << text; }
    void take(const ShortcutKeys& keys) { values << QVariant::fromValue(keys); }
};

// Answers the message boxes the code under test opens: every 20 ms a timer looks for a modal box, notes
// "title|text" and closes it. A timer, because the box runs its own event loop, perhaps inside a wait.
class MessageBoxes : public QObject {
public:
    MessageBoxes()
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen << box->windowTitle() + QLatin1Char('|') + box->text();
                box->close();
            }
        });
        timer_.start(20);
    }
    QStringList seen;

private:
    QTimer timer_;
};

// Presses (down) or releases one key, named by its key symbol ("Shift_L", "a"), through XTEST on the current
// DISPLAY; false when the server or the key is unknown.
bool fake_key(const char* keysym, bool down);

} // namespace lumora::test
