// Transport-wide congestion control between two connections of the library: the extension and
// its feedback are negotiated (as offerer, and as answerer taking the offer's id or leaving it
// out), the sender's estimator reports a target to the application, and the rate statistics
// fill in.
#include "encoded_frames.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

using namespace velanti::rtc::testing;

namespace {

// Compared exactly with the URI captured from each extmap line, so any other spelling counts as
// absent.
constexpr const char* kUri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
// 10,000,000 units a second divided by 30 frames is 333,333 per frame, the step between frame
// timestamps.
constexpr int64_t kTick = 333333; // 30 frames a second, in 100 ns units

// The extension id of the first video m-line, 0 when absent; and whether it asks for feedback.
struct VideoSection {
    // The id from the last extmap line carrying kUri in that section; 0 when none does.
    int extensionId = 0;
    // Set by any rtcp-fb line of the section that mentions transport-cc, whatever payload type it
    // names.
    bool feedback = false;
};

// Only the first video m-section is read: `video` turns on at an m=video line, and the next m=
// line after it ends the scan.
VideoSection ReadVideoSection(const std::string& sdp) {
    VideoSection section;
    std::istringstream lines(sdp);
    std::string line;
    bool video = false;
    // Captures the id, an optional direction such as "/sendonly", and the URI as the third group.
    const std::regex extmap("a=extmap:([0-9]+)(/[a-z]+)? (\\S+).*");
    while (std::getline(lines, line)) {
        // SDP lines end in CRLF and getline splits only on '\n', so the '\r' is removed before
        // matching.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // rfind with position 0 tests for a prefix.
        if (line.rfind("m=", 0) == 0) {
            if (video)
                break;
            video = line.rfind("m=video", 0) == 0;
            continue;
        }
        std::smatch match;
        if (video && std::regex_match(line, match, extmap) && match[3] == kUri)
            section.extensionId = std::stoi(match[1]);
        if (video && line.rfind("a=rtcp-fb:", 0) == 0 &&
            line.find(" transport-cc") != std::string::npos)
            section.feedback = true;
    }
    return section;
}

// The description is written from the library's callback thread under side.mutex, so it is copied
// under the same lock.
std::string Description(Side& side) {
    std::lock_guard lock(side.mutex);
    return side.description;
}

struct Stats {
    uint32_t rttUs, lossPpm, jitterUs, sendBps, receiveBps, targetBps;
};

// Little-endian 32-bit read, e.g. bytes 10 27 00 00 give 0x2710 = 10000.
uint32_t GetU32(const uint8_t* record, size_t offset) {
    return uint32_t(record[offset]) | uint32_t(record[offset + 1]) << 8 |
           uint32_t(record[offset + 2]) << 16 | uint32_t(record[offset + 3]) << 24;
}

// The record starts zeroed, so a failed rtcGetStats, already reported by the EXPECT, yields
// all-zero statistics.
Stats ReadStats(RtcHandle pc) {
    uint8_t record[VELANTI_RTC_STATS_SIZE] = {};
    EXPECT_EQ(Rtc().rtcGetStats(pc, record), 0);
    return {GetU32(record, VELANTI_RTC_STATS_RTT_US),
            GetU32(record, VELANTI_RTC_STATS_LOSS_PPM),
            GetU32(record, VELANTI_RTC_STATS_JITTER_US),
            GetU32(record, VELANTI_RTC_STATS_SEND_BPS),
            GetU32(record, VELANTI_RTC_STATS_RECEIVE_BPS),
            GetU32(record, VELANTI_RTC_STATS_TARGET_BPS)};
}

class TransportCc : public ::testing::TestWithParam<int> {};

// Negotiates audio and video with one codec, checks both descriptions, sends about five seconds of
// paced video from a, then checks the targets a's application heard and the statistics on both
// sides.
TEST_P(TransportCc, NegotiatedFeedbackDrivesTheTargetAndTheStatistics) {
    const int codec = GetParam();
    const auto& frames = EncodedFrames(codec, 150);
    Pair pair;
    pair.AddTransceivers(codec);
    ASSERT_TRUE(pair.Negotiate());
    for (Side* side : {&pair.a, &pair.b}) {
        const VideoSection section = ReadVideoSection(Description(*side));
        // Offer and answer must both give the extension id 3 and ask for transport-cc feedback.
        EXPECT_EQ(section.extensionId, 3) << Description(*side);
        EXPECT_TRUE(section.feedback) << Description(*side);
    }
    ASSERT_TRUE(pair.WaitConnected());

    // Five seconds of video at its own pace, the key frame first.
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto record = MakeFrame(frames[i].data, frames[i].key, int64_t(i) * kTick);
        EXPECT_EQ(Rtc().rtcWriteFrame(pair.a.transceiver, record.data()), 0);
        // Sleeping until a time measured from `start` keeps pacing from drifting: frame i goes out
        // by (i + 1) x 33.333 ms, so 150 frames take about 5 s.
        std::this_thread::sleep_until(start + std::chrono::microseconds(33333 * (i + 1)));
    }
    ASSERT_TRUE(pair.a.WaitFor([&] { return !pair.a.targets.empty(); }, 3s))
        << "the sender's application never heard of a target";
    {
        std::lock_guard lock(pair.a.mutex);
        for (uint32_t target : pair.a.targets) {
            EXPECT_GE(target, 50000u);
            EXPECT_LE(target, 20000000u);
        }
        // Rate-limited: a few a second at most.
        EXPECT_LE(pair.a.targets.size(), 4u * 6u);
    }
    EXPECT_TRUE(pair.b.targets.empty()) << "b sent no video: nothing to estimate";

