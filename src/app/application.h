#pragma once

#include <QApplication>

namespace lumora {

// The Qt application of the graphical start: a failure that escapes an event handler or slot is logged as
// unhandled, ends only that handler, and the program goes on.
class GuardedApplication : public QApplication {
    Q_OBJECT
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace lumora
