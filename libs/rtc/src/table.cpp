// The exported operation table. Each entry checks its arguments, finds its handle in the
// registry and maps every failure, exceptions included, to a status: nothing throws across.
#include "base64.h"
#include "bytes.h"
#include "codec.h"
#include "connection.h"
#include "data_channel.h"
#include "ice_config.h"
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

template <typename F> int guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kInternal;
    } catch (...) {
        return kInternal;
    }
}

Library& lib() {
    return Library::instance();
}

template <typename T> std::shared_ptr<T> find(RtcHandle handle, ObjectKind kind) {
    return handle ? lib().registry().find<T>(handle, kind) : nullptr;
}

// Engine teardown joins webrtcbin's and the streaming threads: from inside a callback (one of
// those threads, or the library thread) it moves to the library thread.
void teardownSomewhere(std::shared_ptr<Connection> connection) {
    if (CallbackScope::insideCallback() || lib().loop().onLoopThread())
        lib().loop().post([connection = std::move(connection)] { connection->teardown(); });
    else
        connection->teardown();
}

int rtcInitialize() noexcept {
    return guarded([] { return lib().initialize(); });
}

int rtcShutdown() noexcept {
    return guarded([] { return lib().shutdown(); });
}

int rtcCreatePeerConnection(RtcHandle* out, const void* config, RtcStateCallback onState,
                            void* custom) noexcept {
    return guarded([&] {
        if (!out || !config)
            return int(kInvalidArgument);
        *out = nullptr;
        if (!lib().initialized())
            return int(kNotInitialized);
        IceSettings settings;
        if (const int status =
                parsePeerConnectionConfig(static_cast<const uint8_t*>(config), settings);
            status != kOk)
            return status;
        settings.localAddresses = parseAddressList(std::getenv("VELANTI_RTC_LOCAL_ADDRESSES"));
        // Operators (and tests) can force every connection of the process through a relay.
        if (const char* policy = std::getenv("VELANTI_RTC_ICE_POLICY");
            policy != nullptr && std::strcmp(policy, "relay") == 0)
            settings.relayOnly = true;
        auto connection = std::make_shared<Connection>(onState, custom);
        if (const int status = connection->start(settings); status != kOk) {
            connection->close();
            connection->teardown();
            return status;
        }
        lib().registry().add(connection);
        *out = connection.get();
        return int(kOk);
    });
}

int rtcFreePeerConnection(RtcHandle* handle) noexcept {
    return guarded([&] {
        if (!handle || !*handle)
            return int(kInvalidArgument);
        auto object = lib().registry().take(*handle, ObjectKind::Connection);
        if (!object)
            return int(kInvalidArgument);
        *handle = nullptr;
        auto connection = std::static_pointer_cast<Connection>(object);
        for (void* child : connection->childHandles()) {
            lib().registry().take(child, ObjectKind::Transceiver);
            lib().registry().take(child, ObjectKind::DataChannel);
        }
        connection->close();
        teardownSomewhere(std::move(connection));
        return int(kOk);
    });
}

int rtcAddTransceiver(RtcHandle* out, RtcHandle connectionHandle, const void* track,
                      const uint32_t* direction, RtcFrameCallback onFrame, void* custom) noexcept {
    return guarded([&] {
        if (!out || !track)
            return int(kInvalidArgument);
        *out = nullptr;
        auto connection = find<Connection>(connectionHandle, ObjectKind::Connection);
        if (!connection)
            return int(kInvalidArgument);
        if (direction && *direction != RTC_DIRECTION_SENDRECV)
            return int(kUnsupported);
        const auto* record = static_cast<const uint8_t*>(track);
        const CodecInfo* codec = findCodec(int(readU32(record, VELANTI_RTC_TRACK_CODEC)));
        if (!codec)
            return int(kUnsupported);
        const uint32_t kind = readU32(record, VELANTI_RTC_TRACK_KIND);
        const uint32_t expected =
            codec->frameKind == RTC_FRAME_VIDEO ? RTC_TRACK_KIND_VIDEO : RTC_TRACK_KIND_AUDIO;
        if (kind != expected)
            return int(kBadRecord);
        std::shared_ptr<Transceiver> transceiver;
        if (const int status = connection->addTransceiver(*codec, onFrame, custom, transceiver);
            status != kOk)
            return status;
        lib().registry().add(transceiver);
        *out = transceiver.get();
        return int(kOk);
    });
}

