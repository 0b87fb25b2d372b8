// The exported operation table. Each entry checks its arguments, finds its handle in the
// registry and maps every failure, exceptions included, to a status: nothing throws across.
#include "base64.h"
#include "bytes.h"
#include "codec.h"
#include "connection.h"
#include "data_channel.h"
#include "ice_config.h"
#include "ice_pacing.h"
#include "library.h"
#include "sha1.h"
#include "status.h"
#include "transceiver.h"

#include <velanti/core_rtc.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace velanti::rtc {

namespace {

template <typename F> int Guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kInternal;
    } catch (...) {
        return kInternal;
    }
}

Library& Lib() {
    return Library::Instance();
}

template <typename T> std::shared_ptr<T> Find(RtcHandle handle, ObjectKind kind) {
    return handle ? Lib().Handles().Find<T>(handle, kind) : nullptr;
}

// Engine teardown joins webrtcbin's and the streaming threads: from inside a callback (one of
// those threads, or the library thread) it moves to the library thread.
void TeardownSomewhere(std::shared_ptr<Connection> connection) {
    if (CallbackScope::InsideCallback() || Lib().Loop().OnLoopThread())
        Lib().Loop().Post([connection = std::move(connection)] { connection->Teardown(); });
    else
        connection->Teardown();
}

int rtcInitialize() noexcept {
    return Guarded([] { return Lib().Initialize(); });
}

int rtcShutdown() noexcept {
    return Guarded([] { return Lib().Shutdown(); });
}

int rtcCreatePeerConnection(RtcHandle* out, const void* config, RtcStateCallback onState,
                            void* custom) noexcept {
    return Guarded([&] {
        if (!out || !config)
            return int(kInvalidArgument);
        *out = nullptr;
        if (!Lib().Initialized())
            return int(kNotInitialized);
        IceSettings settings;
        if (const int status =
                ParsePeerConnectionConfig(static_cast<const uint8_t*>(config), settings);
            status != kOk)
            return status;
        settings.localAddresses = ParseAddressList(std::getenv("VELANTI_RTC_LOCAL_ADDRESSES"));
        settings.pacingFloorMs = PacingFloorFromText(std::getenv("VELANTI_RTC_ICE_PACING_MS"));
        // Operators (and tests) can force every connection of the process through a relay.
        if (const char* policy = std::getenv("VELANTI_RTC_ICE_POLICY");
            policy != nullptr && std::strcmp(policy, "relay") == 0)
            settings.relayOnly = true;
        auto connection = std::make_shared<Connection>(onState, custom);
        if (const int status = connection->Start(settings); status != kOk) {
            connection->Close();
            connection->Teardown();
            return status;
        }
        Lib().Handles().Add(connection);
        *out = connection.get();
        return int(kOk);
    });
}

int rtcFreePeerConnection(RtcHandle* handle) noexcept {
    return Guarded([&] {
        if (!handle || !*handle)
            return int(kInvalidArgument);
        auto object = Lib().Handles().Take(*handle, ObjectKind::Connection);
        if (!object)
            return int(kInvalidArgument);
        *handle = nullptr;
        auto connection = std::static_pointer_cast<Connection>(object);
        for (void* child : connection->ChildHandles()) {
            Lib().Handles().Take(child, ObjectKind::Transceiver);
            Lib().Handles().Take(child, ObjectKind::DataChannel);
        }
        connection->Close();
        TeardownSomewhere(std::move(connection));
        return int(kOk);
    });
}

int rtcAddTransceiver(RtcHandle* out, RtcHandle connectionHandle, const void* track,
                      const uint32_t* direction, RtcFrameCallback onFrame, void* custom) noexcept {
    return Guarded([&] {
        if (!out || !track)
            return int(kInvalidArgument);
        *out = nullptr;
        auto connection = Find<Connection>(connectionHandle, ObjectKind::Connection);
        if (!connection)
            return int(kInvalidArgument);
        if (direction && *direction != RTC_DIRECTION_SENDRECV)
            return int(kUnsupported);
        const auto* record = static_cast<const uint8_t*>(track);
        const CodecInfo* codec = FindCodec(int(ReadU32(record, VELANTI_RTC_TRACK_CODEC)));
        if (!codec)
            return int(kUnsupported);
        const uint32_t kind = ReadU32(record, VELANTI_RTC_TRACK_KIND);
        const uint32_t expected =
            codec->frameKind == RTC_FRAME_VIDEO ? RTC_TRACK_KIND_VIDEO : RTC_TRACK_KIND_AUDIO;
        if (kind != expected)
            return int(kBadRecord);
        std::shared_ptr<Transceiver> transceiver;
        if (const int status = connection->AddTransceiver(*codec, onFrame, custom, transceiver);
            status != kOk)
            return status;
        Lib().Handles().Add(transceiver);
        *out = transceiver.get();
        return int(kOk);
    });
}

int rtcWriteFrame(RtcHandle handle, const void* frame) noexcept {
    return Guarded([&] {
        if (!frame)
            return int(kInvalidArgument);
        auto transceiver = Find<Transceiver>(handle, ObjectKind::Transceiver);
        if (!transceiver)
            return int(kInvalidArgument);
        return transceiver->Write(static_cast<const uint8_t*>(frame));
    });
}

