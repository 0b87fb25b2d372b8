#include "dispatcher.h"

#include "device_events.h"
#include "ice_server_entries.h"
#include "instance_lock.h"
#include "link_send.h"
#include "peer_connection.h"
#include "peer_table.h"
#include "runtime/core_rtc_binding.h"
#include "runtime/device_instance.h"
#include "runtime/diagnostics.h"
#include "signal_records.h"
#include "transport/signal_link.h"
#include "velanti_open.h"

#include <cstring>
#include <new>
#include <string>

namespace velanti {
namespace {

#define UUID_GROUPS(u)                                                                             \
    (u).w[0], (u).w[1] >> 16, (u).w[1] & 0xFFFF, (u).w[2] >> 16, (u).w[2] & 0xFFFF, (u).w[3]

void LogAsHandler(const char* format, const PeerUuid& uuid, uint32_t status) {
    VELANTI_LOG_AS("WebsocketDataHandler", format, UUID_GROUPS(uuid), status);
}

enum class Target { Offer, Answer };

// The entry a new call of the same peer took the place of: out of the table and closed at once
// (nothing of it is sent any more), released when this goes out of scope, after the new call's
// offer or answer has been asked for. Releasing stops the old connection's engine, which takes
// 10-15 ms; done first, it held up every call that found its predecessor still in the table (a
// LAN client, whose identity is always the same, calling again within the few seconds before
// the expiry sweep removes a hung-up peer).
class ReplacedPeer {
public:
    ReplacedPeer() = default;
    ReplacedPeer(const ReplacedPeer&) = delete;
    ReplacedPeer& operator=(const ReplacedPeer&) = delete;
    ~ReplacedPeer() { DisposePeerEntry(entry_); }

