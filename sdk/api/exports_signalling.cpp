// Exports: signalling requests, hang-up and WHIP.
#include "export_guard.h"
#include "runtime/core_rtc_binding.h"
#include "runtime/device_instance.h"
#include "sdk_state.h"
#include "signalling/dispatcher.h"
#include "signalling/ice_server_entries.h"
#include "signalling/instance_lifecycle.h"
#include "signalling/instance_lock.h"
#include "signalling/link_send.h"
#include "signalling/peer_table.h"
#include "signalling/signal_records.h"
#include "signalling/whip.h"
#include "transport/signal_link.h"
#include "velanti_open.h"

#include <cstring>
#include <vector>

using namespace velanti;

namespace {

// Converts the opaque handle without any check, and callers test the result for null.
DeviceInstance* Instance(VelantiDevice device) {
    return static_cast<DeviceInstance*>(device);
}

// Nil UUID text of 36 characters, so the 37-byte copy below includes its terminator.
constexpr const char* kZeroPeerText = "00000000-0000-0000-0000-000000000000";

} // namespace

extern "C" VELANTI_API int Velanti_Caller_Connect(VelantiDevice device,
                                                  const char* target) noexcept {
    // Out-of-memory reports VELANTI_ERR_RECORD_MEMORY, and other exceptions report -1.
    return GuardedExport(VELANTI_ERR_RECORD_MEMORY, [&]() -> int {
        if (!SdkReady())
            return VELANTI_ERR_NOT_INITIALISED;
        DeviceInstance* instance = Instance(device);
        if (instance == nullptr)
            return VELANTI_ERR_ARGUMENT;
        if (target != nullptr) {
            // A UUID in text form is 36 characters; once the length is known, copying 37 bytes
            // takes the terminator too.
            if (std::strlen(target) != 36)
                return VELANTI_ERR_ARGUMENT;
            bool identified = false;
            {
                // The link thread stores the identity the platform gave us under this lock.
                InstanceLock guard(instance);
                std::memcpy(instance->targetUuidText, target, 37);
                identified = instance->deviceIdText[0] != '\0';
            }
            // The link may have come up before the target was stored: its first announcement
            // then found nothing to call, and the call goes out now.
            SignalLink* link = instance->link;
            // The call is sent here only when the instance is unidentified and its socket is open;
            // otherwise 0 is returned and nothing is sent now.
            if (!identified && link != nullptr && link->linkSocket >= 0)
                SendFirstCall(instance);
            return 0;
        }
        // A null target calls the stored target again; with none stored, there is nothing to do
        // and 0 is returned.
        if (instance->targetUuidText[0] == '\0')
            return 0;
        PeerUuid uuid;
        // The stored text is parsed again on each call. If it does not parse,
        // VELANTI_ERR_INVALID_UUID is returned and nothing is sent.
        if (ParseTrimmedPeerUuid(instance->targetUuidText, uuid) != 0)
            return VELANTI_ERR_INVALID_UUID;
        // Without a link the call is not sent, and 0 is still returned.
        if (instance->link != nullptr)
            SendRecord(instance, BuildCall(uuid), 1);
        return 0;
    });
}

extern "C" VELANTI_API int Velanti_Lan_Connect(VelantiDevice device, const char* host,
                                               int port) noexcept {
    return GuardedExport(VELANTI_ERR_RECORD_MEMORY, [&]() -> int {
        if (!SdkReady())
            return VELANTI_ERR_NOT_INITIALISED;
        DeviceInstance* instance = Instance(device);
        if (instance == nullptr || host == nullptr || port < 1 || port > 65535)
            return VELANTI_ERR_ARGUMENT;
        {
            // The link thread reads the target under this lock when it announces itself.
            InstanceLock guard(instance);
            // The nil peer text becomes the target; it is written under the lock so the link
            // thread never reads a partial copy.
            std::memcpy(instance->targetUuidText, kZeroPeerText, 37);
        }
        // The connect request carries an all-zero PeerUuid. Without a link nothing is sent, and 0
        // is still returned.
        if (instance->link != nullptr)
            SendRecord(instance, BuildConnectRequest(PeerUuid{}), 1);
        return 0;
    });
}

extern "C" VELANTI_API int Velanti_GetOnlineDevices(VelantiDevice device) noexcept {
    return GuardedExport(VELANTI_ERR_RECORD_MEMORY, [&]() -> int {
        if (!SdkReady())
            return VELANTI_ERR_NOT_INITIALISED;
        DeviceInstance* instance = Instance(device);
        if (instance == nullptr || instance->link == nullptr)
            return VELANTI_ERR_ARGUMENT;
        // With no callback the query is not sent and 0 is returned; otherwise the result is the
        // one SendRecord gives.
        if (instance->callback == nullptr)
            return 0;
        return SendRecord(instance, BuildDeviceListQuery(), 1);
    });
}

