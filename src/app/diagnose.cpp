/*
 * Builds the diagnose report. It tries once every screen-capture source the session offers, each
 * within a time limit. It then prints lines on the session, screens, capture sources, portals, the
 * KWin permission entry, hotkeys, tray, notifications, secret storage and clipboard helpers.
 * collect selects the configured source and probes all sources. It then walks the sources the
 * program would use, in order, and counts capture as working if one of them succeeded. Most checks
 * are blocking calls on the session bus, each bounded by PROBE_LIMIT_MS. run_command creates a Qt
 * application if none exists before collecting.
 */
#include "app/diagnose.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

#include "app/application.h"
#include "app/console.h"
#include "app/shell/hotkey_controller.h"
#include "capture/capture.h"
#include "capture/kwin_screenshot.h"
#include "capture/layer_shell.h"
#include "capture/portal.h"
#include "core/config.h"
#include "core/constants.h"
#include "core/logger.h"
#include "core/os.h"
#include "core/paths.h"
#include "core/utils_env.h"
#include "hotkeys/keynames.h"
#include "hotkeys/kglobalaccel.h"
#include "hotkeys/portal_shortcuts.h"
#include "platform/dbus/portal_request.h"
#include "platform/platform.h"

namespace lumora::diagnose {
namespace {

// The limit is shown in whole seconds; integer division truncates, so 2500 ms would read as 2 s.
QString limit_text()
{
    return QStringLiteral("Zeitlimit von %1 s überschritten").arg(PROBE_LIMIT_MS / 1000);
}

QString size_text(const QImage& image)
{
    return QStringLiteral("%1x%2").arg(image.width()).arg(image.height());
}

// One image source tried once: "Bild WxH in N ms", or why not.
struct Probe {
    QString name;
    bool ok = false;
    QString detail;
    std::vector<QImage> images; // per screen where the source reads screens singly, else one image
};

// Runs one reader and turns its outcome into a Probe. The probe is ok only when at least one image
// came back and none of them is null. For example, two 1920x1080 images in 340 ms give "Bild
// 1920x1080 + 1920x1080 in 340 ms". A KWinTimeout, or an exception whose text mentions either
// time-out phrase, is reported with the common limit text. Any other std::exception is reported
// with its message and the elapsed time.
Probe timed(const QString& name, const std::function<std::vector<QImage>()>& read)
{
    Probe probe{name, false, {}, {}};
    QElapsedTimer clock;
    clock.start();
    try {
        probe.images = read();
        probe.ok = !probe.images.empty();
        QStringList sizes;
        for (const QImage& image : probe.images) {
            // One null image fails the whole probe, and the sizes are then not printed.
            probe.ok = probe.ok && !image.isNull();
            sizes << size_text(image);
        }
        probe.detail = probe.ok ? QStringLiteral("Bild %1 in %2 ms")
                                      .arg(sizes.join(QStringLiteral(" + ")))
                                      .arg(clock.elapsed())
                                : QStringLiteral("kein Bild (%1 ms)").arg(clock.elapsed());
    } catch (const KWinTimeout&) {
        probe.detail = limit_text();
    } catch (const std::exception& e) {
        QString text = QString::fromUtf8(e.what()).trimmed();
        if (text.contains(QLatin1String("Zeitlimit")) || text.contains(QLatin1String("nicht rechtzeitig")))
            text = limit_text();
        probe.detail = QStringLiteral("fehlgeschlagen nach %1 ms: %2").arg(clock.elapsed()).arg(text);
    }
    return probe;
}

QString yes_no(bool value)
{
    return value ? QStringLiteral("ja") : QStringLiteral("nein");
}

QDBusConnection bus()
{
    return QDBusConnection::sessionBus();
}

// Returns false when the connection has no bus interface. A failed registration query also reads
// as false, since the reply's value is default-constructed then.
bool bus_has(const QString& name)
{
    QDBusConnectionInterface* names = bus().interface();
    return names && names->isServiceRegistered(name).value();
}

// Asks the bus daemon which services it can start on demand, so an installed service that is not
// running still counts. A failed or timed-out call counts as not startable.
bool bus_can_start(const QString& name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
    const QDBusReply<QStringList> reply = bus().call(call, QDBus::Block, PROBE_LIMIT_MS);
    return reply.isValid() && reply.value().contains(name);
}

// A property over the standard interface with the probe limit; the error text when there is none.
QVariant property(const QString& service, const QString& path, const QString& interface, const QString& name,
                  QString* error)
{
    // Properties.Get returns the value wrapped in a D-Bus variant, which is unwrapped at the end.
    // A NoReply error is reported as the probe limit running out, any other error with its own
    // message.
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << interface << name;
    const QDBusMessage reply = bus().call(call, QDBus::Block, PROBE_LIMIT_MS);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (error)
            *error = reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")
                         ? limit_text()
                         : reply.errorMessage();
        return {};
    }
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

// The session kind comes from the platform check; Windows overrides it, and Flatpak adds a suffix.
// The compositor is guessed in this order: SWAYSOCK set, then KWin on the bus, then GNOME Shell on
// the bus. Unset variables print as "-". The area-selection line appears only under Qt's wayland
// platform.
QString session_lines()
{
    const QString type = qEnvironmentVariable("XDG_SESSION_TYPE");
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    QString kind = platform::is_wayland() ? QStringLiteral("Wayland") : QStringLiteral("X11");
    if (os::IS_WINDOWS)
        kind = QStringLiteral("Windows");
    if (os::in_flatpak())
        kind += QStringLiteral(" in Flatpak");
    QString compositor;
    if (!qEnvironmentVariable("SWAYSOCK").isEmpty())
        compositor = QStringLiteral("sway");
    else if (bus_has(QStringLiteral("org.kde.KWin")))
        compositor = QStringLiteral("KWin");
    else if (bus_has(QStringLiteral("org.gnome.Shell")))
        compositor = QStringLiteral("GNOME Shell (Mutter)");
    else
        compositor = QStringLiteral("unbekannt");
    QStringList lines;
    lines << QStringLiteral("Sitzung: %1 (XDG_SESSION_TYPE=%2, WAYLAND_DISPLAY=%3, DISPLAY=%4)")
                 .arg(kind, type.isEmpty() ? QStringLiteral("-") : type,
                      qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("-")),
                      qEnvironmentVariable("DISPLAY", QStringLiteral("-")));
    lines << QStringLiteral("Desktop: %1, Compositor: %2, Qt-Plattform: %3")
                 .arg(desktop.isEmpty() ? QStringLiteral("-") : desktop, compositor,
                      QGuiApplication::platformName());
    if (QGuiApplication::platformName() == QLatin1String("wayland"))
        lines << (capture::layer_shell::active()
                      ? QStringLiteral("Bereichsauswahl: layer-shell, eine Fläche je Bildschirm")
                      : QStringLiteral("Bereichsauswahl: Vollbildfenster (kein layer-shell)"));
    return lines.join(QLatin1Char('\n'));
}

// Tries every source this session offers once. Sources that read single screens do so, which shows each
// screen's own scale.
std::vector<Probe> probe_sources(const capture::Source& chosen)
{
    std::vector<Probe> probes;
    const QList<QScreen*> screens = QGuiApplication::screens();
    // Outside Wayland only the Qt grab is tried, giving one image of all screens, and it is the
    // only row.
    if (!chosen.wayland) {
        probes.push_back(timed(QStringLiteral("X11/Qt"), [] {
            return std::vector<QImage>{capture::grab_all_screens(capture::Source{})};
        }));
        return probes;
    }
    if (kwin_screenshot::available()) {
        // KWin is asked once per screen, by screen name, so a two-screen session yields two
        // images.
        probes.push_back(timed(QStringLiteral("KWin direkt"), [&screens] {
            std::vector<QImage> images;
            for (QScreen* screen : screens)
                images.push_back(
                    kwin_screenshot::capture(QStringLiteral("screen"), screen->name(), PROBE_LIMIT_MS));
            return images;
        }));
    } else {
        // Sources that cannot be tried still get a row, with ok false and the reason as detail.
        probes.push_back(Probe{QStringLiteral("KWin direkt"), false, QStringLiteral("nicht angeboten"), {}});
    }
    if (portal::available()) {
        probes.push_back(timed(QStringLiteral("Screenshot-Portal"),
                               [] { return std::vector<QImage>{portal::screenshot(PROBE_LIMIT_MS)}; }));
    } else {
        probes.push_back(
            Probe{QStringLiteral("Screenshot-Portal"), false, QStringLiteral("nicht vorhanden"), {}});
    }
    // Helper programs are looked up in the cleaned subprocess environment, not in the process's
    // own environment.
    const QProcessEnvironment env = clean_subprocess_env();
    for (const capture::WaylandSource& source : capture::WAYLAND_SOURCES()) {
        if (find_program(source.program, env).isEmpty()) {
            probes.push_back(Probe{source.program, false, QStringLiteral("nicht installiert"), {}});
            continue;
        }
        probes.push_back(timed(source.program, [&source, &screens] {
            std::vector<QImage> images;
            // A helper without a per-output command runs once in its full-screen form. Otherwise
            // "{output}" in its command is replaced by each screen's name, one run per screen.
            if (source.output.isEmpty()) {
                images.push_back(capture::run_source(source.fullscreen, PROBE_LIMIT_MS));
                return images;
            }
            for (QScreen* screen : screens) {
                QStringList command = source.output;
                command.replaceInStrings(QStringLiteral("{output}"), screen->name());
                images.push_back(capture::run_source(command, PROBE_LIMIT_MS));
            }
            return images;
        }));
    }
    return probes;
}

const Probe* find(const std::vector<Probe>& probes, const QString& name)
{
    for (const Probe& probe : probes) {
        if (probe.name == name)
            return &probe;
    }
    return nullptr;
}

// The sources the program tries for the user's choice, in order, by their probe names.
QStringList used_sources(const capture::Source& chosen)
{
    if (!chosen.wayland)
        return {QStringLiteral("X11/Qt")};
    QStringList used;
    if (chosen.kwin)
        used << QStringLiteral("KWin direkt");
    if (chosen.kwin && chosen.preferred == QLatin1String(capture::KWIN))
        return used; // KWin's refusals are errors then
    // After KWin comes either the portal or the configured full-screen command. That command is
    // listed by its first word, and collect compares this entry against the probe names.
    if (chosen.portal)
        used << QStringLiteral("Screenshot-Portal");
    else if (chosen.fullscreen_command)
        used << chosen.fullscreen_command->value(0);
    return used;
}

QString screen_lines(const std::vector<Probe>& probes)
{
    // A source that read every screen singly tells each screen's scale in device pixels.
    const Probe* single = nullptr;
    // A probe qualifies only when it succeeded with exactly one image per screen. X11/Qt always
    // returns one combined image, which with a single screen would look like a per-screen read, so
    // it is excluded then. The ternary below keeps the first qualifying probe in probe order.
    const int count = QGuiApplication::screens().size();
    for (const Probe& probe : probes) {
        if (probe.ok && int(probe.images.size()) == count &&
            (count > 1 || probe.name != QLatin1String("X11/Qt")))
            single = single ? single : &probe;
    }
    QStringList lines{QStringLiteral("Bildschirme:")};
    int index = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        QString line = QStringLiteral("  %1: %2x%3 bei %4,%5, Qt-Verhältnis %6")
                           .arg(screen->name())
                           .arg(g.width())
                           .arg(g.height())
                           .arg(g.x())
                           .arg(g.y())
                           .arg(screen->devicePixelRatio());
        // The scale is image width divided by Qt geometry width: a 2560-pixel image of a screen
        // 1280 wide gives 2. Images are paired with screens by index. The width check avoids a
        // division by zero.
        if (single && g.width() > 0) {
            const QImage& image = single->images[size_t(index)];
            line += QStringLiteral(", Skalierung %1 (%2 Pixel laut %3)")
                        .arg(double(image.width()) / g.width())
                        .arg(size_text(image), single->name);
        }
        lines << line;
        ++index;
    }
    return lines.join(QLatin1Char('\n'));
}