int rtcWriteFrame(RtcHandle handle, const void* frame) noexcept {
    return guarded([&] {
        if (!frame)
            return int(kInvalidArgument);
        auto transceiver = find<Transceiver>(handle, ObjectKind::Transceiver);
        if (!transceiver)
            return int(kInvalidArgument);
        return transceiver->write(static_cast<const uint8_t*>(frame));
    });
}

int rtcFreeTransceiver(RtcHandle* handle) noexcept {
    return guarded([&] {
        if (!handle || !*handle)
            return int(kInvalidArgument);
        auto object = lib().registry().take(*handle, ObjectKind::Transceiver);
        if (!object)
            return int(kInvalidArgument);
        *handle = nullptr;
        // webrtcbin 1.22 cannot remove a transceiver: it goes quiet and goes with its connection.
        std::static_pointer_cast<Transceiver>(object)->close();
        return int(kOk);
    });
}

int rtcCreateDataChannel(RtcHandle* out, RtcHandle connectionHandle, const char* label,
                         RtcDataCallback onData, void* custom) noexcept {
    return guarded([&] {
        if (!out)
            return int(kInvalidArgument);
        *out = nullptr;
        auto connection = find<Connection>(connectionHandle, ObjectKind::Connection);
        if (!connection)
            return int(kInvalidArgument);
        std::shared_ptr<DataChannel> channel;
        if (const int status = connection->createDataChannel(label, onData, custom, channel);
            status != kOk)
            return status;
        lib().registry().add(channel);
        *out = channel.get();
        return int(kOk);
    });
}

int rtcDataChannelSend(RtcHandle handle, uint32_t flag, const void* data, int size) noexcept {
    return guarded([&] {
        auto channel = find<DataChannel>(handle, ObjectKind::DataChannel);
        if (!channel)
            return int(kInvalidArgument);
        return channel->send(flag, data, size);
    });
}

int rtcFreeDataChannel(RtcHandle* handle) noexcept {
    return guarded([&] {
        if (!handle || !*handle)
            return int(kInvalidArgument);
        auto object = lib().registry().take(*handle, ObjectKind::DataChannel);
        if (!object)
            return int(kInvalidArgument);
        *handle = nullptr;
        std::static_pointer_cast<DataChannel>(object)->close();
        return int(kOk);
    });
}

int rtcCreateOffer(RtcHandle handle, RtcDescriptionCallback onDescription, void* custom) noexcept {
    return guarded([&] {
        auto connection = find<Connection>(handle, ObjectKind::Connection);
        if (!connection)
            return int(kInvalidArgument);
        return connection->createOffer(onDescription, custom);
    });
}

int rtcAcceptOffer(RtcHandle handle, const char* offer, RtcDescriptionCallback onDescription,
                   void* custom) noexcept {
    return guarded([&] {
        auto connection = find<Connection>(handle, ObjectKind::Connection);
        if (!connection || !offer)
            return int(kInvalidArgument);
        return connection->acceptOffer(offer, onDescription, custom);
    });
}

int rtcSetRemoteAnswer(RtcHandle handle, const char* answer) noexcept {
    return guarded([&] {
        auto connection = find<Connection>(handle, ObjectKind::Connection);
        if (!connection || !answer)
            return int(kInvalidArgument);
        return connection->setRemoteAnswer(answer);
    });
}

int rtcGetPathInfo(RtcHandle handle, void* record) noexcept {
    return guarded([&] {
        auto connection = find<Connection>(handle, ObjectKind::Connection);
        if (!connection || !record)
            return int(kInvalidArgument);
        return connection->pathInfo(static_cast<uint8_t*>(record));
    });
}

int rtcBase64Encode(char* out, size_t capacity, int64_t* outLength, const void* input,
                    size_t length) noexcept {
    return guarded([&] {
        if (!out || (!input && length > 0))
            return int(kInvalidArgument);
        if (!base64Encode(static_cast<const uint8_t*>(input), length, out, capacity))
            return int(kInvalidArgument);
        if (outLength)
            *outLength = int64_t(base64Length(length));
        return int(kOk);
    });
}

int rtcSha1(const void* input, int64_t length, uint8_t* out) noexcept {
    return guarded([&] {
        if (!out || length < 0 || (!input && length > 0))
            return int(kInvalidArgument);
        sha1(static_cast<const uint8_t*>(input), size_t(length), out);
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
};

} // namespace

} // namespace velanti::rtc

extern "C" VELANTI_RTC_EXPORT const CoreRtcTable* VelantiRtc_GetOperationTable(void) {
    return &velanti::rtc::kTable;
}
