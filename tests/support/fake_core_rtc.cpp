/*
 * Fills a CoreRtcTable with free functions that stand in for the core RTC library and record what
 * the SDK asks of them. Because the table holds plain function pointers, each function reaches the
 * test's state through one static pointer set by Install, so one fake at a time is reachable and
 * the table must be installed before the SDK calls it. Create calls allocate connections,
 * transceivers and channels owned by the fake's vectors, hand out their raw addresses as handles
 * and link them to their connection; Free calls only mark them freed. The Fire helpers call back
 * into whatever the SDK registered.
 */
#include "fake_core_rtc.h"

#include "runtime/byte_order.h"
#include "runtime/core_rtc_binding.h"

#include <cstring>

namespace velanti::testing {
namespace {

// The single link from the table's functions to the test's state; null while nothing is installed.
FakeCoreRtc* installedFake = nullptr;

int Initialize() {
    ++installedFake->initializeCalls;
    return installedFake->initializeResult;
}
int Shutdown() {
    ++installedFake->shutdownCalls;
    return 0;
}
int CreatePeerConnection(RtcHandle* out, const void* config, RtcStateCallback onState,
                         void* custom) {
    std::lock_guard lock(installedFake->mutex);
    // A nonzero knob fails the call before anything is created, leaving *out untouched.
    if (installedFake->createConnectionResult != 0)
        return installedFake->createConnectionResult;
    auto connection = std::make_unique<FakeConnection>();
    const auto* bytes = static_cast<const uint8_t*>(config);
    // Exactly VELANTI_RTC_CONFIG_SIZE bytes are copied so tests can inspect the config record
    // after the SDK's buffer is gone.
    connection->config.assign(bytes, bytes + VELANTI_RTC_CONFIG_SIZE);
    connection->onState = onState;
    connection->custom = custom;
    *out = connection.get();
    installedFake->connections.push_back(std::move(connection));
    return 0;
}
int FreePeerConnection(RtcHandle* handle) {
    // Marked rather than deleted, so a test can check the freed flag afterwards; the caller's
    // handle is cleared.
    static_cast<FakeConnection*>(*handle)->freed = true;
    *handle = nullptr;
    return 0;
}
int AddTransceiver(RtcHandle* out, RtcHandle connection, const void* track,
                   const uint32_t* direction, RtcFrameCallback onFrame, void* custom) {
    std::lock_guard lock(installedFake->mutex);
    if (installedFake->addTransceiverResult != 0)
        return installedFake->addTransceiverResult;
    auto transceiver = std::make_unique<FakeTransceiver>();
    const auto* bytes = static_cast<const uint8_t*>(track);
    // Codec and kind are read little-endian at their record offsets; the label is read as a
    // NUL-terminated text inside the record.
    transceiver->codec = static_cast<int>(LoadLe32(bytes + VELANTI_RTC_TRACK_CODEC));
    transceiver->kind = static_cast<int>(LoadLe32(bytes + VELANTI_RTC_TRACK_KIND));
    transceiver->label = reinterpret_cast<const char*>(bytes + VELANTI_RTC_TRACK_LABEL);
    transceiver->direction = *direction;
    transceiver->onFrame = onFrame;
    transceiver->custom = custom;
    // Listed on its connection for the test's lookups, owned by the fake's vector.
    static_cast<FakeConnection*>(connection)->transceivers.push_back(transceiver.get());
    *out = transceiver.get();
    installedFake->transceivers.push_back(std::move(transceiver));
    return 0;
}
int WriteFrame(RtcHandle transceiver, const void* frame) {
    const auto* bytes = static_cast<const uint8_t*>(frame);
    // Only the fixed-size frame record is copied; payload bytes it points to are not, so later
    // checks see its fields and pointer value only.
    static_cast<FakeTransceiver*>(transceiver)
        ->written.emplace_back(bytes, bytes + VELANTI_RTC_FRAME_SIZE);
    return 0;
}
int FreeTransceiver(RtcHandle* handle) {
    static_cast<FakeTransceiver*>(*handle)->freed = true;
    *handle = nullptr;
    return 0;
}
int CreateDataChannel(RtcHandle* out, RtcHandle connection, const char* label,
                      RtcDataCallback onData, void* custom) {
    std::lock_guard lock(installedFake->mutex);
    auto channel = std::make_unique<FakeChannel>();
    // A NULL label is recorded as "<adopt>" so the two cases stay distinguishable in tests.
    channel->label = label != nullptr ? label : "<adopt>";
    channel->onData = onData;
    channel->custom = custom;
    static_cast<FakeConnection*>(connection)->channels.push_back(channel.get());
    *out = channel.get();
    installedFake->channels.push_back(std::move(channel));
    return 0;
}
int DataChannelSend(RtcHandle channel, uint32_t flag, const void* data, int size) {
    // Each send is kept in order as its flag and a byte copy of the data.
    static_cast<FakeChannel*>(channel)->sent.emplace_back(
        flag, std::string(static_cast<const char*>(data), static_cast<size_t>(size)));
    return 0;
}
int FreeDataChannel(RtcHandle* handle) {
    static_cast<FakeChannel*>(*handle)->freed = true;
    *handle = nullptr;
    return 0;
}
// No description is delivered here: the callback is only stored until the test calls
// FireDescription, and the knob decides the return value.
int CreateOffer(RtcHandle connection, RtcDescriptionCallback onDescription, void* custom) {
    auto* c = static_cast<FakeConnection*>(connection);
    ++c->offersRequested;
    c->onDescription = onDescription;
    c->descriptionCustom = custom;
    return installedFake->createOfferResult;
}
int AcceptOffer(RtcHandle connection, const char* offer, RtcDescriptionCallback onDescription,
                void* custom) {
    auto* c = static_cast<FakeConnection*>(connection);
    c->acceptedOffer = offer;
    c->onDescription = onDescription;
    c->descriptionCustom = custom;
    return 0;
}
int SetRemoteAnswer(RtcHandle connection, const char* answer) {
    static_cast<FakeConnection*>(connection)->remoteAnswer = answer;
    // The answer is recorded before the knob's result, so a failing call still leaves it visible
    // to the test.
    return installedFake->setRemoteAnswerResult;
}
// Only the two path-type fields are written; the record's other bytes are left as the caller
// passed them.
int GetPathInfo(RtcHandle connection, void* record) {
    auto* c = static_cast<FakeConnection*>(connection);
    auto* bytes = static_cast<uint8_t*>(record);
    StoreLe32(bytes + VELANTI_RTC_PATH_LOCAL_TYPE, c->pathLocalType);
    StoreLe32(bytes + VELANTI_RTC_PATH_REMOTE_TYPE, c->pathRemoteType);
    return 0;
}

} // namespace

// Only fills the table; nothing reaches the SDK until Install.
FakeCoreRtc::FakeCoreRtc() {
    table_.rtcInitialize = Initialize;
    table_.rtcShutdown = Shutdown;
    table_.rtcCreatePeerConnection = CreatePeerConnection;
    table_.rtcFreePeerConnection = FreePeerConnection;
    table_.rtcAddTransceiver = AddTransceiver;
    table_.rtcWriteFrame = WriteFrame;
    table_.rtcFreeTransceiver = FreeTransceiver;
    table_.rtcCreateDataChannel = CreateDataChannel;
    table_.rtcDataChannelSend = DataChannelSend;
    table_.rtcFreeDataChannel = FreeDataChannel;
    table_.rtcCreateOffer = CreateOffer;
    table_.rtcAcceptOffer = AcceptOffer;
    table_.rtcSetRemoteAnswer = SetRemoteAnswer;
    table_.rtcGetPathInfo = GetPathInfo;
}

FakeCoreRtc::~FakeCoreRtc() {
    // Unbinds only when this fake is the installed one, so destroying a fake that was never
    // installed leaves the current binding alone.
    if (installedFake == this) {
        BindCoreRtcTableForTesting(nullptr);
        installedFake = nullptr;
    }
}

void FakeCoreRtc::Install() {
    // Set before binding, so a table call made as soon as the table is bound already reaches this
    // fake.
    installedFake = this;
    BindCoreRtcTableForTesting(&table_);
}

void FakeCoreRtc::FireState(FakeConnection& connection, int state) {
    connection.onState(connection.custom, state);
}

void FakeCoreRtc::FireDescription(FakeConnection& connection, int kind, const std::string& sdp) {
    // The callback gets the buffer of a local copy, valid only for the duration of the call.
    std::string copy = sdp;
    connection.onDescription(connection.descriptionCustom, kind, copy.data());
}

void FakeCoreRtc::FireFrame(FakeTransceiver& transceiver, int kind, uint32_t flags, uint64_t pts,
                            const std::vector<uint8_t>& data) {
    // The record starts zeroed, then flags, PTS, size and the data pointer are stored; `data` must
    // outlive the call, and the callback receives the codec recorded at AddTransceiver.
    uint8_t frame[VELANTI_RTC_FRAME_SIZE] = {};
    StoreLe32(frame + VELANTI_RTC_FRAME_FLAGS, flags);
    StoreLe64(frame + VELANTI_RTC_FRAME_PTS, pts);
    StoreLe32(frame + VELANTI_RTC_FRAME_DATA_SIZE, static_cast<uint32_t>(data.size()));
    StorePointer(frame + VELANTI_RTC_FRAME_DATA, data.data());
    transceiver.onFrame(transceiver.custom, kind, transceiver.codec, frame);
}

void FakeCoreRtc::FireData(FakeChannel& channel, int kind, int flag, const std::string& data) {
    // As with descriptions, the callback sees a copy that lives only during the call.
    std::string copy = data;
    channel.onData(channel.custom, kind, flag, copy.data(), static_cast<int>(copy.size()));
}

} // namespace velanti::testing
