// A fake core RTC table for deterministic tests of the SDK's signalling and media paths.
// Every operation is recorded; callbacks are fired by the test, on the test's thread.
#pragma once

#include <velanti/core_rtc.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velanti::testing {

struct FakeTransceiver {
    int codec = 0;
    int kind = 0;
    std::string label;
    uint32_t direction = 0;
    RtcFrameCallback onFrame = nullptr;
    void* custom = nullptr;
    std::vector<std::vector<uint8_t>> written; // MediaFrame records as written
    bool freed = false;
};

struct FakeChannel {
    std::string label; // "<adopt>" for a NULL label
    RtcDataCallback onData = nullptr;
    void* custom = nullptr;
    std::vector<std::pair<uint32_t, std::string>> sent;
    bool freed = false;
};

struct FakeConnection {
    std::vector<uint8_t> config;
    RtcStateCallback onState = nullptr;
    void* custom = nullptr;
    RtcDescriptionCallback onDescription = nullptr;
    void* descriptionCustom = nullptr;
    std::string acceptedOffer;
    std::string remoteAnswer;
    int offersRequested = 0;
    uint32_t pathLocalType = 0;
    uint32_t pathRemoteType = 0;
    bool freed = false;
    std::vector<FakeTransceiver*> transceivers;
    std::vector<FakeChannel*> channels;
};

// The fake library's state. One per test; Install() binds its table into the SDK.
class FakeCoreRtc {
public:
    FakeCoreRtc();
    ~FakeCoreRtc();

    // Binds the table (and makes it the one the static callbacks reach).
    void Install();
    const CoreRtcTable& Table() const { return table_; }

    // Knobs
    int initializeResult = 0;
    int createConnectionResult = 0;
    int addTransceiverResult = 0;
    int createOfferResult = 0;
    int setRemoteAnswerResult = 0;

    // Recorded calls
    int initializeCalls = 0;
    int shutdownCalls = 0;
    std::vector<std::unique_ptr<FakeConnection>> connections;
    std::vector<std::unique_ptr<FakeTransceiver>> transceivers;
    std::vector<std::unique_ptr<FakeChannel>> channels;

    // Helpers that play the library's side.
    void FireState(FakeConnection& connection, int state);
    void FireDescription(FakeConnection& connection, int kind, const std::string& sdp);
    void FireFrame(FakeTransceiver& transceiver, int kind, uint32_t flags, uint64_t pts,
                   const std::vector<uint8_t>& data);
    void FireData(FakeChannel& channel, int kind, int flag, const std::string& data);
    FakeConnection* Last() { return connections.empty() ? nullptr : connections.back().get(); }

    std::recursive_mutex mutex;

private:
    CoreRtcTable table_{};
};

} // namespace velanti::testing
