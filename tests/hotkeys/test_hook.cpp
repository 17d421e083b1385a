// The keyboard-hook listener, HotkeyWorker and KeyRecorderThread against a real X server (a private Xvfb
// per test), with keys pressed through XTEST.
#include <QCoreApplication>
#include <QDir>
#include <QSet>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

#include "hotkeys/hotkey_worker.h"
#include "hotkeys_support.h"
#include "support/desktop.h"
#include "support/test_env.h"

using namespace lumora;

namespace {

TEST(ListenerKeys, WhatTheListenerUnderstands)
{
    // Each row gives the hotkey text and the special name or character expected from it. A row
    // with neither must yield no key.
    const struct {
        const char* hotkey;
        const char* special;
        const char* character;
    } cases[] = {
        {"print_screen", "print_screen", nullptr},
        {"PRINT_SCREEN", "print_screen", nullptr},
        {"escape", "esc", nullptr},
        {"esc", "esc", nullptr},
        {"f12", "f12", nullptr},
        {"cmd", "cmd", nullptr},
        {"media_next", "media_next", nullptr},
        {"S", nullptr, "s"},
        {"ß", nullptr, "ß"},
        {"f13", nullptr, nullptr},
        {"ctrl+shift+s", nullptr, nullptr},
        {"page up", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<platform::HookKey> key = listener_key(QString::fromUtf8(c.hotkey));
        if (!c.special && !c.character) {
            EXPECT_FALSE(key) << c.hotkey;
            continue;
        }
        ASSERT_TRUE(key) << c.hotkey;
        // A character key has an empty special name, and a special key has no character.
        EXPECT_EQ(key->special, c.special ? c.special : "") << c.hotkey;
        EXPECT_EQ(key->character, c.character ? std::optional<std::string>(c.character) : std::nullopt)
            << c.hotkey;
    }
}

TEST(ListenerKeys, MatchingIsExactForCharactersAndIgnoresModifiersForSpecialKeys)
{
    // Hand-built pressed keys: a special key, a character key for upper-case A, and one carrying
    // only text with no character.
    platform::HookKey print;
    print.special = "print_screen";
    platform::HookKey upper_a = platform::character_key("A");
    platform::HookKey dead;
    dead.text = "dead_acute";
    EXPECT_TRUE(hook_key_matches(*listener_key("print_screen"), print));
    // Characters match exactly: a listener for a does not fire on A. A listener made from A
    // matches a, because listener_key lower-cases it.
    EXPECT_FALSE(hook_key_matches(*listener_key("a"), upper_a));
    EXPECT_TRUE(hook_key_matches(*listener_key("A"), platform::character_key("a")));
    // A key without a character, such as the dead key, does not match a character listener, and
    // special and character keys never match each other.
    EXPECT_FALSE(hook_key_matches(*listener_key("a"), dead));
    EXPECT_FALSE(hook_key_matches(*listener_key("a"), print));
    EXPECT_FALSE(hook_key_matches(*listener_key("print_screen"), platform::character_key("p")));
}

// What a listener heard, from the hook's thread.
struct Heard {
    // Guards both vectors: the callbacks push from the hook's thread while the test thread reads.
    std::mutex mutex;
    std::vector<platform::HookKey> presses;
    std::vector<platform::HookKey> releases;
    size_t press_count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return presses.size();
    }
    std::vector<std::string> press_names()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> names;
        // Special keys print as <name>, others as their character, or as "?" plus the key's text
        // when they have none, as with ?f13 and ?left.
        for (const platform::HookKey& key : presses)
            names.push_back(key.is_special() ? "<" + key.special + ">"
                                             : key.character.value_or("?" + key.text));
        return names;
    }
};

