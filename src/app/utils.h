#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>
#include <utility>

#include "core/file_names.h"

class QMessageBox;
class QObject;
class QWidget;

// Small shared operations of the shell: file names and copies of screenshots, the clipboard, the warning
// about missing programs, and opening an address.
namespace lumora {

// Failures of save_screenshot; what() carries the text as UTF-8.
class InvalidValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class InputOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether a new file can be made in folder, found by making (and removing) one: the permission bits do not
// tell for root, read-only mounts or special file systems.
bool folder_writable(const QString& folder);

class ScreenshotFileManager {
public:
    // Copies source into folder under the expanded pattern, with its modification time and permission
    // bits, overwriting a file of the same name; returns the destination. Throws InvalidValueError when
    // folder is not an existing folder, InputOutputError when the copy fails.
    static QString save_screenshot(const QString& source, const QString& folder, const QString& pattern,
                                   const QString& title = QStringLiteral("Screenshot"));
    // The same with the name made from the time now.
    static QString save_screenshot(const QString& source, const QString& folder, const QString& pattern,
                                   const QString& title, const QDateTime& now);
};

class ClipboardManager {
public:
    // Puts text on the clipboard: through Qt (checked by reading it back) when use_qt and a Qt
    // application exists, else or on failure through the platform fallback. True when the clipboard
    // holds the text.
    static bool set_clipboard(const QString& text, bool use_qt = true);
    // The same without waiting for the platform fallback (a D-Bus call, a clipboard program) on the
    // calling thread: the Qt part runs at once, the fallback on a background thread, one after the other in
    // the order asked. done gets set_clipboard's answer on the user-interface thread: at once when Qt took
    // the text, else when the fallback has answered, and never when context is gone by then.
    static void set_clipboard_async(const QString& text, bool use_qt, QObject* context,
                                    std::function<void(bool copied)> done);
};

class DependencyChecker {
public:
    // (missing, available) system programs as display names.
    static std::pair<QStringList, QStringList> check_dependencies();
    // Opens the warning about missing programs window-modal over parent and returns at once (the box
    // deletes itself once closed); nothing for an empty list.
    static QMessageBox* show_dependency_warning(const QStringList& missing, QWidget* parent = nullptr);
    // The warning's detail text: one "• " line per entry, followed by the platform's help text.
    static QString warning_details(const QStringList& missing);
};

// Opens url in the default browser; true when an opener was started or accepted it. Only http(s) addresses
// are opened.
bool open_url(const QString& url);

} // namespace lumora
