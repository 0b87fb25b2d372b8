// Bytes that do not match the codec, written by the application or arriving from the peer, never
// take the process down: under an address-space limit of 2 GiB above what the process uses at
// start, every codec's transceiver gets random bytes, frames of the other codecs, oversized
// frames and frames whose headers are right but whose payload is random, in both directions.
// Afterwards the connection is still connected and real frames still arrive.
//
// The run under the limit happens in a child process (this program again), so a fault or an
// exhausted address space shows as the child's failure rather than taking the test runner down.
#include "encoded_frames.h"
#include "harness.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

using namespace velanti::rtc::testing;

namespace {

constexpr const char* kChildVariable = "VELANTI_GARBAGE_CHILD";
constexpr rlim_t kHeadroom = rlim_t(2) << 30;

struct CodecCase {
    const char* name;
    int codec;
};

const CodecCase kCodecs[] = {{"H264", RTC_CODEC_H264}, {"H265", RTC_CODEC_H265},
                             {"VP8", RTC_CODEC_VP8},   {"Opus", RTC_CODEC_OPUS},
                             {"PCMU", RTC_CODEC_PCMU}, {"PCMA", RTC_CODEC_PCMA}};

bool IsVideo(int codec) {
    return codec == RTC_CODEC_H264 || codec == RTC_CODEC_H265 || codec == RTC_CODEC_VP8;
}

// Address space in use now (VmSize of /proc/self/status), in bytes.
rlim_t AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return rlim_t(std::strtoull(line.c_str() + 7, nullptr, 10)) * 1024;
    return 0;
}

// Frames that must all be refused or dropped somewhere, never crash or grow without end.
class GarbageMaker {
public:
    explicit GarbageMaker(uint32_t seed) : random(seed) {}

    std::vector<uint8_t> RandomBytes(size_t size) {
        std::vector<uint8_t> bytes(size);
        for (auto& b : bytes)
            b = uint8_t(random());
        return bytes;
    }
    size_t size(size_t largest) { return 1 + random() % largest; }

    // A start code, a NAL header valid for the codec, random payload: passes the sender's check,
    // so the payloader, the peer's depayloader and its parser all see it.
    std::vector<uint8_t> PlausibleAccessUnit(int codec) {
        std::vector<uint8_t> unit = {0, 0, 0, 1};
        if (codec == RTC_CODEC_H265) {
            const uint8_t type = uint8_t(random() % 22); // slice types 0..21
            unit.push_back(uint8_t(type << 1));
            unit.push_back(1);
        } else {
            unit.push_back(random() % 2 ? 0x65 : 0x41); // IDR or non-IDR slice
        }
        const auto payload = RandomBytes(size(4000));
        unit.insert(unit.end(), payload.begin(), payload.end());
        return unit;
    }
    // A frame tag of RFC 6386 §9.1 that fits, random partitions.
    std::vector<uint8_t> PlausibleVp8Frame() {
        auto frame = RandomBytes(10 + size(4000));
        const bool key = random() % 2;
        const uint32_t partition = uint32_t(random() % (frame.size() - 10));
        const uint32_t tag = (partition << 5) | (key ? 0u : 1u);
        frame[0] = uint8_t(tag);
        frame[1] = uint8_t(tag >> 8);
        frame[2] = uint8_t(tag >> 16);
        if (key) {
            frame[3] = 0x9D;
            frame[4] = 0x01;
            frame[5] = 0x2A;
        }
        return frame;
    }

    std::mt19937 random;
};

void Write(RtcHandle transceiver, const std::vector<uint8_t>& data, bool key, int64_t pts) {
    const auto record = MakeFrame(data, key, pts);
    Rtc().rtcWriteFrame(transceiver, record.data()); // refusals are expected
}

