// The fixture of the tests that run SDK instances over the real core RTC library in one process:
// local addresses only, the SDK initialised per test, and media sent at its real pace.
#pragma once

#include "encoded_frames.h"

#include <velanti/core_rtc.h>
#include <velanti_open.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

class SdkWithCoreLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("VELANTI_RTC_LOCAL_ADDRESSES", "127.0.0.1", 1);
        setenv("VELANTI_LAN_BIND_ADDRESS", "127.0.0.1", 1);
    }
    void SetUp() override { ASSERT_EQ(Velanti_Device_Init(), 0); }
    void TearDown() override { Velanti_Device_Deinit(); }

    // Sends `count` H.264 frames and twice as many 20 ms audio frames at their real pace.
    static void SendMedia(VelantiDevice device, int count, int audioCodec = RTC_CODEC_PCMU) {
        const auto& video = velanti::rtc::testing::EncodedFrames(RTC_CODEC_H264, 90);
        const auto& audio = velanti::rtc::testing::EncodedFrames(audioCodec, 150);
        for (int i = 0; i < count; ++i) {
            const auto& v = video[static_cast<size_t>(i) % video.size()];
            Velanti_Device_SendVideoFrame(device, v.data.data(), static_cast<int>(v.data.size()),
                                          v.key ? 1 : 0, int64_t(i) * 33);
            for (int k = 0; k < 2; ++k) {
                const auto& a = audio[static_cast<size_t>(2 * i + k) % audio.size()];
                Velanti_Device_SendAudioFrame(device, a.data.data(),
                                              static_cast<int>(a.data.size()),
                                              int64_t(i) * 33 + 20 * k);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    }
};