// Screenshot portal support is read from the portal's version property. If the portal service is
// absent or the property cannot be read, the line says "nein" with the reason.
QString portal_lines()
{
    QString screenshot = QStringLiteral("nein");
    QString error;
    if (bus_has(QString::fromLatin1(platform::PORTAL_SERVICE))) {
        const QVariant version = property(
            QString::fromLatin1(platform::PORTAL_SERVICE), QString::fromLatin1(platform::PORTAL_PATH),
            QString::fromLatin1(portal::SCREENSHOT), QStringLiteral("version"), &error);
        screenshot = version.isValid() ? QStringLiteral("ja (Version %1)").arg(version.toUInt())
                                       : QStringLiteral("nein (%1)").arg(error);
    } else {
        screenshot = QStringLiteral("nein (kein xdg-desktop-portal auf dem Session-Bus)");
    }
    return QStringLiteral("Portale: Screenshot %1; GlobalShortcuts %2")
        .arg(screenshot, yes_no(shortcuts_portal::available()));
}

// Reads the desktop entry named by KWIN_ENTRY from the applications folder under the desktop data
// directory. The entry passes only if it contains an Exec line with the running executable in
// quotes, and if the screenshot interface follows directly after
// "X-KDE-DBUS-Restricted-Interfaces=". A missing grant is reported before a wrong program. An
// unknown running executable never matches.
QString kwin_entry_line()
{
    const QString folder =
        QDir(QString::fromStdString(platform::desktop_data_dir())).filePath(QStringLiteral("applications"));
    const QString path = QDir(folder).filePath(QString::fromStdString(platform::KWIN_ENTRY()));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("KWin-Berechtigung: kein Eintrag (%1)").arg(path);
    const QString text = QString::fromUtf8(file.readAll());
    const std::optional<std::string> running = platform::running_executable();
    const QString exec = running ? QString::fromStdString(*running) : QString();
    const bool matches = !exec.isEmpty() && text.contains(QStringLiteral("Exec=\"%1\"").arg(exec));
    const bool grants = text.contains(QStringLiteral("X-KDE-DBUS-Restricted-Interfaces=") +
                                      QString::fromLatin1(kwin_screenshot::INTERFACE));
    QString verdict = matches && grants ? QStringLiteral("passt")
                      : !grants         ? QStringLiteral("gibt ScreenShot2 nicht frei")
                                        : QStringLiteral("nennt ein anderes Programm als %1").arg(exec);
    return QStringLiteral("KWin-Berechtigung: %1 (%2)").arg(verdict, path);
}