extern "C" VELANTI_API int Velanti_Device_Hangup(VelantiDevice device, const char* peer) noexcept {
    return GuardedExport(VELANTI_ERR_ARGUMENT, [&]() -> int {
        if (!SdkReady())
            return VELANTI_ERR_NOT_INITIALISED;
        DeviceInstance* instance = Instance(device);
        if (instance == nullptr || peer == nullptr || peer[0] == '\0')
            return VELANTI_ERR_ARGUMENT;
        PeerEntry* entry = nullptr;
        {
            // Finding and unlinking happen under one lock, so no other thread can reach the entry
            // between the two steps. The entry is disposed only after the lock is released.
            InstanceLock guard(instance);
            entry = FindPeerEntry(instance, peer);
            // When the peer is not found, VELANTI_ERR_NO_SUCH_PEER is returned and the lock is
            // released on return.
            if (entry == nullptr)
                return VELANTI_ERR_NO_SUCH_PEER;
            UnlinkPeerEntry(instance, entry);
        }
        DisposePeerEntry(entry);
        return 0;
    });
}

namespace {

// Builds an instance with no host or port and attaches a client link without a device id. It then
// adds the WHIP peer and asks for its offer.
int CreateWhipPublisher(VelantiDevice* out, DeviceEventCallback callback, void* userData,
                        int videoCodec, int audioCodec, const VelantiIceServer* servers,
                        int count) {
    if (!SdkReady())
        return VELANTI_ERR_NOT_INITIALISED;
    // A null server array is accepted only when count is 0.
    if (out == nullptr || count < 0 || (servers == nullptr && count > 0))
        return VELANTI_ERR_ARGUMENT;
    DeviceInstance* instance = CreateInstance(nullptr, 0, 0);
    if (instance == nullptr)
        return VELANTI_ERR_ARGUMENT;
    AttachClientLink(instance, nullptr, callback, userData);
    // The codec numbers are stored without any check, after the link is attached.
    instance->videoCodec = static_cast<uint32_t>(videoCodec);
    instance->audioCodec = static_cast<uint32_t>(audioCodec);
    // Servers that cannot be used are left out: the publisher still works without them.
    for (int i = 0; i < count; ++i)
        AddIceServer(instance->iceServers, servers[i].url, servers[i].username,
                     servers[i].credential);
    bool added = false;
    {
        InstanceLock guard(instance);
        added = AddPeerEntry(instance, kWhipPeer) != nullptr;
    }
    // Without the WHIP peer the instance is destroyed, and the handle is never written.
    if (!added) {
        DestroyInstance(instance);
        return VELANTI_ERR_WHIP_PEER;
    }
    // Stored before the offer is asked for: the offer event may arrive before we return.
    *out = instance;
    // No result from StartWhipOffer reaches the caller; 0 is returned after it.
    StartWhipOffer(instance, kWhipPeer);
    return 0;
}

} // namespace

extern "C" VELANTI_API int Velanti_Device_Whip_Create(VelantiDevice* out,
                                                      DeviceEventCallback callback, void* userData,
                                                      int videoCodec, int audioCodec) noexcept {
    return GuardedExport(VELANTI_ERR_ARGUMENT, [&]() -> int {
        // Same as the ICE variant with no servers: nullptr and a count of 0.
        return CreateWhipPublisher(out, callback, userData, videoCodec, audioCodec, nullptr, 0);
    });
}

extern "C" VELANTI_API int
Velanti_Device_Whip_CreateWithIceServers(VelantiDevice* out, DeviceEventCallback callback,
                                         void* userData, int videoCodec, int audioCodec,
                                         const VelantiIceServer* servers, int count) noexcept {
    // Any exception, out-of-memory included, reports an argument error.
    return GuardedExport(VELANTI_ERR_ARGUMENT, [&]() -> int {
        return CreateWhipPublisher(out, callback, userData, videoCodec, audioCodec, servers, count);
    });
}

extern "C" VELANTI_API int
Velanti_Device_Whip_SetRemoteDescription(VelantiDevice device, const char* sdpAnswer) noexcept {
    return GuardedExport(VELANTI_ERR_ARGUMENT, [&]() -> int {
        DeviceInstance* instance = Instance(device);
        if (instance == nullptr || sdpAnswer == nullptr)
            return VELANTI_ERR_ARGUMENT;
        // Pairs a PeerEntryRef taken under the lock with the connection handle that is used after
        // the lock is released.
        struct Publisher {
            PeerEntryRef keep;
            RtcHandle connection;
        };
        std::vector<Publisher> publishers;
        {
            InstanceLock guard(instance);
            for (PeerEntry* entry = instance->peers; entry != nullptr; entry = entry->next) {
                // Only entries whose publisher role has a connection get the answer.
                PeerRole& role = entry->roles[PUBLISHER];
                if (role.connection == nullptr)
                    continue;
                // Frames sent right after the answer reach the connection; its state reports
                // correct the flag later.
                role.connected = 1;
                publishers.push_back({PeerEntryRef(entry), role.connection});
            }
        }
        // Applying an answer waits for the engine: outside the instance lock, so that senders
        // and the connection's own callbacks are not held up meanwhile.
        int result = -1;
        // result keeps the last call's outcome. It stays -1 when no publisher has a connection,
        // and a failed first answer followed by a successful second gives 0.
        for (const Publisher& publisher : publishers)
            result = CoreRtc().rtcSetRemoteAnswer(publisher.connection, sdpAnswer);
        return result;
    });
}
