#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/pipeline/capture_controller.h"
#include "app/settings/preferences.h"
#include "core/config.h"
#include "service/account.h"
#include "service/prefsync.h"
#include "update/update_worker.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QSystemTrayIcon;
class QTimer;
class QToolButton;

namespace lumora {

class HotkeyControl;
class LoginPage;
struct SettingsChoice;

// The program's one main window and the owner of everything that lives as long as the tray instance: the
// settings and their working copy, the signed-in account, the sign-in page, the tray icon. Closing it hides
// it into the tray; "Beenden" ends the program.
class LumoraWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int PAGE_LOGIN = 0;
    static constexpr int PAGE_MAIN = 1;
    static constexpr int PAGE_WIDTH = 324;
    // Texts of the mode buttons; button i stands for the i-th entry of SCREENSHOT_MODES_UI.
    static QStringList MODE_LABELS();

    explicit LumoraWindow(QWidget* parent = nullptr);
    ~LumoraWindow() override;

    void show_window();
    void quit_application();
    void load_settings();
    void save_settings();
    QString current_mode() const;
    void show_page();
    void show_advanced_settings();
    void show_info();
    void open_gallery();
    // Fixes the page stack to the current page's height for the fixed width; the window follows.
    void fit();

    // The info box's text for the current account and image source.
    QString info_text() const;

    // Applies the accepted settings dialog's values. upload_loaded: the upload settings the dialog was
    // opened with (none when signed out; an object with "error" when they could not be loaded).
    void apply_settings(const SettingsChoice& values,
                        const std::optional<nlohmann::ordered_json>& upload_loaded);

    // Capture to upload: status line, last link, preference sync.
    void take_screenshot();
    void copy_last_url();
    void sync_prefs(bool push = false);
    void set_upload_status(const QString& text, const QString& state = {});
    void update_last_url();

    // Sign-in and sign-out.
    void logout();
    LoginPage* login_page() const { return login_page_; }

    // Hotkey control and update banner.
    void record_hotkey();
    void clear_hotkey();
    void check_for_updates(bool manual = false);
    void start_update();
    QFrame* update_banner() const { return update_banner_; }
    const update::OptionalRelease& pending_release() const { return pending_release_; }
    // Keys the update manifests must be signed with.
    QStringList update_keys = update::PUBLIC_KEYS();

    const std::optional<account::Record>& account() const { return account_; }
    const Preferences& prefs() const { return prefs_; }
    const QStringList& hotkeys() const { return prefs_.hotkeys; }
    const QString& last_url() const { return prefs_.last_link; }
    QSystemTrayIcon* tray_icon() const { return tray_icon_; }
    QMenu* window_menu() const { return menu_; }
    QMenu* tray_menu() const { return tray_menu_; }
    Config& config() { return config_; }

    // The capture road; the window shows its status and link.
    pipeline::CaptureController* capture_controller() const { return capture_; }

Q_SIGNALS:
    void prefs_synced(const QString& kind, const lumora::prefsync::Answer& answer);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* build_brand_row();
    QToolButton* build_menu_button();
    QWidget* build_main_page();
    void setup_tray();
    void signed_in(const account::TokenResult& result);

    void on_prefs_synced(const QString& kind, const prefsync::Answer& answer);

    void refresh_hotkey_controls();
    void start_hotkey_listeners();
    void stop_hotkey_listeners();
    void restart_hotkey_listeners();
    void hand_over_hotkeys(const QStringList& before);
    void hide_update_banner();

    // The capture controller's wiring (main_window_pipeline.cpp).
    void setup_capture();
    pipeline::CaptureSettings capture_settings() const;
    void on_sign_in_revoked(const QString& message);

    // The update banner (main_window_update.cpp).
    void build_update_banner();
    void on_update_found(const update::OptionalRelease& release, bool manual);
    void on_update_check_failed(const QString& message, bool manual);
    void on_update_progress(qint64 done, qint64 total);
    void on_update_downloaded(const QString& path);
    void on_update_failed(const QString& message);
    void on_update_worker_finished(UpdateWorker* worker);
    void show_update_banner();
    // Ends a running check or download before the window goes (the window's end is the program's).
    void stop_update_worker();
    static constexpr unsigned long UPDATE_STOP_WAIT_MS = 3000;

    Config config_;
    std::optional<account::Record> account_;
    Preferences prefs_;
    QTimer* update_timer_ = nullptr;
    pipeline::CaptureController* capture_ = nullptr; // child of the window

    QStackedWidget* pages_ = nullptr;
    LoginPage* login_page_ = nullptr;
    QFrame* update_banner_ = nullptr;
    QLabel* update_text_ = nullptr;
    QPushButton* update_notes_ = nullptr;
    QPushButton* update_later_ = nullptr;
    QPushButton* update_button_ = nullptr;
    QPointer<UpdateWorker> update_worker_;
    update::OptionalRelease pending_release_;
    QMenu* menu_ = nullptr;
    QAction* gallery_action_ = nullptr;
    QAction* logout_action_ = nullptr;
    QLabel* account_label_ = nullptr;
    QButtonGroup* modes_ = nullptr;
    QLabel* status_ = nullptr;
    QLineEdit* hotkey_display_ = nullptr;
    QCheckBox* hotkey_switch_ = nullptr;
    HotkeyControl* hotkey_control_ = nullptr; // child of the window
    QLabel* last_url_label_ = nullptr;
    QPushButton* copy_button_ = nullptr;
    QPushButton* open_button_ = nullptr;
    QSystemTrayIcon* tray_icon_ = nullptr;
    QMenu* tray_menu_ = nullptr;
};

} // namespace lumora