// Reads the keys of every slot from hotkey_0 upward and reports how each set key is bound. Without
// system-owned hotkeys it reports the hook. When KDE's global shortcut service is present, it
// compares the key against KDE's registration. Otherwise it reports that the key is registered
// with the portal when the tray starts. Slots print numbered from 1.
QString hotkey_lines(const Config& config)
{
    QStringList keys;
    for (int slot = 0; slot < HotkeyController::SLOTS; ++slot)
        keys << config.get(QStringLiteral("hotkey_%1").arg(slot)).toString();
    QStringList lines;
    if (!HotkeyController::system_owns_hotkeys()) {
        lines << QStringLiteral(
            "Tastenkürzel: Tastatur-Hook (X11/Windows), keine Anmeldung beim System nötig");
    } else {
        const bool portal = shortcuts_portal::available();
        const bool kde = kglobalaccel::available();
        lines << QStringLiteral("Tastenkürzel: Shortcut-Portal (GlobalShortcuts) %1, KDE-Tastenkürzel %2")
                     .arg(portal ? QStringLiteral("vorhanden") : QStringLiteral("fehlt"),
                          kde ? QStringLiteral("vorhanden") : QStringLiteral("fehlt"));
        if (!portal && !kde)
            lines << QStringLiteral(
                "  Ohne Portal gehen globale Tastenkürzel hier nicht; Tastenkürzel in den "
                "Systemeinstellungen auf \"lumora-desktop screenshot\" legen.");
    }
    bool any = false;
    for (int slot = 0; slot < HotkeyController::SLOTS; ++slot) {
        if (keys[slot].isEmpty())
            continue;
        any = true;
        QString state;
        if (!HotkeyController::system_owns_hotkeys()) {
            state = QStringLiteral("wird vom Hook beobachtet, solange die Tray-Anwendung läuft");
        } else if (kglobalaccel::available()) {
            const std::optional<QString> registered = kglobalaccel::read_key(
                HotkeyController::shortcut_id(slot), HotkeyController::description(slot));
            // No answer or an empty key means not registered; a different key is shown with the
            // key KDE holds.
            state = !registered || registered->isEmpty() ? QStringLiteral("bei KDE nicht registriert")
                    : *registered == keys[slot]
                        ? QStringLiteral("bei KDE registriert")
                        : QStringLiteral("bei KDE als %1 registriert").arg(*registered);
        } else {
            state = QStringLiteral("wird beim Start der Tray-Anwendung beim Portal angemeldet");
        }
        lines << QStringLiteral("  Taste %1: %2 – %3").arg(slot + 1).arg(keys[slot], state);
    }
    if (!any)
        lines << QStringLiteral("  keine Taste eingestellt");
    return lines.join(QLatin1Char('\n'));
}

