#pragma once

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <functional>
#include <optional>
#include <vector>

#include "editor/render.h"

class QLabel;
class QMessageBox;
class QScrollArea;

namespace lumora {

class Canvas;
class Config;
class ToolPanel;

// What the user confirmed in the editor: the untouched picture and the marks to burn into it. Rendering is
// left to the holder, so that a large capture with marks can be rendered away from the user-interface thread.
struct EditedImage {
    QImage base;
    std::vector<Mark> marks;
    // Not empty when the user copied or saved the picture instead ("Bild kopiert.", "Gespeichert: …"):
    // nothing is to be uploaded, and this is the status to show.
    QString kept;
    // The finished picture, pixel for pixel what the editor hands out; safe on any thread.
    QImage render() const { return marks::render(base, marks); }
};

// The modal editor window: one screenshot, the full tool panel, zoom and view dragging; hands back the
// finished picture or nothing.
class ImageEditor : public QDialog {
    Q_OBJECT

public:
    ImageEditor(const QImage& image, Config* config = nullptr, QWidget* parent = nullptr);

    // Shows the editor modally; the full-resolution picture with all marks when accepted, none when the
    // user discarded the capture.
    static std::optional<QImage> edit(const QImage& image, Config* config = nullptr,
                                      QWidget* parent = nullptr);
    // The same, with the rendering of the accepted picture left to the caller.
    static std::optional<EditedImage> edit_unrendered(const QImage& image, Config* config = nullptr,
                                                      QWidget* parent = nullptr);
    // Shows the editor application-modal and returns at once, for callers whose event loop runs on: done
    // comes once with the picture and its marks, or none when the capture was discarded;
    // done(QDialog::Rejected) closes it without asking. The editor is hidden then; the caller ends it with
    // retire once its own work after the editor is through.
    static ImageEditor* open(const QImage& image, Config* config,
                             std::function<void(std::optional<EditedImage>)> done);
    // Ends a closed editor in pieces, each taking milliseconds for a 4K picture: its pictures are let go on
    // a worker thread, its window is given back to the display server, the widgets go a few per turn of
    // the event loop.
    static void retire(ImageEditor* editor);

    void fit();
    void zoom(qreal factor);
    // scale: captured pixels per screen pixel (the figure shown, 1.0 for "100 %").
    void set_zoom(qreal scale);
    void accept() override;
    void reject() override;
    // Ctrl+C and Ctrl+S: the finished picture onto the clipboard or into a PNG file, then the editor closes
    // as with "Verwerfen", keeping the status text; nothing is uploaded. A failure is shown and the editor
    // stays open.
    void copy_picture();
    void save_picture();
    // The status text after copy_picture or save_picture ended the editor, else empty.
    const QString& kept() const { return kept_; }

    ToolPanel* panel = nullptr;
    Canvas* canvas = nullptr;
    QScrollArea* scroll = nullptr;
    QLabel* zoom_label = nullptr;
    QLabel* hint = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct PanStart {
        QPoint global;
        int horizontal;
        int vertical;
    };
    void pan(const QString& phase, const QPoint& global);
    void keep(bool save);
    // Ends the editor after the picture was kept, with the status text.
    void close_kept(const QString& status);
    // Closes the editor without the picture.
    void discard();

    Config* config_ = nullptr;
    QString kept_;
    std::optional<PanStart> pan_start_;
    bool fitted_ = false;
    // "Verwerfen?" while it is asked.
    QPointer<QMessageBox> question_;
    // The save dialog while it is open.
    QPointer<QWidget> save_dialog_;
};

} // namespace lumora
