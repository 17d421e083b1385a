/*
 * Turns the stored settings into one Preferences value and back. read_all builds every member
 * through a key reader, so defaults and load share the same checks. Choice fields read in from
 * outside their lists fall back to a fixed choice: the first mode, the first image source, or the
 * default update channel. A stored last link that fails answers::usable_link reads as empty. save
 * writes the members back one key at a time through settings_schema::write. operator== compares
 * all of them.
 */
#include "app/settings/preferences.h"

#include <functional>

#include "core/config.h"
#include "core/constants.h"
#include "core/settings_schema.h"
#include "platform/platform.h"
#include "service/answers.h"
#include "update/manifest.h"

namespace lumora {
namespace {

const QString REGION_LIVE = QStringLiteral("live");

// Slot 0 gives "hotkey_0", slot 3 gives "hotkey_3", matching the range HOTKEY_SLOTS loops over.
QString hotkey_key(int slot)
{
    return QStringLiteral("hotkey_%1").arg(slot);
}

// The same list, in the same order, that the settings dialog puts in its image-source box, so a
// stored source can be checked against what the box can show.
QStringList image_sources()
{
    QStringList sources;
    for (const std::string& name : platform::SCREENSHOT_TOOLS_UI())
        sources << QString::fromStdString(name);
    return sources;
}

// Builds the value from a typed reader of the stored keys (the store, or the schema's defaults).
Preferences read_all(const std::function<QVariant(const QString&)>& read)
{
    Preferences prefs;
    // Assigns by index into the four entries the member initializer already holds, so the list
    // keeps exactly HOTKEY_SLOTS entries.
    for (int slot = 0; slot < Preferences::HOTKEY_SLOTS; ++slot)
        prefs.hotkeys[slot] = read(hotkey_key(slot)).toString();

    const QStringList modes = SCREENSHOT_MODES_UI();
    const QString mode = read(QStringLiteral("mode")).toString();
    // A stored mode missing from the list, for example one left by an older label, reads as the
    // first listed mode.
    prefs.mode = modes.contains(mode) ? mode : modes.first();

    const QStringList sources = image_sources();
    const QString source = read(QStringLiteral("screenshot_tool")).toString();
    // value(0) gives an empty string when the platform lists no source, where first() could not be
    // used.
    prefs.source = sources.contains(source) ? source : sources.value(0);

    const QString channel = read(QStringLiteral("update_channel")).toString();
    prefs.update_channel = update::is_channel(channel) ? channel : update::default_channel();

    prefs.delay = read(QStringLiteral("delay")).toInt();
    // Only the exact text "live" counts as live; "frozen", empty or any other text reads as false.
    prefs.live = read(QStringLiteral("region_capture")).toString() == REGION_LIVE;
    prefs.notify = read(QStringLiteral("notifications")).toBool();
    prefs.direct_link = read(QStringLiteral("direct_link")).toBool();
    prefs.tray = read(QStringLiteral("tray_minimize")).toBool();
    prefs.save_locally = read(QStringLiteral("save_locally")).toBool();
    prefs.folder = read(QStringLiteral("local_save_path")).toString();
    prefs.pattern = read(QStringLiteral("filename_pattern")).toString();
    prefs.auto_update = read(QStringLiteral("auto_update")).toBool();
    prefs.sync = read(QStringLiteral("sync/enabled")).toBool();
    // Shown, copied and opened: only an http(s) link, whatever the file holds ("file:///etc/passwd").
    const QString last_link = read(QStringLiteral("last_url")).toString();
    prefs.last_link = answers::usable_link(last_link) ? last_link : QString();
    return prefs;
}

} // namespace

Preferences Preferences::defaults()
{
    // Defaults go through the same read_all checks, so a schema default outside its choices is
    // replaced the same way a stored one is.
    return read_all([](const QString& key) { return settings_schema::find(key)->default_value(); });
}

Preferences Preferences::load(const Config& config)
{
    return read_all([&config](const QString& key) { return settings_schema::read(config, key); });
}

void Preferences::save(Config& config) const
{
    using settings_schema::write;
    // value(slot) gives an empty string for a slot the list lacks, so a short list writes empty
    // hotkeys instead of reading out of range.
    for (int slot = 0; slot < HOTKEY_SLOTS; ++slot)
        write(config, hotkey_key(slot), hotkeys.value(slot));
    write(config, QStringLiteral("mode"), mode);
    write(config, QStringLiteral("delay"), delay);
    write(config, QStringLiteral("notifications"), notify);
    write(config, QStringLiteral("direct_link"), direct_link);
    write(config, QStringLiteral("tray_minimize"), tray);
    write(config, QStringLiteral("screenshot_tool"), source);
    // The bool is stored as text, so the file holds "live" or "frozen" and read_all maps it back.
    write(config, QStringLiteral("region_capture"), live ? REGION_LIVE : QStringLiteral("frozen"));
    write(config, QStringLiteral("save_locally"), save_locally);
    write(config, QStringLiteral("local_save_path"), folder);
    write(config, QStringLiteral("filename_pattern"), pattern);
    write(config, QStringLiteral("auto_update"), auto_update);
    write(config, QStringLiteral("update_channel"), update_channel);
    write(config, QStringLiteral("sync/enabled"), sync);
}

// Every member is compared, last_link included, even though save does not write it.
bool Preferences::operator==(const Preferences& other) const
{
    return mode == other.mode && delay == other.delay && source == other.source && live == other.live &&
           notify == other.notify && direct_link == other.direct_link && tray == other.tray &&
           save_locally == other.save_locally && folder == other.folder && pattern == other.pattern &&
           auto_update == other.auto_update && update_channel == other.update_channel && sync == other.sync &&
           hotkeys == other.hotkeys && last_link == other.last_link;
}

} // namespace lumora