// A StatusNotifierWatcher on the bus takes precedence, and its host flag is shown, or the error if
// it cannot be read. The XEmbed tray counts only on X11.
QString tray_line()
{
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    if (bus_has(watcher)) {
        QString error;
        const QVariant host = property(watcher, QStringLiteral("/StatusNotifierWatcher"), watcher,
                                       QStringLiteral("IsStatusNotifierHostRegistered"), &error);
        return QStringLiteral("Tray: StatusNotifierWatcher (Host angemeldet: %1)")
            .arg(host.isValid() ? yes_no(host.toBool()) : error);
    }
    if (capture::on_x11() && QSystemTrayIcon::isSystemTrayAvailable())
        return QStringLiteral("Tray: XEmbed-Systemabschnitt");
    return QStringLiteral("Tray: keiner gefunden (das Fenster bleibt dann offen; Schließen beendet nicht)");
}

// The service counts as present when it is running or can be started. From GetServerInformation,
// the first and third values are printed, which the notification specification defines as server
// name and version.
QString notification_line()
{
    const QString service = QStringLiteral("org.freedesktop.Notifications");
    if (!bus_has(service) && !bus_can_start(service))
        return QStringLiteral("Benachrichtigungen: kein Dienst (org.freedesktop.Notifications fehlt)");
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"), service,
                                       QStringLiteral("GetServerInformation"));
    const QDBusMessage reply = bus().call(call, QDBus::Block, PROBE_LIMIT_MS);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return QStringLiteral("Benachrichtigungen: Dienst antwortet nicht (%1)")
            .arg(reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")
                     ? limit_text()
                     : reply.errorMessage());
    const QList<QVariant> info = reply.arguments();
    return QStringLiteral("Benachrichtigungen: %1 %2")
        .arg(info.value(0).toString(), info.value(2).toString());
}