TEST(KeyboardHook, HearsXtestKeysWithTheirCharactersAndTracksModifiers)
{
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    Heard heard;
    auto listener = platform::make_keyboard_listener(
        [&heard](const platform::HookKey& key) {
            std::lock_guard<std::mutex> lock(heard.mutex);
            heard.presses.push_back(key);
            return platform::HookAnswer::Continue;
        },
        [&heard](const platform::HookKey& key) {
            std::lock_guard<std::mutex> lock(heard.mutex);
            heard.releases.push_back(key);
            return platform::HookAnswer::Continue;
        });
    listener->start();
    // XI2 reports extra modifier releases after ctrl+shift+Print: the final "a" must still be lower case.
    ASSERT_TRUE(
        test::press_keys({"Print", "a", "shift+a", "ctrl+shift+Print", "a", "F11", "F13", "Left", "1"}));
    // Waits for at least the twelve presses; the releases are recorded but not checked.
    ASSERT_TRUE(test::wait_until([&] { return heard.press_count() >= 12; }));
    const std::vector<std::string> expected{"<print_screen>", "a", "<shift>", "A",    "<ctrl>", "<shift>",
                                            "<print_screen>", "a", "<f11>",   "?f13", "?left",  "1"};
    EXPECT_EQ(heard.press_names(), expected);
    // The listener is stopped and joined before its error text is read, and that text must be
    // empty.
    listener->stop();
    listener->join();
    EXPECT_EQ(listener->error(), "");
}

TEST(KeyboardHook, ACallbackAnsweringStopEndsTheListener)
{
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    int presses = 0;
    auto listener = platform::make_keyboard_listener([&presses](const platform::HookKey&) {
        ++presses;
        return platform::HookAnswer::Stop;
    });
    listener->start();
    ASSERT_TRUE(test::press_keys({"b", "c"}));
    // The Stop answer to the first key (b) ends the listener, so the second key (c) is never
    // counted.
    listener->join(); // returns only because the callback ended the listener
    EXPECT_EQ(presses, 1);
}

TEST(KeyboardHook, WithoutAnXServerStartingFails)
{
    // DISPLAY is unset for the test's scope, so start has no X server to open and must throw
    // HookError.
    test::ScopedEnv no_display("DISPLAY", std::nullopt);
    auto listener = platform::make_keyboard_listener(
        [](const platform::HookKey&) { return platform::HookAnswer::Continue; });
    EXPECT_THROW(listener->start(), platform::HookError);
}

TEST(HotkeyWorker, AsksForAScreenshotOnItsKeyWhateverModifiersAreHeld)
{
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    HotkeyWorker worker(QStringLiteral("print_screen"));
    test::Emissions listening(&worker, &HotkeyWorker::listening);
    test::Emissions triggered(&worker, &HotkeyWorker::screenshot_triggered);
    worker.start();
    // Keys are pressed only after listening is emitted, so that the hook is already in place when
    // they arrive.
    ASSERT_TRUE(test::wait_until([&] { return listening.count() >= 1; }, 10000));
    // Print alone and with ctrl or alt must fire, three times; a and b must not.
    ASSERT_TRUE(test::press_keys({"a", "Print", "ctrl+Print", "alt+Print", "b"}));
    ASSERT_TRUE(test::wait_until([&] { return triggered.count() >= 3; }));
    worker.stop();
    EXPECT_TRUE(worker.isFinished());
    QCoreApplication::processEvents(); // everything the ended thread emitted
    // After the queued emissions are delivered, exactly three triggers must have arrived.
    EXPECT_EQ(triggered.count(), 3);
}

// Voluntary context switches (wake-ups) of the given threads of this process.
long wake_ups(const QSet<QString>& threads)
{
    // Threads whose status lacks the field add nothing.
    long total = 0;
    for (const QString& tid : threads) {
        const QString status = QString::fromLatin1(test::read_file("/proc/self/task/" + tid + "/status"));
        const int at = status.indexOf("voluntary_ctxt_switches:");
        // The file also has nonvoluntary_ctxt_switches, which contains the same text. The match
        // counts only at the start of a line, and the number after the colon on that line is
        // parsed.
        if (at >= 0 && (at == 0 || status.at(at - 1) == '\n'))
            total += status.mid(at).section('\n', 0, 0).section(':', 1).trimmed().toLong();
    }
    return total;
}

QSet<QString> threads_now()
{
    // Every entry of /proc/self/task is one thread id of this process.
    const QStringList list = QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return QSet<QString>(list.begin(), list.end());
}

