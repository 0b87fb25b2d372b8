#include "device_event_bridge.h"

#include "diagnostic_log.h"
#include "shown_text.h"
#include "whip_push.h"

#include "common/window_message.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "velanti_open.h"

#include <cstring>

namespace velanti::app {

namespace {

// What one event is about; each group has its own handler below.
enum class EventGroup { Link, Call, PeerEnd, Media, Data, Session, Other };

EventGroup GroupOf(int eventType) {
    switch (eventType) {
    case DEVICE_EVENT_LINK_RESOLVE_FAILED:
    case DEVICE_EVENT_LINK_CONNECTING:
    case DEVICE_EVENT_LINK_UP:
    case DEVICE_EVENT_LINK_CONNECT_FAILED:
    case DEVICE_EVENT_LINK_LOST:
    case DEVICE_EVENT_ACCESS_DENIED:
        return EventGroup::Link;
    case DEVICE_EVENT_CALL_REQUEST:
    case DEVICE_EVENT_VIDEO_START:
    case DEVICE_EVENT_AUDIO_START:
    case DEVICE_EVENT_VIDEO_STOP:
    case DEVICE_EVENT_AUDIO_STOP:
    case DEVICE_EVENT_PEER_CONNECTED:
        return EventGroup::Call;
    case DEVICE_EVENT_PEER_FAILED:
    case DEVICE_EVENT_PEER_DISCONNECTED:
    case DEVICE_EVENT_PEER_CLOSED:
        return EventGroup::PeerEnd;
    case DEVICE_EVENT_VIDEO_FRAME:
    case DEVICE_EVENT_AUDIO_FRAME:
    case DEVICE_EVENT_KEY_FRAME_REQUEST:
    case DEVICE_EVENT_TARGET_BITRATE:
        return EventGroup::Media;
    case DEVICE_EVENT_DATA_CHANNEL_OPEN:
    case DEVICE_EVENT_CUSTOM_DATA:
        return EventGroup::Data;
    case DEVICE_EVENT_SDP_OFFER:
    case DEVICE_EVENT_SDP_ANSWER:
    case DEVICE_EVENT_ONLINE_DEVICE:
        return EventGroup::Session;
    default:
        return EventGroup::Other;
    }
}

// One event as the SDK raised it; the pointers are the SDK's and valid during the call only.
struct Event {
    EventContext& context;
    bool platformHandler; // raised by a platform instance (not a LAN one)
    const char* peer;
    int type;
    uint32_t info;
    const void* data;
    int size;
    int frameFlags;
    uint64_t timestamp;

