#pragma once

#include <QDialog>
#include <QPointer>
#include <array>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/settings/preferences.h"
#include "editor/keymap.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QVBoxLayout;
class QWidget;

namespace lumora {

// Records one key for a settings field and hands it to done: a global hotkey name in single-key mode, a Qt
// key combination in portable text in combination mode; empty when the user cancelled or pressed nothing.
// It may answer at once or later from the event loop; it never waits in a loop of its own.
using KeyRecorder =
    std::function<void(QWidget* parent, bool combination, std::function<void(const QString& key)> done)>;
// The hotkey recorder dialog of the hotkeys subsystem, window-modal over parent.
KeyRecorder default_key_recorder();

// The account's upload settings as chosen in the dialog.
struct UploadChoice {
    QString domain;
    int retention_days = 0;
    bool operator==(const UploadChoice& other) const
    {
        return domain == other.domain && retention_days == other.retention_days;
    }
};

// What an accepted dialog hands back.
struct SettingsChoice {
    // The preferences handed in with the dialog's values; mode, last link and hotkey slot 0 pass through,
    // as does the direct link when the upload section does not offer it.
    Preferences prefs;
    keymap::Values editor_keys;
    bool autostart = false;
    // Only when the upload section has its controls (an account's answer without "error").
    std::optional<UploadChoice> upload;
};

// The modal "Einstellungen" window. It shows the preferences and editor shortcuts handed in, validates the
// shortcuts and hands the values back from get_settings; it writes no setting itself except through the
// file-manager button, which acts at once. Its own questions, the recorder and the folder chooser open
// window-modal over it and answer through their signals; one of each at a time.
// upload: none when no account is signed in, the account's upload-settings answer, or an object with only
// "error" when reading failed.
class AdvancedSettingsDialog : public QDialog {
    Q_OBJECT
public:
    AdvancedSettingsDialog(QWidget* parent, const Preferences& prefs, const keymap::Values& editor_keys,
                           const std::optional<nlohmann::ordered_json>& upload,
                           KeyRecorder recorder = default_key_recorder());

    // The values as the dialog shows them now.
    SettingsChoice get_settings() const;
    // Every action with its text (empty for none), then the wheel and drag modifiers.
    keymap::Values editor_keys() const;

    void set_editor_key(const QString& action, const QString& portable);
    void set_editor_keys(const keymap::Values& values);
    void record_editor_key(const QString& action);
    void record_hotkey(int slot);
    void clear_hotkey(int slot);
    void select_local_save_path();
    void toggle_dolphin_integration();

    void accept() override;

private:
    void build_upload_section(QVBoxLayout* content, const nlohmann::ordered_json& upload);
    void build_hotkey_section(QVBoxLayout* content);
    void build_capture_section(QVBoxLayout* content);
    void build_editor_section(QVBoxLayout* content);
    void build_local_section(QVBoxLayout* content);
    void build_program_section(QVBoxLayout* content);
    void build_file_manager_section(QVBoxLayout* content);
    void load_settings(const keymap::Values& editor_keys);
    void refresh_conflicts();
    void update_file_manager_button();
    void show_retention(int days);
    void show_hotkey(int slot, const QString& name);
    // Runs the recorder unless a recording is under way; done gets the key (empty for none).
    void record(bool combination, std::function<void(const QString& key)> done);

    KeyRecorder recorder_;
    bool recording_ = false;
    QPointer<QWidget> chooser_;
    QPointer<QWidget> question_;
    Preferences prefs_;
    bool autostart_was_ = false;

    // Uploads (absent without an answer or with an error).
    QComboBox* domain_ = nullptr;
    QSlider* retention_ = nullptr;
    QLabel* retention_label_ = nullptr;
    QCheckBox* direct_link_ = nullptr;

    std::array<QLineEdit*, 3> hotkey_fields_{};

    QSpinBox* delay_ = nullptr;
    QComboBox* tool_ = nullptr;
    QComboBox* region_ = nullptr;

    std::map<QString, QString> editor_values_;
    std::map<QString, QLineEdit*> editor_fields_;
    QComboBox* wheel_modifier_ = nullptr;
    QComboBox* drag_modifier_ = nullptr;
    QLabel* conflict_label_ = nullptr;

    QCheckBox* save_locally_ = nullptr;
    QLineEdit* save_path_ = nullptr;
    QLineEdit* pattern_ = nullptr;

    QCheckBox* notify_ = nullptr;
    QCheckBox* tray_ = nullptr;
    QCheckBox* autostart_ = nullptr;
    QComboBox* channel_ = nullptr;
    QCheckBox* auto_update_ = nullptr;
    QCheckBox* sync_prefs_ = nullptr;

    QPushButton* file_manager_button_ = nullptr;
};

// Opens the dialog window-modal over parent and returns at once; it deletes itself once closed, and
// accepted hands the values of a dialog closed with "Speichern".
AdvancedSettingsDialog* open_settings_dialog(QWidget* parent, const Preferences& prefs,
                                             const keymap::Values& editor_keys,
                                             const std::optional<nlohmann::ordered_json>& upload,
                                             std::function<void(const SettingsChoice&)> accepted,
                                             KeyRecorder recorder = default_key_recorder());

} // namespace lumora