// Listening and idle, the worker and its listener sleep until an X event arrives: not ten times a second.
TEST(HotkeyWorker, AnIdleListenerDoesNotWakeUp)
{
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    const QSet<QString> before = threads_now();
    HotkeyWorker worker(QStringLiteral("f9"));
    test::Emissions listening(&worker, &HotkeyWorker::listening);
    worker.start();
    ASSERT_TRUE(test::wait_until([&] { return listening.count() >= 1; }, 10000));
    // The threads that appeared since the worker started are taken as the worker's and its
    // listener's.
    QSet<QString> own = threads_now() - before;
    ASSERT_GE(own.size(), 2); // the worker and the listener
    const long start = wake_ups(own);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long idle = wake_ups(own) - start;
    // Fewer than 5 wake-ups in 2 s is under 2.5 per second, well below the ten a second a polling
    // loop would cause.
    EXPECT_LT(idle, 5) << "wake-ups in 2 s of idling";
    worker.stop();
    EXPECT_TRUE(worker.isFinished());
}

TEST(HotkeyWorker, ACharacterHotkeyFiresOnlyOnThatExactCharacter)
{
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    // S becomes the character s, so only an unshifted s may fire.
    HotkeyWorker worker(QStringLiteral("S"));
    test::Emissions listening(&worker, &HotkeyWorker::listening);
    test::Emissions triggered(&worker, &HotkeyWorker::screenshot_triggered);
    worker.start();
    ASSERT_TRUE(test::wait_until([&] { return listening.count() >= 1; }, 10000));
    // Presses arrive in order on one thread: when the plain s has fired, Shift+S has been judged already.
    ASSERT_TRUE(test::press_keys({"shift+s", "x", "s"}));
    ASSERT_TRUE(test::wait_until([&] { return triggered.count() >= 1; }));
    worker.stop();
    QCoreApplication::processEvents(); // everything the ended thread emitted
    EXPECT_EQ(triggered.count(), 1);
}

TEST(HotkeyWorker, EscapeAndEscAreTheSameKey)
{
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    HotkeyWorker escape(QStringLiteral("escape"));
    HotkeyWorker esc(QStringLiteral("esc"));
    test::Emissions escape_ready(&escape, &HotkeyWorker::listening);
    test::Emissions esc_ready(&esc, &HotkeyWorker::listening);
    test::Emissions escape_fired(&escape, &HotkeyWorker::screenshot_triggered);
    test::Emissions esc_fired(&esc, &HotkeyWorker::screenshot_triggered);
    escape.start();
    esc.start();
    // Both workers must be listening before Escape is pressed, since each has its own listener on
    // the same display.
    ASSERT_TRUE(test::wait_until([&] { return escape_ready.count() == 1 && esc_ready.count() == 1; }, 10000));
    ASSERT_TRUE(test::press_keys({"Escape"}));
    // A single Escape press must fire both workers once each.
    EXPECT_TRUE(test::wait_until([&] { return escape_fired.count() == 1 && esc_fired.count() == 1; }));
}

TEST(HotkeyWorker, RefusesHotkeysTheListenerCannotWatch)
{
    for (const char* hotkey : {"f13", "ctrl+shift+s", "page up"}) {
        HotkeyWorker worker(QString::fromUtf8(hotkey));
        test::Emissions errors(&worker, &HotkeyWorker::error_occurred);
        test::LogCapture log;
        worker.start();
        // For each refused hotkey the worker thread ends within 5 s, emits exactly one error and
        // logs the same text at ERROR.
        ASSERT_TRUE(worker.wait(5000)) << hotkey;
        ASSERT_TRUE(test::wait_until([&] { return errors.count() == 1; })) << hotkey;
        const QString expected = QStringLiteral("Ungültiger Hotkey: ") + QString::fromUtf8(hotkey);
        EXPECT_EQ(errors.text(0), expected);
        EXPECT_TRUE(log.text().contains(QStringLiteral("ERROR - ") + expected)) << log.text().toStdString();
    }
}