    ShellShared& Shared() const { return *context.shared; }
};

QByteArray PeerText(const char* peer) {
    return peer != nullptr ? EscapedPeerText(peer, static_cast<int>(strnlen(peer, 127)))
                           : QByteArray();
}

QByteArray Formatted(const char* before, const char* peer, const char* after) {
    QByteArray line(before);
    line += PeerText(peer);
    line += after;
    return line;
}

QByteArray Bytes(const void* data, int size) {
    if (data == nullptr || size <= 0) {
        return {};
    }
    return QByteArray(static_cast<const char*>(data), size);
}

// Posts stamped with the instances' generation, so the window can drop them after a stop.
void Post(ShellShared& shared, int message, intptr_t wParam = 0, intptr_t lParam = 0,
          QByteArray text = {}) {
    if (shared.window == nullptr) {
        return;
    }
    QCoreApplication::postEvent(
        shared.window, new WindowMessageEvent(static_cast<WindowMessage>(message), wParam, lParam,
                                              std::move(text), shared.generation.load()));
}

void Log(ShellShared& shared, QByteArray line) {
    Post(shared, WM_APPEND_LOG, 0, 0, std::move(line));
}

void LogAndStatus(ShellShared& shared, const char* log, const char* status) {
    Log(shared, log);
    Post(shared, WM_SHOW_STATUS, 0, 0, status);
}

// What the far end refused, and what the user can change about it; never the token or key.
void PostAccessDenied(const Event& e) {
    ShellShared& shared = e.Shared();
    if (e.info == 401 && !e.platformHandler) {
        LogAndStatus(shared, "对端拒绝了局域网访问密钥(401), 请检查Velanti-P2P.xml中的LanKey.\n",
                     "局域网访问密钥被拒绝");
    } else if (e.info == 401) {
        LogAndStatus(shared,
                     "平台拒绝了访问令牌(401), 令牌缺失、已过期或签名无效, "
                     "请在Velanti-P2P.xml的AccessToken中换上新的令牌.\n",
                     "平台拒绝了访问令牌");
    } else if (e.peer != nullptr) {
        Log(shared, Formatted("平台拒绝了呼叫(403): 访问令牌不允许呼叫设备[", e.peer, "].\n"));
    } else {
        LogAndStatus(shared, "平台拒绝了登录(403): 访问令牌不允许以本设备ID登录.\n",
                     "平台拒绝了登录");
    }
}

int HandleLinkEvent(const Event& e) {
    ShellShared& shared = e.Shared();
    switch (e.type) {
    case DEVICE_EVENT_LINK_RESOLVE_FAILED:
        LogAndStatus(shared, "DNS解析失败...\n", "DNS解析失败");
        break;
    case DEVICE_EVENT_LINK_CONNECTING:
        LogAndStatus(shared, "正在连接平台...\n", "正在连接平台...");
        break;
    case DEVICE_EVENT_LINK_UP:
        LogAndStatus(shared, "连接平台成功.\n", "接入平台成功.");
        Post(shared, WM_REFRESH_DEVICE_LIST);
        break;
    case DEVICE_EVENT_LINK_CONNECT_FAILED:
        LogAndStatus(shared, "连接平台失败...\n", "连接平台失败...");
        break;
    case DEVICE_EVENT_LINK_LOST:
        LogAndStatus(shared, "平台链接已断开...\n", "平台链接已断开...");
        break;
    case DEVICE_EVENT_ACCESS_DENIED:
        PostAccessDenied(e);
        break;
    }
    return 0;
}

// A call request, a call's media starting and stopping, and a peer that connects.
int HandleCallEvent(const Event& e) {
    ShellShared& shared = e.Shared();
    switch (e.type) {
    case DEVICE_EVENT_CALL_REQUEST:
        // The window holds one call at a time: its media has one decoder, one player and one
        // pane. A request while another peer holds the call is refused (the result 0).
        if (!shared.peers.ClaimCall(e.peer)) {
            Log(shared,
                Formatted("对端[", e.peer, "]呼叫, 当前已呼叫其他设备, 此处不允许被呼叫.\n"));
            return 0;
        }
        Log(shared, Formatted("对端[", e.peer, "]呼叫, 已成功响应.\n"));
        return 1;
    case DEVICE_EVENT_VIDEO_START:
        Diagnostic(Formatted("Start Video..  peerUUID[", e.peer, "]").toStdString());
        shared.peers.SetCurrentPeer(e.peer);
        Log(shared, "对端请求播放视频...\n");
        return 0;
    case DEVICE_EVENT_AUDIO_START:
        Diagnostic(Formatted("Start Audio.. peerUUID[", e.peer, "]").toStdString());
        Log(shared, "对端请求播放音频...\n");
        return 0;
    case DEVICE_EVENT_VIDEO_STOP:
        Log(shared, "对端已停止播放视频...\n");
        return 0;
    case DEVICE_EVENT_AUDIO_STOP:
        Log(shared, "对端已停止播放音频...\n");
        return 0;
    case DEVICE_EVENT_PEER_CONNECTED: {
        if (!shared.peers.ClaimCall(e.peer)) {
            return 0; // not the window's call: its media would mix with the call's
        }
        if (shared.media != nullptr) {
            shared.media->StartRemoteWorkers();
            shared.media->RequestKeyFrame();
        }
        const bool direct = e.info == 1;
        QByteArray line = Formatted("对端[", e.peer, "]连接成功 (");
        line += direct ? "P2P直连" : "Relay中转";
        line += ")...\n";
        Post(shared, WM_PEER_LINK_TYPE, 0, direct ? 1 : 2);
        shared.peers.SetCurrentPeer(e.peer);
        Log(shared, line);
        Post(shared, WM_PEER_STATE, 1, 0);
        return 0;
    }
    }
    return 0;
}

// The call's peer failed, left or hung up: the window ends the call and erases its pane. Events
// of any other peer (a refused caller, a peer hung up earlier) leave the call alone.
int HandlePeerEndEvent(const Event& e) {
    ShellShared& shared = e.Shared();
    // Whichever peer it was, its target no longer holds the camera's rate down.
    if (shared.media != nullptr) {
        shared.media->ForgetTarget(e.peer);
    }
    if (!shared.peers.EndCall(e.peer)) {
        return 0;
    }
    switch (e.type) {
    case DEVICE_EVENT_PEER_FAILED:
        Log(shared, "对端连接失败...\n");
        Post(shared, WM_PEER_STATE, 0, 1);
        break;
    case DEVICE_EVENT_PEER_DISCONNECTED:
        Log(shared, "对端连接已断开...\n");
        Post(shared, WM_PEER_STATE, 0, 1);
        break;
    case DEVICE_EVENT_PEER_CLOSED:
        Post(shared, WM_PEER_STATE, 0, 1);
        Log(shared, "对端已关闭.\n");
        break;
    }
    // The peer's name goes with the message, so the window can hang up that peer alone.
    Post(shared, WM_PEER_CLOSED, 0, 0, e.peer != nullptr ? QByteArray(e.peer) : QByteArray());
    Post(shared, WM_PEER_LINK_TYPE, 0, 0);
    return 0;
}

// Frames of the call's peer go to the media pipeline (copied, never waited for); no diagnostic
// line is written per frame.
int HandleMediaEvent(const Event& e) {
    ShellShared& shared = e.Shared();
    if (shared.media == nullptr) {
        return 0;
    }
    switch (e.type) {
    case DEVICE_EVENT_VIDEO_FRAME:
        if (e.data != nullptr && e.size > 0 && shared.peers.ConcernsCall(e.peer)) {
            shared.media->RemoteVideoFrame(e.data, e.size, e.frameFlags, e.timestamp);
        }
        break;
    case DEVICE_EVENT_AUDIO_FRAME:
        if (e.data != nullptr && e.size > 0 && shared.peers.ConcernsCall(e.peer)) {
            shared.media->RemoteAudioFrame(e.data, e.size);
        }
        break;
    case DEVICE_EVENT_KEY_FRAME_REQUEST:
        // A receiver lost pictures or just joined: the encoder's next frame is a key frame, so
        // it need not wait for the camera encoder's regular interval.
        shared.media->RequestKeyFrame();
        break;
    case DEVICE_EVENT_TARGET_BITRATE:
        // Every peer's, not only the call's: the camera's one encoder serves them all.
        shared.media->FollowTarget(e.peer, e.info);
        break;
    }
    return 0;
}

int HandleDataEvent(const Event& e) {
    ShellShared& shared = e.Shared();
    if (e.type == DEVICE_EVENT_DATA_CHANNEL_OPEN) {
        if (shared.peers.ConcernsCall(e.peer)) {
            Post(shared, WM_PEER_STATE, 1, 0);
        }
    } else if (e.type == DEVICE_EVENT_CUSTOM_DATA) {
        Log(shared, ReceivedTextLine(e.data, e.size));
    }
    return 0;
}

// Offers and answers (logged; the WHIP publisher's offer also goes to its endpoint) and the
// platform's device list.
int HandleSessionEvent(const Event& e) {
    ShellShared& shared = e.Shared();
    switch (e.type) {
    case DEVICE_EVENT_SDP_OFFER: {
        const QByteArray offer = Bytes(e.data, e.size);
        Post(shared, WM_WHIP_SDP, 1, 0, offer);
        // Only the WHIP publisher's own offer goes to the WHIP endpoint; platform calls make
        // offers too, and those belong to their peers alone.
        // The HTTP client takes requests on the window thread only: the offer goes there.
        if (e.platformHandler && e.context.kind == SdkHandle::Whip && shared.window != nullptr) {
            ShellShared* target = &shared; // owned by the window, which receives the call
            QMetaObject::invokeMethod(
                shared.window, [target, offer] { SendWhipOffer(*target, offer); },
                Qt::QueuedConnection);
        }
        break;
    }
    case DEVICE_EVENT_SDP_ANSWER:
        Post(shared, WM_WHIP_SDP, 0, 0, Bytes(e.data, e.size));
        break;
    case DEVICE_EVENT_ONLINE_DEVICE:
        if (e.peer != nullptr) {
            Post(shared, WM_ADD_DEVICE_ROW, 0, 0,
                 QByteArray(e.peer, static_cast<int>(strnlen(e.peer, 127))));
        }
        break;
    }
    return 0;
}

int HandleEvent(const Event& e) {
    switch (GroupOf(e.type)) {
    case EventGroup::Link:
        return HandleLinkEvent(e);
    case EventGroup::Call:
        return HandleCallEvent(e);
    case EventGroup::PeerEnd:
        return HandlePeerEndEvent(e);
    case EventGroup::Media:
        return HandleMediaEvent(e);
    case EventGroup::Data:
        return HandleDataEvent(e);
    case EventGroup::Session:
        return HandleSessionEvent(e);
    case EventGroup::Other:
        break;
    }
    return 0;
}

int Dispatch(void* userData, bool platformHandler, const char* peer, int eventType, uint32_t info,
             const void* data, int size, int frameFlags, uint64_t timestamp) {
    auto* context = static_cast<EventContext*>(userData);
    if (context == nullptr || context->shared == nullptr) {
        return 0;
    }
    return HandleEvent(
        {*context, platformHandler, peer, eventType, info, data, size, frameFlags, timestamp});
}

} // namespace

void PostMessage(QObject* window, int message, intptr_t wParam, intptr_t lParam, QByteArray text) {
    if (window == nullptr) {
        return;
    }
    QCoreApplication::postEvent(window, new WindowMessageEvent(static_cast<WindowMessage>(message),
                                                               wParam, lParam, std::move(text)));
}

void PostLog(QObject* window, QByteArray line) {
    PostMessage(window, WM_APPEND_LOG, 0, 0, std::move(line));
}

void PostStatus(QObject* window, QByteArray status) {
    PostMessage(window, WM_SHOW_STATUS, 0, 0, std::move(status));
}

QByteArray ReceivedTextLine(const void* data, int size) {
    // The message is shown whole, however long, and as text: its line ends and other controls
    // are escaped, so it stays on its one line.
    QByteArray line("[接收]: ");
    line += EscapedPeerText(static_cast<const char*>(data), data != nullptr ? size : 0);
    line += '\n';
    return line;
}

int PlatformEventHandler(void* userData, const char* peerUuid, int eventType, uint32_t info,
                         int /*flag*/, const void* data, int size, int frameFlags,
                         uint64_t timestamp) {
    return Dispatch(userData, true, peerUuid, eventType, info, data, size, frameFlags, timestamp);
}

int LanEventHandler(void* userData, const char* peerUuid, int eventType, uint32_t info,
                    int /*flag*/, const void* data, int size, int frameFlags, uint64_t timestamp) {
    return Dispatch(userData, false, peerUuid, eventType, info, data, size, frameFlags, timestamp);
}

} // namespace velanti::app
