#pragma once

#include <QString>
#include <QStringList>

namespace lumora {

class Config;

// The tray instance's own settings as one typed value: what the window shows, the pipeline captures with,
// the hotkeys listen for and the settings dialog edits. Read and written through the settings schema under
// the stored keys named beside each member; values outside their choices read as the defaults.
struct Preferences {
    static constexpr int HOTKEY_SLOTS = 4;

    QString mode;             // "mode": a label of SCREENSHOT_MODES_UI
    int delay = 0;            // "delay": seconds before a capture
    QString source;           // "screenshot_tool": one of the platform's image sources
    bool live = false;        // "region_capture": "live" or "frozen"
    bool notify = true;       // "notifications"
    bool direct_link = false; // "direct_link"
    bool tray = true;         // "tray_minimize": closing the window hides it into the tray
    bool save_locally = false;
    QString folder;                                                  // "local_save_path"
    QString pattern;                                                 // "filename_pattern"
    bool auto_update = false;                                        // "auto_update"
    QString update_channel;                                          // "update_channel"
    bool sync = true;                                                // "sync/enabled"
    QStringList hotkeys{QString(), QString(), QString(), QString()}; // "hotkey_0" … "hotkey_3"
    // "last_url": read here, stored only by the capture road when a link comes.
    QString last_link;

    // Every member at the schema's default (the folder is the user's "Pictures").
    static Preferences defaults();
    // The stored values.
    static Preferences load(const Config& config);
    // Writes every member under its key, except the last link.
    void save(Config& config) const;

    bool operator==(const Preferences& other) const;
    bool operator!=(const Preferences& other) const { return !(*this == other); }
};

} // namespace lumora