TEST(HotkeyWorker, ReportsAMissingHookAsAHotkeyError)
{
    test::ScopedEnv no_display("DISPLAY", std::nullopt);
    HotkeyWorker worker(QStringLiteral("print_screen"));
    test::Emissions errors(&worker, &HotkeyWorker::error_occurred);
    test::LogCapture log;
    worker.start();
    ASSERT_TRUE(worker.wait(5000));
    ASSERT_TRUE(test::wait_until([&] { return errors.count() == 1; }));
    // The hook's message comes through prefixed with the worker's own prefix, and the log uses a
    // different wording.
    EXPECT_EQ(errors.text(0), QStringLiteral("Hotkey-Fehler: Kein X-Server: DISPLAY ist nicht gesetzt."));
    EXPECT_TRUE(log.text().contains(QStringLiteral("Fehler im HotkeyWorker: Kein X-Server")));
}

TEST(KeyRecorderThread, RecordsExactlyOneKeyWithItsCharacter)
{
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    const struct {
        QStringList keys;
        const char* recorded;
    } cases[] = {
        {{"Print", "a"}, "print_screen"}, {{"a", "b"}, "a"}, {{"F11"}, "f11"},
        {{"shift+a"}, "shift"},           {{"F13"}, "f13"},
    };
    for (const auto& c : cases) {
        KeyRecorderThread recorder;
        test::Emissions listening(&recorder, &KeyRecorderThread::listening);
        test::Emissions recorded(&recorder, &KeyRecorderThread::key_recorded);
        recorder.start();
        ASSERT_TRUE(test::wait_until([&] { return listening.count() >= 1; }, 10000)) << c.recorded;
        ASSERT_TRUE(test::press_keys(c.keys));
        // The recorder thread ends by itself after its one key.
        ASSERT_TRUE(recorder.wait(10000)) << c.recorded;
        ASSERT_TRUE(test::wait_until([&] { return recorded.count() == 1; })) << c.recorded;
        EXPECT_EQ(recorded.text(0), QString::fromUtf8(c.recorded));
    }
}

TEST(KeyRecorderThread, AShiftHeldBeforeRecordingGivesTheUpperCaseCharacter)
{
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    // Shift is pressed and held before the recorder starts, and released only after it has ended.
    ASSERT_TRUE(test::fake_key("Shift_L", true));
    KeyRecorderThread recorder;
    test::Emissions listening(&recorder, &KeyRecorderThread::listening);
    test::Emissions recorded(&recorder, &KeyRecorderThread::key_recorded);
    recorder.start();
    ASSERT_TRUE(test::wait_until([&] { return listening.count() >= 1; }, 10000));
    ASSERT_TRUE(test::fake_key("a", true));
    ASSERT_TRUE(test::fake_key("a", false));
    ASSERT_TRUE(recorder.wait(10000));
    test::fake_key("Shift_L", false);
    ASSERT_TRUE(test::wait_until([&] { return recorded.count() == 1; }));
    // The shift held from before the start still makes the recorded character upper case.
    EXPECT_EQ(recorded.text(0), "A");
}

TEST(KeyRecorderThread, AStoppedRecorderEndsAtOnceAndRecordsNothing)
{
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    KeyRecorderThread recorder;
    test::Emissions listening(&recorder, &KeyRecorderThread::listening);
    test::Emissions recorded(&recorder, &KeyRecorderThread::key_recorded);
    recorder.start();
    ASSERT_TRUE(test::wait_until([&] { return listening.count() >= 1; }, 10000));
    recorder.stop();
    ASSERT_TRUE(recorder.wait(5000));
    // A key pressed after the stop must not be recorded.
    ASSERT_TRUE(test::press_keys({"a"}));
    EXPECT_EQ(recorded.count(), 0);
}

TEST(KeyRecorderThread, AFailingHookRecordsTheEmptyText)
{
    test::ScopedEnv no_display("DISPLAY", std::nullopt);
    KeyRecorderThread recorder;
    test::Emissions recorded(&recorder, &KeyRecorderThread::key_recorded);
    test::LogCapture log;
    recorder.start();
    ASSERT_TRUE(recorder.wait(5000));
    ASSERT_TRUE(test::wait_until([&] { return recorded.count() == 1; }));
    // Without an X server the recorder emits the empty text as its key and logs the failure.
    EXPECT_EQ(recorded.text(0), QString());
    EXPECT_TRUE(log.text().contains(QStringLiteral("Fehler beim Aufzeichnen der Taste: Kein X-Server")));
}

} // namespace
