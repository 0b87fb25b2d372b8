// Two SDK instances in one process, connected through the real core RTC library on 127.0.0.1:
// a LAN service and its client, and a WHIP publisher answered by the core library itself.
#include "child_process.h"
#include "event_recorder.h"
#include "sdk_core_fixture.h"
#include "whip_answerer.h"

#include <velanti/core_rtc.h>
#include <velanti_open.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace velanti::testing;
using namespace std::chrono_literals;

namespace {

// Same client identity as in the other LAN tests. Events on both sides are expected to name the
// peer by it.
constexpr const char* kLanClientId = "00000000-0000-0000-0000-000000000000";

struct AudioCase {
    const char* name;
    int codec;             // what both ends send
    uint32_t receivedInfo; // `info` of the AUDIO_FRAME events
    size_t receivedSize;   // their size, 0 = any
};

// The LAN client learns the audio codec from the service's offer, whatever case the offer
// spells its encoding name in ("OPUS/48000/2" from the core library).
const AudioCase kAudioCases[] = {
    {"Opus", VELANTI_CODEC_OPUS, VELANTI_CODEC_OPUS, 0},
    {"PCMU", VELANTI_CODEC_PCMU, DECODED_PCM_MARKER, 320},
    {"PCMA", VELANTI_CODEC_PCMA, DECODED_PCM_MARKER, 320},
};

// Lets gtest print a parameter by its name in failure messages instead of raw bytes.
void PrintTo(const AudioCase& audio, std::ostream* out) {
    *out << audio.name;
}

class LanPair : public SdkWithCoreLibrary, public ::testing::WithParamInterface<AudioCase> {};

} // namespace

TEST_P(LanPair, ExchangesMediaAndData) {
    const AudioCase& audio = GetParam();
    EventRecorder service;
    EventRecorder client;
    const int port = FreeTcpPort();
    VelantiDevice serviceHandle = nullptr;
    VelantiDevice clientHandle = nullptr;
    ASSERT_EQ(
        Velanti_Device_Lan_CreateService(&serviceHandle, port, EventRecorder::Callback, &service),
        0);
    ASSERT_EQ(Velanti_Device_SetChannelInfo(serviceHandle, VELANTI_CODEC_H264, audio.codec), 0);
    ASSERT_EQ(Velanti_Device_Lan_CreateConnect(&clientHandle, "127.0.0.1", port, kLanClientId,
                                               EventRecorder::Callback, &client),
              0);

    ASSERT_TRUE(service.WaitFor(DEVICE_EVENT_PEER_CONNECTED, 1, 15s));
    ASSERT_TRUE(client.WaitFor(DEVICE_EVENT_PEER_CONNECTED, 1, 15s));
    // Before the peer connects, the client must have seen exactly one LINK_UP and the service
    // exactly one CALL_REQUEST. The service's first recorded event must already name the client.
    EXPECT_EQ(client.Count(DEVICE_EVENT_LINK_UP), 1);
    EXPECT_EQ(service.Count(DEVICE_EVENT_CALL_REQUEST), 1);
    EXPECT_EQ(service.Events().front().peer, kLanClientId);
    // Custom data is sent only after both ends report the data channel open.
    ASSERT_TRUE(service.WaitFor(DEVICE_EVENT_DATA_CHANNEL_OPEN, 1, 10s));
    ASSERT_TRUE(client.WaitFor(DEVICE_EVENT_DATA_CHANNEL_OPEN, 1, 10s));

    // Both ends send 75 frames (about 2.5 s) at the same time. The threads are joined before any
    // counting.
    std::thread fromService([&] { SendMedia(serviceHandle, 75, audio.codec); });
    std::thread fromClient([&] { SendMedia(clientHandle, 75, audio.codec); });
    const std::string hello = "hello over the data channel";
    // The service sends without naming a peer, and the client names its peer. Both calls must
    // return 0.
    EXPECT_EQ(Velanti_Device_SendCustomData(serviceHandle, nullptr, 0, hello.data(),
                                            static_cast<int>(hello.size())),
              0);
    EXPECT_EQ(Velanti_Device_SendCustomData(clientHandle, kLanClientId, 1, hello.data(),
                                            static_cast<int>(hello.size())),
              0);
    fromService.join();
    fromClient.join();

    for (EventRecorder* side : {&service, &client}) {
        SCOPED_TRACE(side == &service ? "service receives" : "client receives");
        // Against 75 video and 150 audio frames sent, only 30 and 60 are required. This leaves
        // room for frames lost while the streams start.
        EXPECT_TRUE(side->WaitFor(DEVICE_EVENT_VIDEO_FRAME, 30, 10s));
        EXPECT_TRUE(side->WaitFor(DEVICE_EVENT_AUDIO_FRAME, 60, 10s))
            << side->Count(DEVICE_EVENT_AUDIO_FRAME) << " audio frames";
        EXPECT_TRUE(side->WaitFor(DEVICE_EVENT_CUSTOM_DATA, 1, 10s));
        bool sawKey = false;
        for (const RecordedEvent& e : side->Events()) {
            if (e.type == DEVICE_EVENT_VIDEO_FRAME) {
                EXPECT_EQ(e.info, static_cast<uint32_t>(VELANTI_CODEC_H264));
                // SendMedia marks key frames with flag 1, so at least one must come through with
                // frameFlags 1.
                sawKey = sawKey || e.frameFlags == 1;
            } else if (e.type == DEVICE_EVENT_AUDIO_FRAME) {
                EXPECT_EQ(e.info, audio.receivedInfo);
                EXPECT_FALSE(e.data.empty());
                // receivedSize 0 (the Opus row) accepts any size.
                if (audio.receivedSize != 0) {
                    EXPECT_EQ(e.data.size(), audio.receivedSize);
                }
            } else if (e.type == DEVICE_EVENT_CUSTOM_DATA) {
                EXPECT_EQ(e.data, hello);
            }
        }
        EXPECT_TRUE(sawKey);
    }
    EXPECT_EQ(Velanti_Device_Release(&clientHandle), 0);
    EXPECT_EQ(Velanti_Device_Release(&serviceHandle), 0);
}

