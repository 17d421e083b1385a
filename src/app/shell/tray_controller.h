#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <memory>

class QMenu;

namespace lumora {

// The tray icon with its menu ("Screenshot aufnehmen", "Fenster anzeigen", "Beenden") and its messages. A
// click on the icon asks for the window.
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
    // A message beside the icon, where the tray shows messages; false where it does not.
    bool show_message(const QString& title, const QString& text,
                      QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information);

Q_SIGNALS:
    void capture_requested();
    void window_requested();
    void quit_requested();
    // The user clicked the last message.
    void message_clicked();

private:
    QIcon icon_;
    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<QMenu> menu_;
};

} // namespace lumora
