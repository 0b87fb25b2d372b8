#include "device_event_bridge.h"

#include "whip_push.h"

#include "common/window_message.h"

#include <QCoreApplication>

#include "velanti_open.h"

#include <cstdio>
#include <cstring>

namespace velanti::app {

namespace {

// Diagnostic lines go to standard output, whole, as they happen.
void Diagnostic(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

QByteArray PeerText(const char* peer) {
    return peer != nullptr ? QByteArray(peer, static_cast<int>(strnlen(peer, 127))) : QByteArray();
}

QByteArray Formatted(const char* before, const char* peer, const char* after) {
    QByteArray line(before);
    line += PeerText(peer);
    line += after;
    return line;
}

void PostLink(QObject* window, const char* log, const char* status) {
    PostLog(window, log);
    PostStatus(window, status);
}

QByteArray Bytes(const void* data, int size) {
    if (data == nullptr || size <= 0) {
        return {};
    }
    return QByteArray(static_cast<const char*>(data), size);
}

// What the far end refused, and what the user can change about it; never the token or key.
void PostAccessDenied(QObject* window, bool platformHandler, const char* peer, uint32_t info) {
    if (info == 401 && !platformHandler) {
        PostLink(window, "对端拒绝了局域网访问密钥(401), 请检查Velanti-P2P.xml中的LanKey.\n",
                 "局域网访问密钥被拒绝");
    } else if (info == 401) {
        PostLink(window,
                 "平台拒绝了访问令牌(401), 令牌缺失、已过期或签名无效, "
                 "请在Velanti-P2P.xml的AccessToken中换上新的令牌.\n",
                 "平台拒绝了访问令牌");
    } else if (peer != nullptr) {
        PostLog(window, Formatted("平台拒绝了呼叫(403): 访问令牌不允许呼叫设备[", peer, "].\n"));
    } else {
        PostLink(window, "平台拒绝了登录(403): 访问令牌不允许以本设备ID登录.\n", "平台拒绝了登录");
    }
}

int HandleEvent(EventContext* context, bool platformHandler, const char* peer, int eventType,
                uint32_t info, const void* data, int size, int frameFlags, uint64_t timestamp) {
    if (context == nullptr || context->shared == nullptr) {
        return 0;
    }
    ShellShared& shared = *context->shared;
    QObject* window = shared.window;
    switch (eventType) {
    case DEVICE_EVENT_LINK_RESOLVE_FAILED:
        PostLink(window, "DNS解析失败...\n", "DNS解析失败");
        return 0;
    case DEVICE_EVENT_LINK_CONNECTING:
        PostLink(window, "正在连接平台...\n", "正在连接平台...");
        return 0;
    case DEVICE_EVENT_LINK_UP:
        PostLink(window, "连接平台成功.\n", "接入平台成功.");
        PostMessage(window, WM_REFRESH_DEVICE_LIST);
        return 0;
    case DEVICE_EVENT_LINK_CONNECT_FAILED:
        PostLink(window, "连接平台失败...\n", "连接平台失败...");
        return 0;
    case DEVICE_EVENT_LINK_LOST:
        PostLink(window, "平台链接已断开...\n", "平台链接已断开...");
        return 0;
    case DEVICE_EVENT_ACCESS_DENIED:
        PostAccessDenied(window, platformHandler, peer, info);
        return 0;
    case DEVICE_EVENT_CALL_REQUEST:
        if (shared.callerExists.load() && shared.media != nullptr &&
            shared.media->IsRemoteVideoWorkerRunning()) {
            PostLog(window,
                    Formatted("对端[", peer, "]呼叫, 当前已呼叫其他设备, 此处不允许被呼叫.\n"));
            return 0;
        }
        PostLog(window, Formatted("对端[", peer, "]呼叫, 已成功响应.\n"));
        return 1;
    case DEVICE_EVENT_VIDEO_START:
        Diagnostic(Formatted("Start Video..  peerUUID[", peer, "]\n").constData());
        shared.peers.SetCurrentPeer(peer);
        PostLog(window, "对端请求播放视频...\n");
        return 0;
    case DEVICE_EVENT_AUDIO_START:
        Diagnostic(Formatted("Start Audio.. peerUUID[", peer, "]\n").constData());
        PostLog(window, "对端请求播放音频...\n");
        return 0;
    case DEVICE_EVENT_VIDEO_STOP:
        PostLog(window, "对端已停止播放视频...\n");
        return 0;
    case DEVICE_EVENT_AUDIO_STOP:
        PostLog(window, "对端已停止播放音频...\n");
        return 0;
    case DEVICE_EVENT_VIDEO_FRAME:
        Diagnostic("OnPeerVideo..\n");
        if (shared.media != nullptr && data != nullptr && size > 0) {
            shared.media->RemoteVideoFrame(data, size, frameFlags, timestamp);
        }
        return 0;
    case DEVICE_EVENT_AUDIO_FRAME:
        Diagnostic("OnPeerAudio..\n");
        if (shared.media != nullptr && data != nullptr && size > 0) {
            shared.media->RemoteAudioFrame(data, size);
        }
        return 0;
    case DEVICE_EVENT_DATA_CHANNEL_OPEN:
        PostMessage(window, WM_PEER_STATE, 1, 0);
        return 0;
    case DEVICE_EVENT_CUSTOM_DATA:
        PostLog(window, ReceivedTextLine(data, size));
        return 0;
    case DEVICE_EVENT_PEER_CONNECTED: {
        if (shared.media != nullptr) {
            shared.media->StartRemoteWorkers();
            shared.media->RequestKeyFrame();
        }
        const bool direct = info == 1;
        QByteArray line = Formatted("对端[", peer, "]连接成功 (");
        line += direct ? "P2P直连" : "Relay中转";
        line += ")...\n";
        PostMessage(window, WM_PEER_LINK_TYPE, 0, direct ? 1 : 2);
        shared.peers.SetCurrentPeer(peer);
        PostLog(window, line);
        PostMessage(window, WM_PEER_STATE, 1, 0);
        return 0;
    }
    case DEVICE_EVENT_KEY_FRAME_REQUEST:
        // A receiver lost pictures or just joined: the encoder's next frame is a key frame, so
        // it need not wait for the camera encoder's regular interval.
        if (shared.media != nullptr) {
            shared.media->RequestKeyFrame();
        }
        return 0;
    case DEVICE_EVENT_PEER_FAILED:
        PostLog(window, "对端连接失败...\n");
        PostMessage(window, WM_PEER_STATE, 0, 1);
        PostMessage(window, WM_PEER_LINK_TYPE, 0, 0);
        return 0;
    case DEVICE_EVENT_PEER_DISCONNECTED:
        PostLog(window, "对端连接已断开...\n");
        PostMessage(window, WM_PEER_STATE, 0, 1);
        PostMessage(window, WM_PEER_LINK_TYPE, 0, 0);
        return 0;
    case DEVICE_EVENT_PEER_CLOSED:
        PostMessage(window, WM_PEER_STATE, 0, 1);
        PostLog(window, "对端已关闭.\n");
        PostMessage(window, WM_PEER_CLOSED);
        PostMessage(window, WM_PEER_LINK_TYPE, 0, 0);
        return 0;
    case DEVICE_EVENT_SDP_OFFER: {
        const QByteArray offer = Bytes(data, size);
        PostMessage(window, WM_WHIP_SDP, 1, 0, offer);
        // Only the WHIP publisher's own offer goes to the WHIP endpoint; platform calls make
        // offers too, and those belong to their peers alone.
        if (platformHandler && context->kind == InstanceKind::Whip) {
            SendWhipOffer(shared, offer);
        }
        return 0;
    }
    case DEVICE_EVENT_SDP_ANSWER:
        PostMessage(window, WM_WHIP_SDP, 0, 0, Bytes(data, size));
        return 0;
    case DEVICE_EVENT_ONLINE_DEVICE:
        if (peer != nullptr) {
            PostMessage(window, WM_ADD_DEVICE_ROW, 0, 0, PeerText(peer));
        }
        return 0;
    default:
        return 0;
    }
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
    // The message is shown whole, however long: a fixed line buffer used to drop long messages.
    QByteArray line("[接收]: ");
    line += Bytes(data, size);
    line += '\n';
    return line;
}

int PlatformEventHandler(void* userData, const char* peerUuid, int eventType, uint32_t info,
                         int /*flag*/, const void* data, int size, int frameFlags,
                         uint64_t timestamp) {
    return HandleEvent(static_cast<EventContext*>(userData), true, peerUuid, eventType, info, data,
                       size, frameFlags, timestamp);
}

int LanEventHandler(void* userData, const char* peerUuid, int eventType, uint32_t info,
                    int /*flag*/, const void* data, int size, int frameFlags, uint64_t timestamp) {
    return HandleEvent(static_cast<EventContext*>(userData), false, peerUuid, eventType, info, data,
                       size, frameFlags, timestamp);
}

} // namespace velanti::app