int rtcFreeTransceiver(RtcHandle* handle) noexcept {
    return Guarded([&] {
        if (!handle || !*handle)
            return int(kInvalidArgument);
        auto object = Lib().Handles().Take(*handle, ObjectKind::Transceiver);
        if (!object)
            return int(kInvalidArgument);
        *handle = nullptr;
        // webrtcbin 1.22 cannot remove a transceiver: it goes quiet and goes with its connection.
        std::static_pointer_cast<Transceiver>(object)->Close();
        return int(kOk);
    });
}

int rtcCreateDataChannel(RtcHandle* out, RtcHandle connectionHandle, const char* label,
                         RtcDataCallback onData, void* custom) noexcept {
    return Guarded([&] {
        if (!out)
            return int(kInvalidArgument);
        *out = nullptr;
        auto connection = Find<Connection>(connectionHandle, ObjectKind::Connection);
        if (!connection)
            return int(kInvalidArgument);
        std::shared_ptr<DataChannel> channel;
        if (const int status = connection->CreateDataChannel(label, onData, custom, channel);
            status != kOk)
            return status;
        Lib().Handles().Add(channel);
        *out = channel.get();
        return int(kOk);
    });
}

int rtcDataChannelSend(RtcHandle handle, uint32_t flag, const void* data, int size) noexcept {
    return Guarded([&] {
        auto channel = Find<DataChannel>(handle, ObjectKind::DataChannel);
        if (!channel)
            return int(kInvalidArgument);
        return channel->Send(flag, data, size);
    });
}

int rtcFreeDataChannel(RtcHandle* handle) noexcept {
    return Guarded([&] {
        if (!handle || !*handle)
            return int(kInvalidArgument);
        auto object = Lib().Handles().Take(*handle, ObjectKind::DataChannel);
        if (!object)
            return int(kInvalidArgument);
        *handle = nullptr;
        std::static_pointer_cast<DataChannel>(object)->Close();
        return int(kOk);
    });
}

int rtcCreateOffer(RtcHandle handle, RtcDescriptionCallback onDescription, void* custom) noexcept {
    return Guarded([&] {
        auto connection = Find<Connection>(handle, ObjectKind::Connection);
        if (!connection)
            return int(kInvalidArgument);
        return connection->CreateOffer(onDescription, custom);
    });
}

int rtcAcceptOffer(RtcHandle handle, const char* offer, RtcDescriptionCallback onDescription,
                   void* custom) noexcept {
    return Guarded([&] {
        auto connection = Find<Connection>(handle, ObjectKind::Connection);
        if (!connection || !offer)
            return int(kInvalidArgument);
        return connection->AcceptOffer(offer, onDescription, custom);
    });
}

int rtcSetRemoteAnswer(RtcHandle handle, const char* answer) noexcept {
    return Guarded([&] {
        auto connection = Find<Connection>(handle, ObjectKind::Connection);
        if (!connection || !answer)
            return int(kInvalidArgument);
        return connection->SetRemoteAnswer(answer);
    });
}

int rtcGetPathInfo(RtcHandle handle, void* record) noexcept {
    return Guarded([&] {
        auto connection = Find<Connection>(handle, ObjectKind::Connection);
        if (!connection || !record)
            return int(kInvalidArgument);
        return connection->PathInfo(static_cast<uint8_t*>(record));
    });
}

int rtcGetStats(RtcHandle handle, void* record) noexcept {
    return Guarded([&] {
        auto connection = Find<Connection>(handle, ObjectKind::Connection);
        if (!connection || !record)
            return int(kInvalidArgument);
        return connection->RateStats(static_cast<uint8_t*>(record));
    });
}

int rtcBase64Encode(char* out, size_t capacity, int64_t* outLength, const void* input,
                    size_t length) noexcept {
    return Guarded([&] {
        if (!out || (!input && length > 0))
            return int(kInvalidArgument);
        if (!Base64Encode(static_cast<const uint8_t*>(input), length, out, capacity))
            return int(kInvalidArgument);
        if (outLength)
            *outLength = int64_t(Base64Length(length));
        return int(kOk);
    });
}

int rtcSha1(const void* input, int64_t length, uint8_t* out) noexcept {
    return Guarded([&] {
        if (!out || length < 0 || (!input && length > 0))
            return int(kInvalidArgument);
        Sha1(static_cast<const uint8_t*>(input), size_t(length), out);
        return int(kOk);
    });
}

constexpr CoreRtcTable kTable = {
    nullptr,
    nullptr,
    rtcInitialize,
    rtcShutdown,
    rtcCreatePeerConnection,
    rtcFreePeerConnection,
    rtcAddTransceiver,
    rtcWriteFrame,
    rtcFreeTransceiver,
    rtcCreateDataChannel,
    rtcDataChannelSend,
    rtcFreeDataChannel,
    rtcCreateOffer,
    rtcAcceptOffer,
    rtcSetRemoteAnswer,
    nullptr,
    rtcGetPathInfo,
    rtcBase64Encode,
    rtcSha1,
    rtcGetStats,
};

} // namespace

} // namespace velanti::rtc

extern "C" VELANTI_RTC_EXPORT const CoreRtcTable* VelantiRtc_GetOperationTable(void) {
    return &velanti::rtc::kTable;
}
