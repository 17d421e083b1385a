#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <memory>

class QLabel;
class QPushButton;

namespace lumora {

class KeyRecorderThread;

// The small modal dialog that assigns a key. Single-key mode (global capture hotkeys) records one key name
// through the keyboard hook and the dialog's own key events; combination mode (editor shortcuts) records a
// Qt key combination from key events only, in its portable text.
class HotkeyRecorderDialog : public QDialog {
    Q_OBJECT
public:
    explicit HotkeyRecorderDialog(QWidget* parent = nullptr, bool combination = false);
    ~HotkeyRecorderDialog() override;

    QString get_recorded_key() const { return recorded_key_; }
    bool combination() const { return combination_; }
    KeyRecorderThread* recorder_thread() const { return recorder_thread_.get(); }

    // The key name of a key event in single-key mode; empty for keys that have none.
    static QString key_name(int key, const QString& text);

public Q_SLOTS:
    void on_key_recorded(const QString& text);
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void stop_recorder();

    bool combination_;
    QString recorded_key_;
    QLabel* instruction_ = nullptr;
    QLabel* display_ = nullptr;
    QPushButton* accept_button_ = nullptr;
    // "Die Taste konnte nicht aufgenommen werden." while it is up.
    QPointer<QWidget> failure_box_;
    std::unique_ptr<KeyRecorderThread> recorder_thread_;
};

} // namespace lumora
