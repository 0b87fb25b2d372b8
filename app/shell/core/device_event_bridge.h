// The one place where SDK and HTTP-client threads hand work to the main window.
//
// Every handler here runs on a thread that is not the window thread (SDK link threads,
// core-library threads, the HTTP client's thread). It copies what it keeps (the SDK's pointers
// live only during the call), posts WindowMessageEvents to the window, pushes frames into the
// media pipeline's bounded queues, and returns. It never touches a widget, never waits for the
// window thread (which itself waits for SDK threads inside Velanti_Device_Release), and never
// stops or releases an SDK instance.
#pragma once

#include "peer_texts.h"
#include "remote_media_sink.h"

#include "common/sdk_instance.h"

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace velanti::app {

// The WHIP push in progress: the endpoint the offer goes to and the publisher the answer is
// applied to. The window thread writes both under `lock`; the HTTP thread applies the answer
// under it, so the publisher cannot be released in the middle of that call.
struct WhipSession {
    std::mutex lock;
    std::string url;
    std::string token;    // Bearer token from the settings file; sent, never shown or logged
    std::string location; // the session the endpoint created (absolute URL); DELETEd at the end
    // A push is under way: set when it starts, cleared by the stop. A session the endpoint creates
    // after the stop is DELETEd as soon as its 201 arrives, so none is left behind.
    bool pushing = false;
    void* publisher = nullptr; // VelantiDevice
    // An answer that came back before the create call had returned the publisher (the offer can
    // be raised inside that call); the window applies it once it stores the publisher.
    std::string pendingAnswer;
};

// State shared by the window thread and the handlers. Owned by the main window; it outlives every
// SDK instance and every HTTP request (both end before the window is destroyed).
struct ShellShared {
    QObject* window = nullptr;        // receiver of the posted messages
    RemoteMediaSink* media = nullptr; // may be null in tests
    PeerTexts peers;
    WhipSession whip;
    // Stamped on every message the handlers post. The window moves it on once Stop has released
    // every instance, and drops the messages of an older generation that were still on their way
    // (device rows, peer states), so nothing of a stopped session acts afterwards.
    std::atomic<uint32_t> generation{1};
};

// Which SDK instance an event comes from. Each instance is created with its own context, so the
// WHIP offer is told apart from the offers of platform calls.
struct EventContext {
    ShellShared* shared = nullptr;
    SdkHandle kind = SdkHandle::Platform;
};

// Device-event callbacks (DeviceEventCallback); userData is an EventContext*.
// PlatformEventHandler serves the platform device, a platform caller and the WHIP publisher;
// LanEventHandler the LAN service and a LAN client. They differ only in what an SDP offer does:
// the WHIP publisher's offer is also posted to the WHIP endpoint.
int PlatformEventHandler(void* userData, const char* peerUuid, int eventType, uint32_t info,
                         int flag, const void* data, int size, int frameFlags, uint64_t timestamp);
int LanEventHandler(void* userData, const char* peerUuid, int eventType, uint32_t info, int flag,
                    const void* data, int size, int frameFlags, uint64_t timestamp);

// Posting helpers (any thread). Texts are narrow bytes of the system code page.
void PostLog(QObject* window, QByteArray line);
void PostStatus(QObject* window, QByteArray status);
void PostMessage(QObject* window, int message, intptr_t wParam = 0, intptr_t lParam = 0,
                 QByteArray text = {});

// The log line of a received text message: "[接收]: ", the message whole with its control
// characters escaped (EscapedPeerText), "\n".
QByteArray ReceivedTextLine(const void* data, int size);

} // namespace velanti::app
