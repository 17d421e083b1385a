#pragma once

#include <QLabel>
#include <QString>

namespace lumora {

// A one-line plain-text label that shortens a text too wide for it in the middle with "…" instead of
// cutting it off at its edge, and again whenever its width changes. text() is what is shown (the whole text
// while the label is hidden and has no width of its own yet); full_text() what it was given.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void set_full_text(const QString& text);
    const QString& full_text() const { return full_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString full_;
};

} // namespace lumora