    const Stats sender = ReadStats(pair.a.pc);
    EXPECT_GT(sender.rttUs, 0u);
    EXPECT_LT(sender.rttUs, 1000000u);
    EXPECT_LT(sender.lossPpm, 50000u) << "loopback loses nothing";
    EXPECT_GT(sender.sendBps, 0u);
    EXPECT_GT(sender.targetBps, 0u);
    const Stats receiver = ReadStats(pair.b.pc);
    EXPECT_GT(receiver.receiveBps, 0u);
    // b sends no video, so its estimator has no target to report.
    EXPECT_EQ(receiver.targetBps, 0u);

    uint8_t record[VELANTI_RTC_STATS_SIZE];
    EXPECT_NE(Rtc().rtcGetStats(nullptr, record), 0);
    EXPECT_NE(Rtc().rtcGetStats(pair.a.pc, nullptr), 0);
    // A transceiver handle is refused because only connections carry statistics.
    EXPECT_NE(Rtc().rtcGetStats(pair.a.transceiver, record), 0) << "not a connection";
}

INSTANTIATE_TEST_SUITE_P(Video, TransportCc, ::testing::Values(RTC_CODEC_H264, RTC_CODEC_VP8),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // Parameter names become the test names, so each codec runs as a
                             // separately named test.
                             return info.param == RTC_CODEC_H264 ? std::string("H264")
                                                                 : std::string("VP8");
                         });

// The answerer takes whatever id the offer gave the extension, and answers without it when the
// offer has none (an answer may not add an extension).
struct AnswerCase {
    const char* name;
    // Any other value replaces 3 in the offer's extmap line.
    int offeredId; // 0: extension and feedback removed from the offer
    int answeredId;
};

class AnswererTakesTheOffer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswererTakesTheOffer, ExtensionIdOrNone) {
    const AnswerCase& c = GetParam();
    Pair pair;
    pair.AddTransceivers(RTC_CODEC_H264);
    // The offer is created directly instead of through Negotiate so its text can be edited before
    // b sees it.
    ASSERT_EQ(Rtc().rtcCreateOffer(pair.a.pc, Side::OnDescription, &pair.a), 0);
    ASSERT_TRUE(pair.a.WaitFor([&] { return !pair.a.description.empty(); }, 5s));
    std::string offer = Description(pair.a);
    const std::string ours = "a=extmap:3 " + std::string(kUri);
    ASSERT_NE(offer.find(ours), std::string::npos);
    if (c.offeredId == 0) {
        // Both patterns include the line's CRLF, so the extmap and transport-cc feedback lines
        // vanish entirely instead of leaving blank lines.
        offer = std::regex_replace(offer, std::regex("a=extmap:3 [^\r\n]*\r\n"), "");
        offer = std::regex_replace(offer, std::regex("a=rtcp-fb:[0-9]+ transport-cc\r\n"), "");
    } else {
        // Only the "a=extmap:3 " prefix is rewritten, renumbering the extension without touching
        // its URI.
        offer = std::regex_replace(offer, std::regex("a=extmap:3 "),
                                   "a=extmap:" + std::to_string(c.offeredId) + " ");
    }
    ASSERT_EQ(Rtc().rtcAcceptOffer(pair.b.pc, offer.c_str(), Side::OnDescription, &pair.b), 0);
    ASSERT_TRUE(pair.b.WaitFor([&] { return !pair.b.description.empty(); }, 5s));
    const VideoSection answer = ReadVideoSection(Description(pair.b));
    EXPECT_EQ(answer.extensionId, c.answeredId) << Description(pair.b);
    // Feedback is expected exactly when the extension is answered.
    EXPECT_EQ(answer.feedback, c.answeredId != 0) << Description(pair.b);
}

INSTANTIATE_TEST_SUITE_P(Offers, AnswererTakesTheOffer,
                         ::testing::Values(AnswerCase{"SameId", 3, 3}, AnswerCase{"OtherId", 9, 9},
                                           AnswerCase{"NotOffered", 0, 0}),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
