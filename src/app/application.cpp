/*
 * Wraps QApplication::notify so that an exception escaping any event delivery is logged and that
 * event is reported as unhandled (false).
 */
#include "app/application.h"

#include "core/logger.h"

namespace lumora {

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        log_unhandled(std::current_exception());
        return false;
    }
}

} // namespace lumora
