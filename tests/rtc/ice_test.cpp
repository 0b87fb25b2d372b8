// ICE servers from the config record: relay through coturn on 127.0.0.1 shows in the path
// record, a direct pair does not, and an unreachable server does not hold the description back.
#include "harness.h"
#include "turn_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

using namespace velanti::rtc::testing;

namespace {

std::vector<uint8_t> ReadPath(RtcHandle pc) {
    std::vector<uint8_t> record(VELANTI_RTC_PATH_SIZE, 0);
    EXPECT_EQ(Rtc().rtcGetPathInfo(pc, record.data()), 0);
    return record;
}

uint32_t At(const std::vector<uint8_t>& record, size_t offset) {
    return uint32_t(record[offset]) | uint32_t(record[offset + 1]) << 8 |
           uint32_t(record[offset + 2]) << 16 | uint32_t(record[offset + 3]) << 24;
}

struct PathCase {
    const char* name;
    int32_t policy;
    bool relayed;
    bool media; // with RTP streams the path comes from webrtcbin's stats, else from libnice
};

class PathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathTest, PathRecordTellsRelayFromDirect) {
    TurnServer turn;
    ASSERT_TRUE(turn.Running()) << "turnserver (coturn) did not start";
    const auto config =
        MakeConfig(GetParam().policy, {{turn.Url(), TurnServer::kUser, TurnServer::kCredential}});
    Pair pair(config, config);
    pair.AddChannel("op");
    if (GetParam().media)
        pair.AddTransceivers(RTC_CODEC_PCMU);
    // Read inside the state callback, as the SDK does on "connected".
    struct Read {
        std::promise<std::vector<uint8_t>> path;
        std::atomic<bool> done{false};
    };
    auto read = std::make_shared<Read>(); // outlives the test body if a callback is late
    pair.a.inCallback = [read](Side& side, const char* where) {
        if (std::string(where) == "state" && side.Has(RTC_STATE_CONNECTED) &&
            !read->done.exchange(true))
            read->path.set_value(ReadPath(side.pc));
    };
    ASSERT_TRUE(pair.Negotiate());
    ASSERT_TRUE(pair.WaitConnected(10s));
    auto future = read->path.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    const std::vector<uint8_t> fromCallback = future.get();

    for (const auto& record : {fromCallback, ReadPath(pair.a.pc), ReadPath(pair.b.pc)}) {
        ASSERT_EQ(record.size(), size_t(VELANTI_RTC_PATH_SIZE));
        const uint32_t local = At(record, VELANTI_RTC_PATH_LOCAL_TYPE);
        const uint32_t remote = At(record, VELANTI_RTC_PATH_REMOTE_TYPE);
        if (GetParam().relayed) {
            EXPECT_EQ(local, uint32_t(RTC_CANDIDATE_RELAY));
            EXPECT_EQ(remote, uint32_t(RTC_CANDIDATE_RELAY));
        } else {
            EXPECT_EQ(local, uint32_t(RTC_CANDIDATE_HOST));
            EXPECT_NE(remote, uint32_t(RTC_CANDIDATE_RELAY));
            EXPECT_NE(remote, uint32_t(RTC_CANDIDATE_UNKNOWN));
        }
        for (size_t i = 0; i < record.size(); ++i) {
            if (i < VELANTI_RTC_PATH_LOCAL_TYPE || i >= VELANTI_RTC_PATH_REMOTE_TYPE + 4) {
                ASSERT_EQ(record[i], 0) << "byte " << i << " written";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Policies, PathTest,
                         ::testing::Values(PathCase{"RelayOnly", 1, true, true},
                                           PathCase{"RelayOnlyDataChannel", 1, true, false},
                                           PathCase{"AllCandidates", 2, false, true},
                                           PathCase{"AllCandidatesDataChannel", 2, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing answers on these ports: gathering would wait for the servers for seconds per side.
TEST(Gathering, UnreachableServersDoNotStallTheCall) {
    const int dead = FreePort();
    const std::string host = "127.0.0.1:" + std::to_string(dead);
    const auto config = MakeConfig(
        2, {{"stun:" + host, "", ""}, {"turn:" + host + "?transport=udp", "user", "pass"}});
    Pair pair(config, config);
    pair.AddChannel("op");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(pair.Negotiate());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Bounded well under the ~4 s an unbounded wait takes on both sides.
    EXPECT_LT(elapsed, 2500ms);
    EXPECT_NE(pair.a.description.find("a=candidate:"), std::string::npos);
    ASSERT_TRUE(pair.WaitConnected());
}

} // namespace