    // Called with the instance lock held.
    void Take(DeviceInstance* instance, PeerEntry* entry) {
        UnlinkPeerEntry(instance, entry);
        entry->closed = true;
        entry_ = entry;
    }

private:
    PeerEntry* entry_ = nullptr;
};

enum class NewPeer { Added, LimitReached, NoMemory };

int PeerLimit(const DeviceInstance* instance) {
    return instance->maxPeers > 0 ? instance->maxPeers : VELANTI_DEFAULT_MAX_PEERS;
}

int CountPeers(const DeviceInstance* instance) {
    int count = 0;
    for (const PeerEntry* entry = instance->peers; entry != nullptr; entry = entry->next)
        ++count;
    return count;
}

// Replaces the peer's entry and stores the record's identity as its offer or answer target. A
// peer that already has an entry takes its own place again; a new one needs a free place under
// the instance's peer limit, else nothing changes.
NewPeer ReplacePeer(DeviceInstance* instance, const char* text, const PeerUuid& peer, Target target,
                    ReplacedPeer& replaced) {
    InstanceLock guard(instance);
    PeerEntry* old = FindPeerEntry(instance, text);
    if (old == nullptr && CountPeers(instance) >= PeerLimit(instance))
        return NewPeer::LimitReached;
    if (old != nullptr)
        replaced.Take(instance, old);
    PeerEntry* entry = AddPeerEntry(instance, text);
    if (entry == nullptr)
        return NewPeer::NoMemory;
    (target == Target::Offer ? entry->offerTarget : entry->answerTarget) = peer;
    return NewPeer::Added;
}

// A new peer beyond the limit is refused like a call the application declined, but without
// asking it and without an entry (which the sweep would report later): the far end hears
// nothing, as after any declined call.
void LogPeerLimit(const DeviceInstance* instance, const char* what, const char* peer) {
    VELANTI_LOG_AS("WebsocketDataHandler", "peer limit of %d reached: %s of %s refused\n",
                   PeerLimit(instance), what, peer);
}

void OnLoginReply(DeviceInstance* instance, const uint8_t* record, size_t size) {
    PeerUuid device;
    uint32_t status = 0;
    if (!ReadLoginReply(record, size, device, status))
        return;
    if (status != kStatusAccepted) {
        LogAsHandler("Login failed. uuid: %08X-%04X-%04X-%04X-%04X%08X  status:%d\n", device,
                     status);
        // The next tick tries again, with whatever token the application sets meanwhile.
        if (status == kStatusNotAllowed)
            RaiseEvent(instance, nullptr, DEVICE_EVENT_ACCESS_DENIED, kAccessDeniedRequest);
        return;
    }
    if (instance->link != nullptr)
        instance->link->registered = 1;
    instance->ownUuid = device;
    LogAsHandler("Server connection successful. uuid: %08X-%04X-%04X-%04X-%04X%08X  status:%d\n",
                 device, status);
}

void OnCallReply(DeviceInstance* instance, const uint8_t* record, size_t size) {
    PeerUuid caller;
    uint32_t status = 0;
    if (!ReadCallReply(record, size, caller, status))
        return;
    ConsolePrint("%s line[%d]\n", "WebsocketDataHandler", 320);
    LogAsHandler("Connect peer successful. uuid: %08X-%04X-%04X-%04X-%04X%08X  status:%d\n", caller,
                 status);
    char text[kPeerUuidTextLength + 1];
    FormatPeerUuid(caller, text);
    {
        // Velanti_Caller_Connect reads the identity on the application's thread to decide
        // whether the call still has to go out; it reads it under the same lock.
        InstanceLock guard(instance);
        instance->ownUuid = caller;
        std::memset(instance->deviceIdText, 0, sizeof instance->deviceIdText);
        std::memcpy(instance->deviceIdText, text, sizeof text);
    }
    if (status == kStatusNotAllowed) {
        char called[kPeerUuidTextLength + 1];
        FormatPeerUuid(ReadPeer(record), called);
        RaiseEvent(instance, called, DEVICE_EVENT_ACCESS_DENIED, kAccessDeniedRequest);
    }
}

void OnConnectRequest(DeviceInstance* instance, const uint8_t* record, size_t size) {
    PeerUuid peer;
    IceList ice;
    if (!ReadConnectRequest(record, size, peer, ice))
        return;
    char text[kPeerUuidTextLength + 1];
    FormatPeerUuid(peer, text);
    ConsolePrint("收到了uuid为: %s 的连接请求\n", text);

    ReplacedPeer replaced;
    if (ReplacePeer(instance, text, peer, Target::Offer, replaced) == NewPeer::LimitReached) {
        LogPeerLimit(instance, "connect request", text);
        return;
    }
    std::memset(&instance->iceServers, 0, sizeof instance->iceServers);
    FillIceServerSet(instance->iceServers, ice);
    if (instance->callback == nullptr)
        return;
    if (RaiseEvent(instance, text, DEVICE_EVENT_CALL_REQUEST) != 1)
        return;

    // The offer is asked for outside the instance lock, like every core-library call that may
    // wait: senders of the instance would wait with it.
    const BuiltRole built = BuildPeerRole(instance, text, PUBLISHER, nullptr);
    if (built.connection == nullptr)
        return;
    if (CoreRtc().rtcCreateOffer(built.connection, __Velanti_LocalDescription_Callback,
                                 built.role) == 0)
        built.keep.Get()->state = kPeerStateActive;
}

void OnOffer(DeviceInstance* instance, const PeerUuid& peer, const IceList* ice,
             std::string_view sdpView) {
    // The record ends without a NUL when its SDP runs to the end; hand on a terminated copy.
    const std::string sdp(sdpView);
    char text[kPeerUuidTextLength + 1];
    FormatPeerUuid(peer, text);

    ReplacedPeer replaced;
    switch (ReplacePeer(instance, text, peer, Target::Answer, replaced)) {
    case NewPeer::Added:
        break;
    case NewPeer::LimitReached:
        LogPeerLimit(instance, "offer", text);
        return;
    case NewPeer::NoMemory:
        return;
    }
    std::memset(&instance->iceServers, 0, sizeof instance->iceServers);
    if (ice != nullptr)
        FillIceServerSet(instance->iceServers, *ice);
    RaiseEvent(instance, text, DEVICE_EVENT_OFFER_RECEIVED);
    CallbackData(instance, text, DEVICE_EVENT_SDP_OFFER, 0, 0, sdp.c_str(),
                 static_cast<int>(sdp.size()), 0, 0);

    // Applying the offer waits for the engine (up to seconds): outside the instance lock.
    const BuiltRole built = BuildPeerRole(instance, text, SUBSCRIBER, sdp.c_str());
    if (built.connection != nullptr)
        CoreRtc().rtcAcceptOffer(built.connection, sdp.c_str(), __Velanti_LocalDescription_Callback,
                                 built.role);
}

void OnAnswer(DeviceInstance* instance, const uint8_t* record, size_t size) {
    PeerUuid peer;
    std::string_view sdpView;
    if (!ReadAnswer(record, size, peer, sdpView) || sdpView.empty())
        return;
    const std::string sdp(sdpView);
    char text[kPeerUuidTextLength + 1];
    FormatPeerUuid(peer, text);

    {
        InstanceLock guard(instance);
        if (FindPeerEntry(instance, text) == nullptr)
            return;
    }
    CallbackData(instance, text, DEVICE_EVENT_SDP_ANSWER, 0, 0, sdp.c_str(),
                 static_cast<int>(sdp.size()), 0, 0);
    PeerEntryRef keep(nullptr);
    RtcHandle connection = nullptr;
    {
        InstanceLock guard(instance);
        PeerEntry* entry = FindPeerEntry(instance, text);
        if (entry == nullptr)
            return;
        keep = PeerEntryRef(entry);
        connection = entry->roles[PUBLISHER].connection;
    }
    if (connection == nullptr)
        return;
    // Waits until the engine has applied the answer (up to 5 s): outside the instance lock, so
    // that senders, and core-library callbacks that send, go on meanwhile.
    const int status = CoreRtc().rtcSetRemoteAnswer(connection, sdp.c_str());
    if (status != 0)
        VELANTI_LOG_AS("WebsocketDataHandler", "Failed to set remote description with status: %d\n",
                       status);
}

void OnDeviceList(DeviceInstance* instance, const uint8_t* record, size_t size) {
    if (instance->callback == nullptr)
        return;
    for (const PeerUuid& device : ReadDeviceList(record, size)) {
        char text[kPeerUuidTextLength + 1];
        FormatPeerUuid(device, text);
        RaiseEvent(instance, text, DEVICE_EVENT_ONLINE_DEVICE);
    }
}

void Dispatch(DeviceInstance* instance, const uint8_t* record, size_t size) {
    uint32_t type = 0;
    if (!ReadRecordType(record, size, type))
        return;
    switch (type) {
    case SIG_LOGIN_REPLY:
        OnLoginReply(instance, record, size);
        break;
    case SIG_CALL_REPLY:
        OnCallReply(instance, record, size);
        break;
    case SIG_CONNECT_REQUEST:
        OnConnectRequest(instance, record, size);
        break;
    case SIG_OFFER: {
        PeerUuid peer;
        std::string_view sdp;
        if (ReadOffer(record, size, peer, sdp))
            OnOffer(instance, peer, nullptr, sdp);
        break;
    }
    case SIG_OFFER_ICE: {
        PeerUuid peer;
        IceList ice;
        std::string_view sdp;
        if (ReadOfferIce(record, size, peer, ice, sdp))
            OnOffer(instance, peer, &ice, sdp);
        break;
    }
    case SIG_ANSWER:
        OnAnswer(instance, record, size);
        break;
    case SIG_DEVICE_LIST:
        OnDeviceList(instance, record, size);
        break;
    default:
        break;
    }
}

} // namespace

void SendFirstCall(DeviceInstance* instance) {
    SignalLink* link = instance->link;
    char text[sizeof instance->targetUuidText];
    {
        InstanceLock guard(instance);
        std::memcpy(text, instance->targetUuidText, sizeof text);
    }
    // Without a target yet the link stays unregistered: the application may be storing it
    // right now (it usually does so just after creating the instance), and it then sends the
    // call itself.
    if (text[0] == '\0')
        return;
    // Whoever registers the link first (this tick or the application) sends the call, once.
    if (link != nullptr && link->registered.exchange(1) != 0)
        return;
    PeerUuid target;
    if (ParseTrimmedPeerUuid(text, target) == 0)
        SendRecord(instance, BuildCall(target), 1);
}

int WebsocketDataHandler(DeviceInstance* instance, uint8_t* record, int length) {
    if (instance == nullptr || record == nullptr || length < 0)
        return 0;
    try {
        Dispatch(instance, record, static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        // A record that cannot be handled for want of memory is dropped like a malformed one.
    }
    return 0;
}

int AnnounceTick(DeviceInstance* instance) {
    if (instance == nullptr)
        return -1;
    SignalLink* link = instance->link;
    try {
        if (instance->deviceIdText[0] == '\0') {
            SendFirstCall(instance);
            return 0;
        }
        PeerUuid self;
        if (ParseTrimmedPeerUuid(instance->deviceIdText, self) != 0)
            return -3;
        instance->ownUuid = self;
        if (self.IsZero()) {
            SendRecord(instance, BuildConnectRequest(self), 1);
            if (link != nullptr)
                link->registered = 1;
            return 0;
        }
        if (link == nullptr)
            return -1;
        return SendRecord(instance, BuildLogin(self), 1);
    } catch (const std::bad_alloc&) {
        return -3;
    }
}

} // namespace velanti
