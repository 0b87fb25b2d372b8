// The far end of a WHIP publisher for tests: a connection made directly with the core RTC
// library's table that answers the publisher's offer and counts the frames it receives.
#pragma once

#include <velanti/core_rtc.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

namespace velanti::testing {

// Its callbacks fill in `answer` and the frame counters. The test then reads them under `mutex`
// and waits on `changed`.
struct WhipAnswerer {
    const CoreRtcTable* rtc = VelantiRtc_GetOperationTable();
    RtcHandle connection = nullptr;
    RtcHandle video = nullptr;
    RtcHandle audio = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::string answer;
    int videoFrames = 0;
    int audioFrames = 0;

    static int OnState(void*, int) { return 0; }
    // Any kind other than RTC_FRAME_VIDEO is counted as audio.
    static int OnFrame(void* custom, int kind, int, void*) {
        auto* self = static_cast<WhipAnswerer*>(custom);
        std::lock_guard lock(self->mutex);
        (kind == RTC_FRAME_VIDEO ? self->videoFrames : self->audioFrames)++;
        self->changed.notify_all();
        return 0;
    }
    static int OnAnswer(void* custom, int, char* sdp) {
        auto* self = static_cast<WhipAnswerer*>(custom);
        std::lock_guard lock(self->mutex);
        self->answer = sdp;
        self->changed.notify_all();
        return 0;
    }

    // Builds a peer connection with two send-and-receive transceivers, H.264 labelled "0" and PCMU
    // labelled "1", then accepts the offer. Waits up to 10 s for OnAnswer and returns an empty
    // string if none comes.
    std::string Answer(const std::string& offer) {
        uint8_t config[VELANTI_RTC_CONFIG_SIZE] = {};
        config[VELANTI_RTC_CONFIG_POLICY] = 2;
        EXPECT_EQ(rtc->rtcCreatePeerConnection(&connection, config, OnState, this), 0);
        const uint32_t direction = RTC_DIRECTION_SENDRECV;
        uint8_t track[VELANTI_RTC_TRACK_SIZE] = {};
        track[VELANTI_RTC_TRACK_CODEC] = RTC_CODEC_H264;
        track[VELANTI_RTC_TRACK_KIND] = RTC_TRACK_KIND_VIDEO;
        std::strcpy(reinterpret_cast<char*>(track + VELANTI_RTC_TRACK_LABEL), "0");
        EXPECT_EQ(rtc->rtcAddTransceiver(&video, connection, track, &direction, OnFrame, this), 0);
        // The same track buffer is reused for audio; codec, kind and label are all overwritten.
        track[VELANTI_RTC_TRACK_CODEC] = RTC_CODEC_PCMU;
        track[VELANTI_RTC_TRACK_KIND] = RTC_TRACK_KIND_AUDIO;
        std::strcpy(reinterpret_cast<char*>(track + VELANTI_RTC_TRACK_LABEL), "1");
        EXPECT_EQ(rtc->rtcAddTransceiver(&audio, connection, track, &direction, OnFrame, this), 0);
        std::unique_lock lock(mutex);
        EXPECT_EQ(rtc->rtcAcceptOffer(connection, offer.c_str(), OnAnswer, this), 0);
        // The predicate checks `answer` itself, so an answer stored before the wait begins is
        // still seen.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return !answer.empty(); });
        return answer;
    }

    // Transceivers are freed before the connection they were added to. Handles that were never
    // created are skipped.
    ~WhipAnswerer() {
        for (RtcHandle* t : {&video, &audio})
            if (*t != nullptr)
                rtc->rtcFreeTransceiver(t);
        if (connection != nullptr)
            rtc->rtcFreePeerConnection(&connection);
    }
};

} // namespace velanti::testing
