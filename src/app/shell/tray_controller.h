#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

class QMenu;

namespace lumora {
namespace platform {
class DesktopNotifier;
}

// The tray icon with its menu ("Screenshot aufnehmen", "Fenster anzeigen", "Verlauf", "Beenden") and its
// messages. A click on the icon asks for the window.
class TrayController : public QObject {
    Q_OBJECT
public:
    explicit TrayController(QObject* parent = nullptr);
    ~TrayController() override;

    // The program's icon (a plain square when the icon file is missing), also the window's.
    const QIcon& icon() const { return icon_; }
    QSystemTrayIcon* tray_icon() const { return tray_; }
    QMenu* menu() const { return menu_.get(); }
    // The icon is in a tray now.
    bool shown() const;
    void set_tool_tip(const QString& text);
    // A message beside the icon, where the tray shows messages; false where it does not. Where a
    // notification service runs, it goes there directly (its body plain text, its id kept); elsewhere
    // through Qt's tray.
    bool show_message(const QString& title, const QString& text,
                      QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information);
    // Takes the program's own messages off the screen before it is read; done runs when they are gone (at
    // once when none is shown).
    void clear_messages(std::function<void()> done);

Q_SIGNALS:
    void capture_requested();
    void window_requested();
    void quit_requested();
    void history_requested();
    // The user clicked the last message.
    void message_clicked();

private:
    QIcon icon_;
    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    platform::DesktopNotifier* notifier_ = nullptr;
};

} // namespace lumora
