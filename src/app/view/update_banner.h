#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;

namespace lumora {

// The banner above the window's pages that offers a newer release: its text, "Was ist neu?", "Später" and
// the main button ("Aktualisieren", "Herunterladen", "Erneut versuchen"), then the download's progress.
// It only shows what it is told and reports its buttons.
class UpdateBanner : public QFrame {
    Q_OBJECT
public:
    explicit UpdateBanner(QWidget* parent = nullptr);

    // A newer release: ptb for the test channel (no release notes there); installable: the program can
    // replace itself ("Aktualisieren"), else the file opens in the browser ("Herunterladen").
    void show_offer(const QString& version, bool ptb, bool installable);
    void show_download();
    void show_progress(qint64 done, qint64 total);
    void show_installing();
    void show_failure(const QString& message);
    // Hides the banner (its offer is gone or put off).
    void withdraw();

Q_SIGNALS:
    void notes_requested();
    void update_requested();
    // Shown or hidden: the window's height follows.
    void visibility_changed();

private:
    void reveal();

    QLabel* text_ = nullptr;
    QPushButton* notes_ = nullptr;
    QPushButton* later_ = nullptr;
    QPushButton* button_ = nullptr;
};

} // namespace lumora