// Names each instance after its row, e.g. AudioCodecs/LanPair.ExchangesMediaAndData/PCMA.
INSTANTIATE_TEST_SUITE_P(AudioCodecs, LanPair, ::testing::ValuesIn(kAudioCases),
                         [](const ::testing::TestParamInfo<AudioCase>& info) {
                             return std::string(info.param.name);
                         });

namespace {

// A LAN pair whose client hangs up its peer (the service) from inside one of that peer's
// events, on the core library's thread that raised it.
class HangUpFromAnEvent : public SdkWithCoreLibrary {
protected:
    // Sets the codec on the service before the client connects. Returns once both ends report the
    // peer connected.
    void Connect(int audioCodec) {
        port_ = FreeTcpPort();
        ASSERT_EQ(Velanti_Device_Lan_CreateService(&service_, port_, EventRecorder::Callback,
                                                   &serviceEvents_),
                  0);
        ASSERT_EQ(Velanti_Device_SetChannelInfo(service_, VELANTI_CODEC_H264, audioCodec), 0);
        ASSERT_EQ(Velanti_Device_Lan_CreateConnect(&client_, "127.0.0.1", port_, kLanClientId,
                                                   EventRecorder::Callback, &clientEvents_),
                  0);
        ASSERT_TRUE(serviceEvents_.WaitFor(DEVICE_EVENT_PEER_CONNECTED, 1, 15s));
        ASSERT_TRUE(clientEvents_.WaitFor(DEVICE_EVENT_PEER_CONNECTED, 1, 15s));
    }

    // The client hangs up the peer of the first event of `type`; the result is kept.
    void HangUpOn(int type) {
        // The callback runs for every client event. exchange(true) lets only the first matching
        // event hang up, even if several matching events race on different threads.
        clientEvents_.SetOnEvent([this, type](const RecordedEvent& e) {
            if (e.type == type && !hungUp_.exchange(true))
                hangUpResult_ = Velanti_Device_Hangup(client_, e.peer.c_str());
        });
    }

    // The callback is cleared first so that no hang-up can run on client_ while it is being
    // released. The base Deinit comes last, after both handles are gone.
    void TearDown() override {
        clientEvents_.SetOnEvent(nullptr);
        if (client_ != nullptr)
            Velanti_Device_Release(&client_);
        if (service_ != nullptr)
            Velanti_Device_Release(&service_);
        SdkWithCoreLibrary::TearDown();
    }

    // Events of `type` the client saw, all of which must name its peer.
    int ClientEventsNamingThePeer(int type) {
        int n = 0;
        for (const RecordedEvent& e : clientEvents_.Events()) {
            if (e.type != type)
                continue;
            EXPECT_EQ(e.peer, kLanClientId);
            ++n;
        }
        return n;
    }

    int port_ = 0;
    VelantiDevice service_ = nullptr;
    VelantiDevice client_ = nullptr;
    EventRecorder serviceEvents_;
    EventRecorder clientEvents_;
    std::atomic<bool> hungUp_{false};
    // Starts at 1, which differs from both 0 and -2, so a value of 0 proves the hang-up ran and
    // succeeded.
    std::atomic<int> hangUpResult_{1};
};

} // namespace

