// Window messages of the main window and the event that carries them.
//
// Any thread may post a WindowMessageEvent to the main window with QCoreApplication::postEvent
// (the receiver then owns the event and everything in it); the device list sends WM_CALL_DEVICE
// directly with QCoreApplication::sendEvent on the window thread. The event type is the message
// number, so the numbers stay what the window's users know (WM_USER + n, inside Qt's user range).
#pragma once

#include <QByteArray>
#include <QEvent>
#include <cstdint>
#include <utility>

namespace velanti::app {

constexpr int kWmUser = 1024;

enum WindowMessage : int {
    WM_APPEND_LOG = kWmUser + 2001,          // text: the line (with its own line end)
    WM_SHOW_STATUS = kWmUser + 2002,         // text: the status
    WM_ADD_DEVICE_ROW = kWmUser + 2004,      // text: a device ID
    WM_PEER_CLOSED = kWmUser + 2005,         //
    WM_REFRESH_DEVICE_LIST = kWmUser + 2006, //
    WM_WHIP_SDP = kWmUser + 2007,            // wParam 1 offer, 0 answer; text: the SDP
    WM_PEER_STATE = kWmUser + 2008,          // wParam 1 enable / 0 disable; lParam != 0: reset rows
    WM_PEER_LINK_TYPE = kWmUser + 2009,      // lParam 0 none, 1 direct, 2 relayed
    WM_VERSION_INFO = kWmUser + 3001,        // text: the version document
    WM_CALL_DEVICE = kWmUser + 5001,         // wParam row; lParam the list; text: the row's ID
};

// One window message. Texts travel as owned narrow bytes in the system code page, so the sender
// never has to keep anything alive for the receiver.
class WindowMessageEvent : public QEvent {
public:
    WindowMessageEvent(WindowMessage message, intptr_t wParam = 0, intptr_t lParam = 0,
                       QByteArray text = {})
        : QEvent(static_cast<QEvent::Type>(message)), wParam_(wParam), lParam_(lParam),
          text_(std::move(text)) {}

    WindowMessage Message() const { return static_cast<WindowMessage>(type()); }
    intptr_t WParam() const { return wParam_; }
    intptr_t LParam() const { return lParam_; }
    const QByteArray& Text() const { return text_; }

private:
    intptr_t wParam_;
    intptr_t lParam_;
    QByteArray text_;
};

} // namespace velanti::app
