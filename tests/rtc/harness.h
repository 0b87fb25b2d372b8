// Two connections in one process, signalling passed through the harness, everything recorded
// under one mutex and awaited with a condition variable and a timeout.
#pragma once

#include "rtc_media_records.h"

#include <velanti/core_rtc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace velanti::rtc::testing {

using namespace std::chrono_literals;

const CoreRtcTable& Rtc();

struct IceEntry {
    std::string url, user, credential;
};

// PeerConnectionConfig record built at its documented offsets.
std::vector<uint8_t> MakeConfig(int32_t policy = 2, const std::vector<IceEntry>& entries = {});
std::vector<uint8_t> MakeTrack(int codec);

struct ReceivedFrame {
    int kind, codec;
    bool key;
    int64_t pts;
    std::vector<uint8_t> data;
};

struct Message {
    int flag;
    std::string data;
};

// What one connection's callbacks saw. Callbacks arriving after `freed` was set count as late.
class Side {
public:
    std::mutex mutex;
    std::condition_variable changed;

    RtcHandle pc = nullptr;
    RtcHandle transceiver = nullptr;
    RtcHandle channel = nullptr;
    std::vector<int> states;
    std::string description;
    std::vector<ReceivedFrame> frames;
    // When the transceiver asked for a key frame (RTC_FRAME_KEY_REQUEST), kept apart from frames.
    std::vector<std::chrono::steady_clock::time_point> keyRequests;
    // Targets the video transceiver reported (RTC_FRAME_TARGET_BITRATE), in bits per second.
    std::vector<uint32_t> targets;
    int usable = 0;
    std::vector<Message> messages;

    std::atomic<bool> pcFreed{false}, transceiverFreed{false}, channelFreed{false};
    std::atomic<int> late{0};
    // Optional action run inside a callback (tests that free from callbacks).
    std::function<void(Side&, const char* where)> inCallback;

    template <typename Pred> bool WaitFor(Pred pred, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return pred(); });
    }
    bool Has(int state) {
        for (int s : states)
            if (s == state)
                return true;
        return false;
    }

    static int OnState(void* custom, int state);
    static int OnFrame(void* custom, int kind, int codec, void* frame);
    static int OnData(void* custom, int kind, int flag, char* data, int size);
    static int OnDescription(void* custom, int kind, char* sdp);
};

// Offerer `a` and answerer `b`.
class Pair {
public:
    explicit Pair(const std::vector<uint8_t>& configA = MakeConfig(),
                  const std::vector<uint8_t>& configB = MakeConfig());
    ~Pair();

    Side a, b;

    void AddTransceivers(int codec);
    // a labels its channel; b adopts (before the offer when adoptEarly).
    void AddChannel(const char* label = "op");
    void Adopt(Side& side);
    // Offer, answer, apply; true when both descriptions flowed.
    bool Negotiate();
    bool WaitConnected(std::chrono::milliseconds timeout = 10s);
    void FreeAll(Side& side);
};

} // namespace velanti::rtc::testing