TEST_F(HangUpFromAnEvent, FirstBlockOfAG711Frame) {
    Connect(VELANTI_CODEC_PCMU);
    HangUpOn(DEVICE_EVENT_AUDIO_FRAME);
    // Frames of three 160-byte blocks: the blocks behind the hang-up are still raised.
    const auto& audio = velanti::rtc::testing::EncodedFrames(RTC_CODEC_PCMU, 150);
    // Each frame carries three PCMU blocks and spans 60 ms, so timestamps step by 60. The loop
    // stops early once the hang-up has happened, or after 40 frames (about 2.4 s).
    for (int i = 0; i < 40 && !hungUp_; ++i) {
        std::vector<uint8_t> frame;
        for (int k = 0; k < 3; ++k) {
            // Index 3*i+k walks the frame list in order, wrapping at its end.
            const auto& a = audio[static_cast<size_t>(3 * i + k) % audio.size()].data;
            frame.insert(frame.end(), a.begin(), a.end());
        }
        Velanti_Device_SendAudioFrame(service_, frame.data(), static_cast<int>(frame.size()),
                                      int64_t(i) * 60);
        std::this_thread::sleep_for(60ms);
    }
    ASSERT_TRUE(hungUp_);
    EXPECT_EQ(hangUpResult_, 0);
    std::this_thread::sleep_for(300ms); // nothing more arrives for the peer
    // The hang-up comes on the first block of a frame. That frame's other blocks may still be
    // raised, but nothing from later frames: hence 1 to 3.
    const int blocks = ClientEventsNamingThePeer(DEVICE_EVENT_AUDIO_FRAME);
    EXPECT_GE(blocks, 1);
    EXPECT_LE(blocks, 3);
    // The peer is already gone, so a second hang-up returns -2.
    EXPECT_EQ(Velanti_Device_Hangup(client_, kLanClientId), -2);
}

TEST_F(HangUpFromAnEvent, StopEventsOfAVanishedPeer) {
    // The client notices the vanished service after a second without media.
    setenv("VELANTI_RTC_INBOUND_TIMEOUT_MS", "1000", 1);
    Connect(VELANTI_CODEC_PCMU);
    unsetenv("VELANTI_RTC_INBOUND_TIMEOUT_MS");
    // Both ends exchange 20 frames, so media has flowed and then stops before the service
    // disappears.
    std::thread fromService([&] { SendMedia(service_, 20); });
    SendMedia(client_, 20);
    fromService.join();
    // Installed only after media ends, so the hang-up happens on the first VIDEO_STOP and not on
    // anything earlier.
    HangUpOn(DEVICE_EVENT_VIDEO_STOP);
    ASSERT_EQ(Velanti_Device_Release(&service_), 0);

    ASSERT_TRUE(clientEvents_.WaitFor(DEVICE_EVENT_VIDEO_STOP, 1, 15s));
    // The run of stop events goes on after the hang-up, for the same peer.
    ASSERT_TRUE(clientEvents_.WaitFor(DEVICE_EVENT_AUDIO_STOP, 1, 5s));
    EXPECT_EQ(hangUpResult_, 0);
    std::this_thread::sleep_for(300ms);
    // Even with the hang-up in the middle, the client sees exactly one stop of each kind and one
    // disconnect or close for the peer.
    EXPECT_EQ(ClientEventsNamingThePeer(DEVICE_EVENT_VIDEO_STOP), 1);
    EXPECT_EQ(ClientEventsNamingThePeer(DEVICE_EVENT_AUDIO_STOP), 1);
    EXPECT_EQ(ClientEventsNamingThePeer(DEVICE_EVENT_PEER_DISCONNECTED) +
                  ClientEventsNamingThePeer(DEVICE_EVENT_PEER_CLOSED),
              1);
}

TEST_F(SdkWithCoreLibrary, WhipPublisherReachesItsEndpoint) {
    EventRecorder publisher;
    VelantiDevice handle = nullptr;
    ASSERT_EQ(Velanti_Device_Whip_Create(&handle, EventRecorder::Callback, &publisher,
                                         VELANTI_CODEC_H264, VELANTI_CODEC_PCMU),
              0);
    ASSERT_TRUE(publisher.WaitFor(DEVICE_EVENT_SDP_OFFER, 1, 10s));
    std::string offer;
    for (const RecordedEvent& e : publisher.Events()) {
        if (e.type == DEVICE_EVENT_SDP_OFFER) {
            EXPECT_EQ(e.peer, kLanClientId); // the all-zero identity
            offer = e.data;
        }
    }
    EXPECT_NE(offer.find("a=candidate"), std::string::npos) << "candidates belong in the offer";

    WhipAnswerer endpoint;
    const std::string answer = endpoint.Answer(offer);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(Velanti_Device_Whip_SetRemoteDescription(handle, answer.c_str()), 0);
    ASSERT_TRUE(publisher.WaitFor(DEVICE_EVENT_PEER_CONNECTED, 1, 15s));

    // 60 frames send 60 video and 120 audio frames; the endpoint must count at least a third of
    // each.
    SendMedia(handle, 60);
    {
        // OnFrame updates the counters under this mutex on the library's threads. wait_for
        // rechecks the predicate on every notification.
        std::unique_lock lock(endpoint.mutex);
        EXPECT_TRUE(endpoint.changed.wait_for(
            lock, 10s, [&] { return endpoint.videoFrames >= 20 && endpoint.audioFrames >= 40; }))
            << endpoint.videoFrames << " video, " << endpoint.audioFrames << " audio frames";
    }
    EXPECT_EQ(Velanti_Device_Release(&handle), 0);
}