// On Windows the credential store is named without any check. Elsewhere, the Secret Service's
// default collection alias is asked for its Locked property, and an unreadable property is
// reported with the error.
QString secret_line()
{
    if (os::IS_WINDOWS)
        return QStringLiteral("Anmeldedaten: Windows-Anmeldeinformationsverwaltung");
    const QString service = QStringLiteral("org.freedesktop.secrets");
    if (!bus_has(service) && !bus_can_start(service))
        return QStringLiteral("Secret Service: fehlt (Anmeldung kann das Gerätetoken nicht sicher ablegen)");
    QString error;
    const QVariant locked =
        property(service, QStringLiteral("/org/freedesktop/secrets/aliases/default"),
                 QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked"), &error);
    if (!locked.isValid())
        return QStringLiteral("Secret Service: vorhanden, Standard-Sammlung nicht lesbar (%1)").arg(error);
    return QStringLiteral("Secret Service: vorhanden, Standard-Sammlung %1")
        .arg(locked.toBool() ? QStringLiteral("gesperrt") : QStringLiteral("entsperrt"));
}

// Lists which of wl-copy, xclip and xsel are found in the cleaned environment, plus Klipper if it
// is on the bus.
QString clipboard_line()
{
    QStringList found;
    const QProcessEnvironment env = clean_subprocess_env();
    for (const char* program : {"wl-copy", "xclip", "xsel"}) {
        if (!find_program(QString::fromLatin1(program), env).isEmpty())
            found << QString::fromLatin1(program);
    }
    if (bus_has(QStringLiteral("org.kde.klipper")))
        found << QStringLiteral("Klipper");
    return QStringLiteral("Zwischenablage-Helfer: ") +
           (found.isEmpty() ? QStringLiteral("keine (nur Qts eigene Zwischenablage)")
                            : found.join(QStringLiteral(", ")));
}

} // namespace

