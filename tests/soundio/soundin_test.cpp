// SoundIn against the test microphone: device list, 20 ms µ-law packets, stop guarantees, errors.
#include "soundin.h"
#include "test_devices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Shared between the capture thread, which calls Callback, and the test thread, which waits and
// checks.
struct Packets {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<uint8_t>> received;
    std::atomic<bool> stopped{false};
    std::atomic<int> late{0};

    // Each call copies the packet under the lock. A call made after `stopped` is set is counted in
    // `late`. It always returns 0.
    static int Callback(void* user, const uint8_t* data, int size) {
        auto* self = static_cast<Packets*>(user);
        if (self->stopped)
            ++self->late;
        {
            std::lock_guard lock(self->mutex);
            self->received.emplace_back(data, data + size);
        }
        self->arrived.notify_all();
        return 0;
    }
    bool WaitFor(size_t count) {
        std::unique_lock lock(mutex);
        // Gives up after 10 s and then returns false.
        return arrived.wait_for(lock, 10s, [&] { return received.size() >= count; });
    }
};

class SoundIn : public ::testing::Test {
protected:
    void SetUp() override {
        pullway::testing::RegisterTestDevices();
        ASSERT_EQ(libSoundIn_Init(), 0);
    }
    void TearDown() override { libSoundIn_Deinit(); }

    // Index of the test microphone in the device list.
    int TestMicrophone() {
        std::map<int32_t, SoundInDevice> devices;
        const int count = libSoundIn_GetAudioCaptureDeviceList(&devices);
        EXPECT_EQ(count, static_cast<int>(devices.size()));
        int position = 0;
        for (const auto& [number, record] : devices) {
            // Keys must run 0, 1, 2 … in map order. The function returns -1 when the test
            // microphone is absent.
            EXPECT_EQ(number, position) << "keys count from 0 in list order";
            if (std::strcmp(record.name, pullway::testing::kTestMicrophone) == 0)
                return position;
            ++position;
        }
        return -1;
    }
};

TEST_F(SoundIn, ListsTheTestMicrophoneAndNoCamera) {
    std::map<int32_t, SoundInDevice> devices;
    // An entry the list call would never produce; the call must drop it.
    devices[42] = SoundInDevice{}; // stale content is replaced
    libSoundIn_GetAudioCaptureDeviceList(&devices);
    bool microphone = false;
    for (const auto& [number, record] : devices) {
        EXPECT_NE(number, 42);
        EXPECT_STRNE(record.name, pullway::testing::kTestCamera);
        microphone |= std::strcmp(record.name, pullway::testing::kTestMicrophone) == 0;
    }
    EXPECT_TRUE(microphone);
}

TEST_F(SoundIn, CapturesTwentyMillisecondMulawPacketsUntilStopped) {
    const int index = TestMicrophone();
    ASSERT_GE(index, 0);
    ASSERT_EQ(libSoundIn_OpenAudioCaptureDevice(index), 0);
    Packets packets;
    ASSERT_EQ(libSoundIn_StartAudioCapture(3, 320, 8000, 16, 1, &Packets::Callback, &packets), 0);
    ASSERT_TRUE(packets.WaitFor(25)); // half a second of audio
    ASSERT_EQ(libSoundIn_StopAudioCapture(), 0);
    // Set only after Stop has returned, so any callback counted in `late` came after Stop. The 100
    // ms sleep gives a straggler time to show up.
    packets.stopped = true;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(packets.late, 0) << "no packet after Stop returned";

    std::lock_guard lock(packets.mutex);
    for (const auto& p : packets.received)
        ASSERT_EQ(p.size(), 160u);
    // A 440 Hz tone in µ-law: many distinct byte values, not silence (0xFF / 0x7F).
    std::vector<bool> seen(256);
    int distinct = 0;
    // Packet 5 exists because at least 25 have arrived.
    for (uint8_t b : packets.received[5])
        distinct += !seen[b] ? (seen[b] = true, 1) : 0;
    EXPECT_GT(distinct, 20);
    EXPECT_EQ(libSoundIn_CloseAudioCaptureDevice(), 0);
}

TEST_F(SoundIn, RestartAfterStopDeliversAgain) {
    ASSERT_EQ(libSoundIn_OpenAudioCaptureDevice(TestMicrophone()), 0);
    for (int round = 0; round < 2; ++round) {
        // Fresh per round, so only packets from the restarted capture are counted.
        Packets packets;
        ASSERT_EQ(libSoundIn_StartAudioCapture(3, 320, 8000, 16, 1, &Packets::Callback, &packets),
                  0);
        EXPECT_TRUE(packets.WaitFor(5)) << "round " << round;
        libSoundIn_StopAudioCapture();
    }
}

TEST_F(SoundIn, RefusesBadIndexesAndCaptureWithoutDevice) {
    std::map<int32_t, SoundInDevice> devices;
    const int count = libSoundIn_GetAudioCaptureDeviceList(&devices);
    Packets packets;
    // Capture before any device is opened is refused.
    EXPECT_EQ(libSoundIn_StartAudioCapture(3, 320, 8000, 16, 1, &Packets::Callback, &packets), -1);
    EXPECT_EQ(libSoundIn_OpenAudioCaptureDevice(-1), -1);
    // `count` is one past the last valid index.
    EXPECT_EQ(libSoundIn_OpenAudioCaptureDevice(count), -1);
    EXPECT_EQ(libSoundIn_GetAudioCaptureDeviceList(nullptr), -1);
    ASSERT_EQ(libSoundIn_OpenAudioCaptureDevice(TestMicrophone()), 0);
    EXPECT_EQ(libSoundIn_StartAudioCapture(3, 320, 8000, 16, 1, nullptr, nullptr), -1);
    // The same call as above with 12 in place of 16 is refused.
    EXPECT_EQ(libSoundIn_StartAudioCapture(3, 320, 8000, 12, 1, &Packets::Callback, &packets), -1);
    EXPECT_EQ(libSoundIn_StopAudioCapture(), 0) << "stop without start is harmless";
}

// Without the fixture, Init is never called: list and open return -100, while Deinit still returns
// 0.
TEST(SoundInLifecycle, CallsBeforeInitAreRefused) {
    std::map<int32_t, SoundInDevice> devices;
    EXPECT_EQ(libSoundIn_GetAudioCaptureDeviceList(&devices), -100);
    EXPECT_EQ(libSoundIn_OpenAudioCaptureDevice(0), -100);
    EXPECT_EQ(libSoundIn_Deinit(), 0);
}

} // namespace