// Everything a careless application or a hostile peer could hand one codec's transceivers,
// between the codec's real frames (a connection that carries nothing for 10 s counts as gone).
void WriteGarbage(Side& side, int codec, GarbageMaker& maker, int64_t& pts) {
    const int64_t tick = 333333;
    const auto& real = EncodedFrames(codec, 30);
    for (const CodecCase& other : kCodecs) // another codec's real frames
        if (other.codec != codec)
            for (const auto& frame : EncodedFrames(other.codec, 30))
                Write(side.transceiver, frame.data, frame.key, pts += tick);
    for (int i = 0; i < 200; ++i) {
        const EncodedFrame& frame = real[size_t(i) % real.size()];
        Write(side.transceiver, frame.data, frame.key, pts += tick);
        Write(side.transceiver, maker.RandomBytes(maker.size(i % 20 == 0 ? 200000 : 2000)),
              i % 3 == 0, pts += tick);
        if (codec == RTC_CODEC_H264 || codec == RTC_CODEC_H265)
            Write(side.transceiver, maker.PlausibleAccessUnit(codec), i % 5 == 0, pts += tick);
        if (codec == RTC_CODEC_VP8)
            Write(side.transceiver, maker.PlausibleVp8Frame(), i % 5 == 0, pts += tick);
        if (i % 50 == 0) // far larger than any frame
            Write(side.transceiver, std::vector<uint8_t>(64u << 20, 0x5A), true, pts += tick);
        std::this_thread::sleep_for(2ms);
    }
}

// Runs only in the child, under the limit.
class GarbageUnderLimit : public ::testing::TestWithParam<CodecCase> {};

TEST_P(GarbageUnderLimit, ConnectionSurvivesAndCarriesRealFramesAfterwards) {
    const int codec = GetParam().codec;
    const auto& real = EncodedFrames(codec, 30); // a key frame first for video
    Pair pair;
    pair.AddTransceivers(codec);
    ASSERT_TRUE(pair.Negotiate());
    ASSERT_TRUE(pair.WaitConnected());

    GarbageMaker makerA(uint32_t(codec) * 7919u), makerB(uint32_t(codec) * 104729u);
    int64_t ptsA = 0, ptsB = 0;
    // Both ways at once: what b writes arrives at a as a peer's garbage, and the other way.
    std::thread fromB([&] { WriteGarbage(pair.b, codec, makerB, ptsB); });
    WriteGarbage(pair.a, codec, makerA, ptsA);
    fromB.join();

    size_t before = 0;
    {
        std::lock_guard lock(pair.b.mutex);
        before = pair.b.frames.size();
    }
    // The application goes on sending its stream (a send chain restarted after a frame its
    // payloader refused resumes at the next key frame).
    bool arrived = false;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    for (size_t i = 0; !arrived && std::chrono::steady_clock::now() < deadline; ++i) {
        const EncodedFrame& frame = real[i % real.size()];
        Write(pair.a.transceiver, frame.data, frame.key, ptsA += 333333);
        arrived = pair.b.WaitFor([&] { return pair.b.frames.size() >= before + 10; }, 20ms);
    }
    EXPECT_TRUE(arrived) << "real frames no longer arrive";
    for (Side* side : {&pair.a, &pair.b}) {
        std::lock_guard lock(side->mutex);
        EXPECT_EQ(side->states.back(), RTC_STATE_CONNECTED);
        EXPECT_FALSE(side->Has(RTC_STATE_DISCONNECTED) || side->Has(RTC_STATE_FAILED));
        for (const ReceivedFrame& frame : side->frames) {
            EXPECT_LE(frame.data.size(), size_t(IsVideo(codec) ? 8u << 20 : 256u << 10));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, GarbageUnderLimit, ::testing::ValuesIn(kCodecs),
                         [](const auto& info) { return std::string(info.param.name); });

std::string SelfPath() {
    char path[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

TEST(GarbageFrames, EveryCodecSurvivesUnderAnAddressSpaceLimit) {
    velanti::testing::ChildProcess child(
        {SelfPath(), "--gtest_filter=Codecs/GarbageUnderLimit.*"},
        {std::string(kChildVariable) + "=1", "VELANTI_RTC_LOCAL_ADDRESSES=127.0.0.1"});
    const int status = child.Wait(300s);
    const std::string output = child.Output();
    EXPECT_EQ(status, 0) << output.substr(output.size() > 6000 ? output.size() - 6000 : 0);
    EXPECT_NE(output.find("address space limited to"), std::string::npos);
    EXPECT_NE(output.find("[  PASSED  ] 6 tests"), std::string::npos);
}

} // namespace

int main(int argc, char** argv) {
    const bool child = std::getenv(kChildVariable) != nullptr;
    if (child) {
        const rlim_t limit = AddressSpaceInUse() + kHeadroom;
        const struct rlimit bound = {limit, limit};
        if (setrlimit(RLIMIT_AS, &bound) != 0) {
            std::perror("setrlimit");
            return 2;
        }
        std::printf("address space limited to %llu MiB\n",
                    static_cast<unsigned long long>(limit >> 20));
    } else {
        ::testing::GTEST_FLAG(filter) = "GarbageFrames.*";
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
