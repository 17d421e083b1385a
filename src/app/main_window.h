#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

class QAction;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace lumora {

class ElidedLabel;
class LoginPage;
class UpdateBanner;

// The program's one main window, a view: the sign-in page or the main page (account, mode buttons, capture
// button, status line, hotkey row, last link), the update banner and the window menu. It shows what the
// shell tells it and reports the user's clicks as signals; it owns no service, capture or update object.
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
    // Off the screen for a capture, and back where it was after it.
    void step_aside();
    void come_back();
    // The main page for the signed-in account, or the sign-in page (name empty).
    void show_account(const QString& name, const QString& host);
    void show_sign_in();
    // The status line under the capture button; state is the style's "ok", "error", "busy" or empty.
    void set_status(const QString& text, const QString& state = {});
    // The last uploaded link (empty: nothing uploaded yet).
    void set_last_link(const QString& url);
    // The hotkey row: slot 0's key and the further slots' keys as people write them, whether the keys are
    // listened for.
    void set_hotkey_row(const QString& key, const QStringList& further, bool listening);
    // "Nach Updates suchen" in the menu; hidden where something else updates the program.
    void set_update_check_offered(bool offered);
    // The checked mode button's entry of SCREENSHOT_MODES_UI; set_mode checks the button of one.
    QString current_mode() const;
    void set_mode(const QString& mode);
    // Fixes the page stack to the current page's height for the fixed width; the window follows.
    void fit();

    LoginPage* login_page() const { return login_page_; }
    UpdateBanner* update_banner() const { return update_banner_; }
    QMenu* window_menu() const { return menu_; }

Q_SIGNALS:
    void capture_clicked();
    void mode_changed();
    void settings_requested();
    void gallery_requested();
    // "Bild öffnen …": a picture file to mark up and upload.
    void open_picture_requested();
    void history_requested();
    void update_check_requested();
    void info_requested();
    void sign_out_requested();
    void quit_requested();
    // The user closed the window; the receiver hides it into the tray or ends the program.
    void close_requested();
    void hotkey_change_requested();
    void hotkey_clear_requested();
    void hotkey_switched(bool on);
    void copy_link_requested();
    void open_link_requested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* build_brand_row();
    QToolButton* build_menu_button();
    QWidget* build_main_page();

    QStackedWidget* pages_ = nullptr;
    LoginPage* login_page_ = nullptr;
    UpdateBanner* update_banner_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* gallery_action_ = nullptr;
    QAction* open_action_ = nullptr;
    QAction* update_action_ = nullptr;
    QAction* logout_action_ = nullptr;
    QLabel* account_label_ = nullptr;
    QButtonGroup* modes_ = nullptr;
    QLabel* status_ = nullptr;
    QLineEdit* hotkey_display_ = nullptr;
    QPushButton* hotkey_clear_ = nullptr;
    QCheckBox* hotkey_switch_ = nullptr;
    ElidedLabel* last_url_label_ = nullptr;
    QPushButton* copy_button_ = nullptr;
    QPushButton* open_button_ = nullptr;
    QPoint place_before_capture_;
};

} // namespace lumora
