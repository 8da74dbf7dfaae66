// The window manager's close request (the close box) as it reaches a window
// on X11: a WM_DELETE_WINDOW client message. Qt drops it for a window that a
// modal dialog blocks; the main window looks for it first, to let a running
// recovery ask before anything ends.
#pragma once

#include <QByteArray>

class QWidget;

// True when the native event is a close request for any window of ours.
bool IsCloseRequest(const QByteArray& eventType, void* message);
// Sends the close request a window manager sends to the window's top-level
// window; false where the platform is not X11.
bool SendCloseRequest(QWidget* window);
