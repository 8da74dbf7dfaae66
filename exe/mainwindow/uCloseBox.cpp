/*
 * Recognises and sends the X11 close request: a ClientMessage of type WM_PROTOCOLS whose first
 * data word is the WM_DELETE_WINDOW atom. Both public functions get the xcb connection from Qt
 * first and return false where there is none, then share one pair of atoms that is asked for on
 * first use. IsCloseRequest reads a native event, SendCloseRequest builds the same message for a
 * window.
 */
#include "exe/mainwindow/uCloseBox.h"

#include <QGuiApplication>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {

xcb_connection_t* Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    // The reply call blocks until the server answers. Flag 0 creates the atom if the server does
    // not know the name yet; a failed request gives XCB_ATOM_NONE. The reply belongs to the
    // caller, hence the free.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

struct TCloseAtoms {
    xcb_atom_t Protocols = XCB_ATOM_NONE, DeleteWindow = XCB_ATOM_NONE;
};

// Interned once, on the first question: the same for the whole connection.
const TCloseAtoms& CloseAtoms(xcb_connection_t* connection)
{
    static const TCloseAtoms atoms{Atom(connection, "WM_PROTOCOLS"), Atom(connection, "WM_DELETE_WINDOW")};
    return atoms;
}

}  // namespace

bool IsCloseRequest(const QByteArray& eventType, void* message)
{
    if (eventType != "xcb_generic_event_t" || !message) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event that another client sent: 0xA1 & 0x7F is 0x21, which is 33,
    // XCB_CLIENT_MESSAGE.
    if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
    xcb_connection_t* connection = Connection();
    if (!connection) return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    const TCloseAtoms& atoms = CloseAtoms(connection);
    return client->format == 32 && atoms.Protocols != XCB_ATOM_NONE && client->type == atoms.Protocols &&
           client->data.data32[0] == atoms.DeleteWindow;
}

bool SendCloseRequest(QWidget* window)
{
    xcb_connection_t* connection = Connection();
    if (!connection || !window) return false;
    const TCloseAtoms& atoms = CloseAtoms(connection);
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window->window()->winId());
    event.type = atoms.Protocols;
    event.data.data32[0] = atoms.DeleteWindow;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // xcb only buffers the request; without the flush it could stay unsent.
    xcb_flush(connection);
    return true;
}
