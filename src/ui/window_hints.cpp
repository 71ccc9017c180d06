// Task-bar hints through the X server's window-manager protocol: the
// window's _NET_WM_STATE gets SKIP_TASKBAR and SKIP_PAGER before it is mapped
// (read by the manager when it takes the window on), and once it is exposed
// the same state is asked for again with the client message the protocol
// gives for mapped windows, which managers that read the property only once
// follow too.
#include "ui/window_hints.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace qvr::ui {

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

xcb_connection_t* Connection() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

struct SkipAtoms {
    xcb_atom_t state = XCB_ATOM_NONE;
    xcb_atom_t skip[2] = {XCB_ATOM_NONE, XCB_ATOM_NONE};
    explicit SkipAtoms(xcb_connection_t* c)
        : state(Atom(c, "_NET_WM_STATE")),
          skip{Atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), Atom(c, "_NET_WM_STATE_SKIP_PAGER")} {}
};

// Before the window is mapped: the property itself, in place of what the
// last mapping left there (a stale "demands attention" among it; the toolkit
// adds the states it manages when it writes its own, and keeps these).
void MarkUnmapped(xcb_window_t window) {
    xcb_connection_t* c = Connection();
    if (!c) return;
    const SkipAtoms atoms(c);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atoms.state, XCB_ATOM_ATOM, 32, 2, atoms.skip);
    xcb_flush(c);
}

// A state change of a mapped window, asked of the root window (action 1
// adds, 0 removes).
void SendState(xcb_connection_t* c, xcb_window_t window, xcb_atom_t state, uint32_t action, xcb_atom_t first,
               xcb_atom_t second) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return;
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = state;
    message.data.data32[0] = action;
    message.data.data32[1] = first;
    message.data.data32[2] = second;
    message.data.data32[3] = 1;  // from a normal application
    xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

// A mapped window: off the task bar again, and no "demands attention",
// which some managers set on a window shown without the focus and then list
// it in the task bar after all. A tool window shown again with the main
// window needs no one's attention.
void AskMapped(xcb_window_t window) {
    xcb_connection_t* c = Connection();
    if (!c) return;
    const SkipAtoms atoms(c);
    SendState(c, window, atoms.state, 1, atoms.skip[0], atoms.skip[1]);
    SendState(c, window, atoms.state, 0, Atom(c, "_NET_WM_STATE_DEMANDS_ATTENTION"), XCB_ATOM_NONE);
    xcb_flush(c);
}

class TaskBarHint : public QObject {
public:
    explicit TaskBarHint(QWidget* window) : QObject(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && !event->spontaneous()) {
                MarkUnmapped(static_cast<xcb_window_t>(widget->winId()));
                m_asked = false;
                if (QWindow* handle = widget->windowHandle(); handle && handle != m_handle) {
                    m_handle = handle;
                    handle->installEventFilter(this);
                }
            }
        } else if (event->type() == QEvent::Expose && watched == m_handle && !m_asked && m_handle->isExposed()) {
            m_asked = true;
            AskMapped(static_cast<xcb_window_t>(m_handle->winId()));
        }
        return false;
    }

private:
    QWindow* m_handle = nullptr;
    bool m_asked = false;  // asked since the last showing
};

}  // namespace

void KeepOffTaskBar(QWidget* window) {
    if (!window || window->property("offTaskBar").toBool()) return;
    window->setProperty("offTaskBar", true);
    // The hint is the window's child and lives and dies with it.
    (void)new TaskBarHint(window);
}

}  // namespace qvr::ui
