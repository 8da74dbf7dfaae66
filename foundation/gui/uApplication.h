// The program's application object. Its notify() is the one place where an
// exception thrown by a window's event handler ends: the fault is named in a
// log line and the program runs on, the window left as far as it got.
#pragma once

#include <QApplication>

#include "foundation/uCaughtFault.h"

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
