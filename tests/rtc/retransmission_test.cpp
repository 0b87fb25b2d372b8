// Loss recovery of video: NACK and RTX in the offer and in answers (ours and a browser's offer),
// and a real pair whose media loses packets on the way still delivering every frame.
//
// The loss test runs in a private network namespace with an nftables rule, so it needs root,
// unshare and nft; the program enters the namespace before anything opens a socket and skips
// that test, saying why, where it cannot.
#include "encoded_frames.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using namespace velanti::rtc::testing;

namespace {

// Why the loss test cannot run here; empty when it can.
std::string& LossUnavailable() {
    static std::string reason;
    return reason;
}

bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

// Before any thread or socket exists: the whole process moves into a namespace of its own whose
// only interface is lo, so the rules below touch nothing outside it.
void EnterPrivateNetwork() {
    if (geteuid() != 0) {
        LossUnavailable() = "needs root (a private network namespace and nftables rules)";
        return;
    }
    if (!Run("command -v nft") || !Run("command -v ip")) {
        LossUnavailable() = "needs the nft and ip programs (packages nftables, iproute2)";
        return;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        LossUnavailable() = "cannot create a private network namespace (unshare)";
        return;
    }
    if (!Run("ip link set lo up"))
        LossUnavailable() = "cannot bring up lo in the private network namespace";
}

std::string FixtureText(const char* name) {
    std::ifstream file(std::string(RTC_FIXTURES_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    // SDP lines end in CRLF (RFC 8866 §5); the fixture is kept with plain line ends.
    std::string crlf;
    for (char c : text.str()) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    return crlf;
}

// The text of the m-section of `media` ("video", "audio").
std::string Section(const std::string& sdp, const std::string& media) {
    const size_t start = sdp.find("m=" + media + " ");
    if (start == std::string::npos)
        return {};
    const size_t end = sdp.find("\r\nm=", start);
    return sdp.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The RTX payload type whose apt names `payloadType`, or -1.
int RtxFor(const std::string& section, int payloadType) {
    const std::regex apt("a=fmtp:(\\d+) apt=" + std::to_string(payloadType) + "\r\n");
    std::smatch match;
    if (!std::regex_search(section, match, apt))
        return -1;
    const int rtx = std::stoi(match[1]);
    return std::regex_search(section,
                             std::regex("a=rtpmap:" + std::to_string(rtx) + " (rtx|RTX)/90000\r\n"))
               ? rtx
               : -1;
}

void ExpectLossRecovery(const std::string& sdp, int payloadType, bool sends) {
    const std::string video = Section(sdp, "video");
    ASSERT_FALSE(video.empty()) << sdp;
    const std::string fb = "a=rtcp-fb:" + std::to_string(payloadType) + " ";
    for (const char* feedback : {"nack\r\n", "nack pli\r\n", "ccm fir\r\n"})
        EXPECT_NE(video.find(fb + feedback), std::string::npos) << feedback << video;
    EXPECT_GE(RtxFor(video, payloadType), 0) << video;
    // The sender names its media and retransmission streams together, as browsers expect.
    if (sends) {
        std::smatch group;
        ASSERT_TRUE(
            std::regex_search(video, group, std::regex("a=ssrc-group:FID (\\d+) (\\d+)\r\n")))
            << video;
        for (const std::string& ssrc : {group[1].str(), group[2].str()}) {
            EXPECT_NE(ssrc, "0") << video;
            EXPECT_NE(video.find("a=ssrc:" + ssrc + " cname:"), std::string::npos) << video;
        }
    }
}

std::string WaitDescription(Side& side) {
    EXPECT_TRUE(side.WaitFor([&] { return !side.description.empty(); }));
    std::lock_guard lock(side.mutex);
    return side.description;
}

TEST(RetransmissionNegotiation, OfferAndAnswerCarryNackAndRtx) {
    Pair pair;
    pair.AddTransceivers(RTC_CODEC_H264);
    ASSERT_TRUE(pair.Negotiate());
    const std::string offer = WaitDescription(pair.a);
    const std::string answer = WaitDescription(pair.b);
    {
        SCOPED_TRACE("offer");
        ExpectLossRecovery(offer, 96, true);
    }
    {
        SCOPED_TRACE("answer");
        ExpectLossRecovery(answer, 96, true);
        EXPECT_EQ(RtxFor(Section(answer, "video"), 96), RtxFor(Section(offer, "video"), 96));
    }
}

// A browser's offer lists many codecs, each with its own RTX payload type: the answer keeps
// the feedback and the RTX type of the codec it picks, and audio keeps in-band FEC and DTX.
TEST(RetransmissionNegotiation, AnswerToBrowserOfferKeepsNackAndRtx) {
    Pair pair;
    pair.AddTransceivers(RTC_CODEC_H264);
    const auto opus = MakeTrack(RTC_CODEC_OPUS);
    const uint32_t direction = RTC_DIRECTION_SENDRECV;
    RtcHandle audio = nullptr;
    Side audioSide;
    ASSERT_EQ(Rtc().rtcAddTransceiver(&audio, pair.b.pc, opus.data(), &direction, Side::OnFrame,
                                      &audioSide),
              0);
    const std::string offer = FixtureText("browser_offer.sdp");
    ASSERT_EQ(Rtc().rtcAcceptOffer(pair.b.pc, offer.c_str(), Side::OnDescription, &pair.b), 0);
    const std::string answer = WaitDescription(pair.b);

    // 106: packetization-mode 1, constrained baseline; its RTX type in the offer is 107.
    ExpectLossRecovery(answer, 106, true);
    EXPECT_EQ(RtxFor(Section(answer, "video"), 106), 107) << answer;
    const std::string audioSection = Section(answer, "audio");
    EXPECT_NE(audioSection.find("a=rtpmap:111 "), std::string::npos) << audioSection;
    for (const char* parameter : {"useinbandfec=1", "usedtx=1"})
        EXPECT_NE(audioSection.find(parameter), std::string::npos) << parameter << audioSection;
    EXPECT_EQ(Rtc().rtcFreeTransceiver(&audio), 0);
}

// The host candidate's port of a non-trickle description.
int HostPort(const std::string& sdp) {
    std::smatch match;
    if (!std::regex_search(
            sdp, match, std::regex("a=candidate:\\S+ 1 UDP \\d+ 127\\.0\\.0\\.1 (\\d+) typ host")))
        return -1;
    return std::stoi(match[1]);
}

// Drops `percent` % of the UDP packets arriving at `port`, counting them.
class PortLoss {
public:
    PortLoss(int port, int percent) {
        ok_ = Run("nft add table inet velanti_loss") &&
              Run("nft add chain inet velanti_loss input "
                  "'{ type filter hook input priority 0; }'") &&
              Run("nft add rule inet velanti_loss input udp dport " + std::to_string(port) +
                  " numgen random mod 100 '<' " + std::to_string(percent) + " counter drop");
    }
    ~PortLoss() { Run("nft delete table inet velanti_loss"); }
    bool Ok() const { return ok_; }
    long Dropped() const {
        std::smatch match;
        const std::string rules = Output("nft list table inet velanti_loss");
        return std::regex_search(rules, match, std::regex("counter packets (\\d+)"))
                   ? std::stol(match[1])
                   : -1;
    }

private:
    bool ok_ = false;
};

TEST(RetransmissionRecovery, EveryVideoFrameArrivesDespiteLoss) {
    if (!LossUnavailable().empty())
        GTEST_SKIP() << "loss test skipped: " << LossUnavailable();
    constexpr int kFrames = 120; // key frames at 0, 30, 60, 90: a lost frame is not hidden
    constexpr int kLossPercent = 5;
    constexpr auto kFrameGap = 33ms;
    const auto& frames = EncodedFrames(RTC_CODEC_H264, kFrames);
    ASSERT_EQ(frames.size(), size_t(kFrames));

    Pair pair;
    pair.AddTransceivers(RTC_CODEC_H264);
    ASSERT_TRUE(pair.Negotiate());
    ASSERT_TRUE(pair.WaitConnected());
    const int answererPort = HostPort(WaitDescription(pair.b));
    ASSERT_GT(answererPort, 0);

    // Stamped with the time of writing, as a live source does: a writer the busy machine holds
    // back sends late frames, not frames the receiver must treat as delayed on the path.
    const auto start = std::chrono::steady_clock::now();
    auto write = [&](int i) {
        const int64_t pts = (std::chrono::steady_clock::now() - start) / 100ns;
        const auto record = MakeFrame(frames[i].data, frames[i].key, pts);
        return Rtc().rtcWriteFrame(pair.a.transceiver, record.data());
    };
    // The stream starts on a short jitter buffer so the first picture is not delayed; it waits
    // for retransmissions once running. Loss starts then.
    ASSERT_EQ(write(0), 0);
    ASSERT_TRUE(pair.b.WaitFor([&] { return !pair.b.frames.empty(); }, 5s));
    // Only what travels to the answerer is lost: media and retransmissions, not its requests.
    PortLoss loss(answererPort, kLossPercent);
    ASSERT_TRUE(loss.Ok()) << "nft rule not installed";
    for (int i = 1; i < kFrames; ++i) {
        std::this_thread::sleep_for(kFrameGap);
        ASSERT_EQ(write(i), 0);
    }
    EXPECT_TRUE(pair.b.WaitFor([&] { return pair.b.frames.size() >= size_t(kFrames); }, 5s));
    std::this_thread::sleep_for(200ms);
    const long dropped = loss.Dropped();
    std::lock_guard lock(pair.b.mutex);
    EXPECT_GT(dropped, 0) << "the rule dropped nothing: the test proves nothing";
    ASSERT_EQ(pair.b.frames.size(), size_t(kFrames)) << dropped << " packets dropped";
    for (int i = 0; i < kFrames; ++i)
        EXPECT_EQ(pair.b.frames[i].key, frames[i].key) << "frame " << i;
}

} // namespace

int main(int argc, char** argv) {
    EnterPrivateNetwork();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
