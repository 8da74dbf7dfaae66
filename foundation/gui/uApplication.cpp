/*
 * Wraps Qt's event delivery so that an exception is reported with the event's type number, the
 * receiver's class and its object name.
 */
#include "foundation/gui/uApplication.h"

#include <QEvent>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        std::string where = "event " + std::to_string(event ? static_cast<int>(event->type()) : -1) + " of " +
                            (receiver ? receiver->metaObject()->className() : "nothing");
        if (receiver && !receiver->objectName().isEmpty()) where += " " + receiver->objectName().toStdString();
        ReportCaughtFault(where.c_str());
        // The event counts as not handled.
        return false;
    }
}
