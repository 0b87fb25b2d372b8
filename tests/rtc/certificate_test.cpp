// Every connection of a process presents the same DTLS certificate, so a handshake belongs to a
// call only if the certificate matches the fingerprint the peer's description announced.
#include "harness.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace velanti::rtc::testing {
namespace {

const std::regex kFingerprint("a=fingerprint:sha-256 [0-9A-Fa-f:]+");
const char* const kForeignFingerprint =
    "a=fingerprint:sha-256 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:"
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";

std::string DescriptionOf(Side& side) {
    side.WaitFor([&] { return !side.description.empty(); }, 5s);
    std::lock_guard lock(side.mutex);
    return side.description;
}

std::string FingerprintOf(const std::string& sdp) {
    std::smatch match;
    return std::regex_search(sdp, match, kFingerprint) ? match.str() : "";
}

struct Case {
    const char* name;
    bool foreignOffer;  // the offer names a certificate the offerer does not hold
    bool foreignAnswer; // the answer names one the answerer does not hold
};

class PeerCertificate : public ::testing::TestWithParam<Case> {};

TEST_P(PeerCertificate, ConnectsOnlyWithTheAnnouncedCertificate) {
    const Case& c = GetParam();
    Pair pair;
    pair.AddTransceivers(RTC_CODEC_PCMU);
    ASSERT_EQ(Rtc().rtcCreateOffer(pair.a.pc, Side::OnDescription, &pair.a), 0);
    std::string offer = DescriptionOf(pair.a);
    ASSERT_FALSE(FingerprintOf(offer).empty());
    if (c.foreignOffer)
        offer = std::regex_replace(offer, kFingerprint, kForeignFingerprint);
    ASSERT_EQ(Rtc().rtcAcceptOffer(pair.b.pc, offer.c_str(), Side::OnDescription, &pair.b), 0);
    std::string answer = DescriptionOf(pair.b);
    // One certificate for the whole process: only the fingerprint tells the peers apart.
    EXPECT_EQ(FingerprintOf(answer), FingerprintOf(DescriptionOf(pair.a)));
    if (c.foreignAnswer)
        answer = std::regex_replace(answer, kFingerprint, kForeignFingerprint);
    ASSERT_EQ(Rtc().rtcSetRemoteAnswer(pair.a.pc, answer.c_str()), 0);

    // The side that was shown a foreign fingerprint fails; the other may connect.
    for (auto [side, deceived] :
         {std::pair{&pair.a, c.foreignAnswer}, std::pair{&pair.b, c.foreignOffer}}) {
        if (deceived) {
            EXPECT_TRUE(side->WaitFor([&] { return side->Has(RTC_STATE_FAILED); }));
            EXPECT_FALSE(side->Has(RTC_STATE_CONNECTED));
        }
    }
    if (!c.foreignOffer && !c.foreignAnswer) {
        EXPECT_TRUE(pair.WaitConnected());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerCertificate,
                         ::testing::Values(Case{"Announced", false, false},
                                           Case{"ForeignInOffer", true, false},
                                           Case{"ForeignInAnswer", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velanti::rtc::testing