// An empty screenshot_tool setting means the automatic choice. capture_works depends only on the
// sources in used order, so a working source the program would not try does not count. The result
// line either names the working source, or says that no source fits this session (used is empty),
// or says that the sources tried gave no picture.
Report collect(const Config& config)
{
    const QString preferred = config.get(QStringLiteral("screenshot_tool")).toString();
    const capture::Source chosen =
        capture::select_source(preferred.isEmpty() ? QString::fromLatin1(capture::AUTO) : preferred);
    const std::vector<Probe> probes = probe_sources(chosen);
    Report report;
    const QStringList used = used_sources(chosen);
    QString working;
    for (const QString& name : used) {
        const Probe* probe = find(probes, name);
        if (probe && probe->ok) {
            working = name;
            break;
        }
    }
    report.capture_works = !working.isEmpty();

    QStringList lines;
    lines << QStringLiteral("%1 %2 – Diagnose")
                 .arg(QString::fromUtf8(APP_NAME), QString::fromUtf8(APP_VERSION));
    lines << session_lines();
    lines << screen_lines(probes);
    lines << QStringLiteral("Bildquellen (je einmal versucht, höchstens %1 s):").arg(PROBE_LIMIT_MS / 1000);
    for (const Probe& probe : probes)
        lines << QStringLiteral("  %1: %2").arg(probe.name, probe.detail);
    lines << QStringLiteral("Gewählte Quelle (Einstellung \"%1\"): %2")
                 .arg(chosen.preferred,
                      used.isEmpty() ? QStringLiteral("keine") : used.join(QStringLiteral(", dann ")));
    lines << portal_lines();
    if (!os::IS_WINDOWS)
        lines << kwin_entry_line();
    lines << hotkey_lines(config);
    lines << tray_line();
    lines << notification_line();
    lines << secret_line();
    lines << clipboard_line();
    if (report.capture_works) {
        lines << QStringLiteral("Ergebnis: Aufnahme funktioniert über %1.").arg(working);
    } else if (used.isEmpty()) {
        lines << QStringLiteral(
            "Ergebnis: Keine Aufnahme möglich. Unter Wayland grim (wlroots), spectacle (KDE) "
            "oder gnome-screenshot installieren oder xdg-desktop-portal mit einem "
            "Screenshot-Backend einrichten.");
    } else {
        lines << QStringLiteral(
                     "Ergebnis: Keine Aufnahme möglich: %1 lieferte kein Bild (siehe Bildquellen). "
                     "Eine andere Quelle in den Einstellungen unter \"Bildschirm lesen (Wayland)\" "
                     "wählen oder die genannte Ursache beheben.")
                     .arg(used.join(QStringLiteral(", ")));
    }
    report.text = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    return report;
}

// A GuardedApplication is created only when no Qt application exists. configure_qt and the
// layer-shell request run before it is constructed, and argv[0] points into program's bytes.
int run_command()
{
    std::unique_ptr<GuardedApplication> app;
    QByteArray program;
    int argc = 1;
    char* argv[2] = {nullptr, nullptr};
    if (!QCoreApplication::instance()) {
        platform::configure_qt();
        capture::layer_shell::request();
        program = QFile::encodeName(paths::executable_path());
        argv[0] = program.data();
        app = std::make_unique<GuardedApplication>(argc, argv);
    }
    Config config;
    const Report report = collect(config);
    console::out(report.text);
    // The exit code is 1 when no used source works or when writing to standard output failed.
    return report.capture_works && !console::output_failed() ? 0 : 1;
}

} // namespace lumora::diagnose
