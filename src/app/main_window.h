#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/pipeline/capture_controller.h"
#include "app/settings/preferences.h"
#include "app/view/update_banner.h"
#include "core/config.h"
#include "service/account.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QSystemTrayIcon;
class QToolButton;

namespace lumora {

class AccountController;
class HotkeyController;
class LoginPage;
class TrayController;
class UpdateController;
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

    // Capture to upload: status line, last link.
    void take_screenshot();
    void copy_last_url();
    void set_upload_status(const QString& text, const QString& state = {});
    void update_last_url();

    // Sign-in and sign-out.
    void logout();
    LoginPage* login_page() const { return login_page_; }

    UpdateBanner* update_banner() const { return update_banner_; }

    AccountController* account_controller() const { return account_; }
    HotkeyController* hotkey_controller() const { return hotkeys_; }
    TrayController* tray() const { return tray_; }
    UpdateController* updates() const { return updates_; }

    const std::optional<account::Record>& account() const;
    const Preferences& prefs() const { return prefs_; }
    const QStringList& hotkeys() const { return prefs_.hotkeys; }
    const QString& last_url() const { return prefs_.last_link; }
    QSystemTrayIcon* tray_icon() const;
    QMenu* window_menu() const { return menu_; }
    QMenu* tray_menu() const;
    Config& config() { return config_; }

    // The capture road; the window shows its status and link.
    pipeline::CaptureController* capture_controller() const { return capture_; }

Q_SIGNALS:

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* build_brand_row();
    QToolButton* build_menu_button();
    QWidget* build_main_page();
    void connect_controllers();
    void show_hotkey_row();

    // The capture controller's wiring (main_window_pipeline.cpp).
    void setup_capture();
    pipeline::CaptureSettings capture_settings() const;

    Config config_;
    Preferences prefs_;
    pipeline::CaptureController* capture_ = nullptr; // children of the window
    AccountController* account_ = nullptr;
    HotkeyController* hotkeys_ = nullptr;
    TrayController* tray_ = nullptr;
    UpdateController* updates_ = nullptr;

    QStackedWidget* pages_ = nullptr;
    LoginPage* login_page_ = nullptr;
    UpdateBanner* update_banner_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* gallery_action_ = nullptr;
    QAction* logout_action_ = nullptr;
    QLabel* account_label_ = nullptr;
    QButtonGroup* modes_ = nullptr;
    QLabel* status_ = nullptr;
    QLineEdit* hotkey_display_ = nullptr;
    QPushButton* hotkey_clear_ = nullptr;
    QCheckBox* hotkey_switch_ = nullptr;
    QLabel* last_url_label_ = nullptr;
    QPushButton* copy_button_ = nullptr;
    QPushButton* open_button_ = nullptr;
};

} // namespace lumora
