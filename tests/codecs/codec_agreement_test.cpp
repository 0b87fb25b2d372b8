// The SDK and the platform each lay out and read the signalling records on their own. Every
// record type one side builds and the other reads goes through both here, and what the reader
// sees is compared, in one neutral form, with what the builder was given.
#include "record.h"                    // the platform's codec
#include "signalling/signal_records.h" // the SDK's codec

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velanti::testing {
namespace {

using Words = std::array<uint32_t, 4>;

// What a reader found in a record, whichever codec read it.
struct Seen {
    uint32_t type = 0;
    Words peer{};
    Words caller{};
    uint32_t status = 0;
    std::vector<std::pair<uint8_t, std::string>> ice{};
    std::string sdp{};
    std::vector<Words> devices{};
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Words& words) {
    return out << std::hex << words[0] << '-' << words[1] << '-' << words[2] << '-' << words[3]
               << std::dec;
}

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    out << "type " << std::hex << seen.type << std::dec << ", peer " << seen.peer << ", caller "
        << seen.caller << ", status " << seen.status << ", ice [";
    for (const auto& [kind, text] : seen.ice)
        out << int(kind) << ':' << text << ' ';
    out << "], sdp \"" << seen.sdp << "\", devices [";
    for (const Words& device : seen.devices)
        out << device << ' ';
    return out << ']';
}

constexpr Words kDevice = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
constexpr Words kCaller = {0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10};
constexpr Words kThird = {0xFFFFFFFF, 0, 0x80000001, 0x7FFFFFFE};

PeerUuid SdkId(const Words& words) {
    return PeerUuid{{words[0], words[1], words[2], words[3]}};
}

Words WordsOf(const PeerUuid& id) {
    return {id.w[0], id.w[1], id.w[2], id.w[3]};
}

platform::PeerUuid PlatformId(const Words& words) {
    return platform::PeerUuid{words};
}

std::vector<std::pair<uint8_t, std::string>> SeenIce(const IceList& list) {
    std::vector<std::pair<uint8_t, std::string>> entries;
    for (int i = 0; i < list.count; ++i)
        entries.emplace_back(list.entries[i].kind, std::string(list.entries[i].text));
    return entries;
}

std::vector<platform::IceEntry>
PlatformIce(const std::vector<std::pair<uint8_t, std::string>>& ice) {
    std::vector<platform::IceEntry> entries;
    for (const auto& [kind, text] : ice)
        entries.push_back(platform::IceEntry{kind, text});
    return entries;
}

// The SDK's reading of a record, through the readers its dispatcher uses for each type.
Seen ReadWithSdk(const std::vector<uint8_t>& record) {
    Seen seen;
    const uint8_t* data = record.data();
    const size_t size = record.size();
    if (!ReadRecordType(data, size, seen.type)) {
        ADD_FAILURE() << "the SDK refuses the record's header";
        return seen;
    }
    PeerUuid peer;
    PeerUuid caller;
    IceList ice;
    std::string_view sdp;
    bool read = true;
    switch (seen.type) {
    case SIG_LOGIN_REPLY:
        read = ReadLoginReply(data, size, peer, seen.status);
        break;
    case SIG_CALL_REPLY:
        read = ReadCallReply(data, size, caller, seen.status);
        peer = ReadPeer(data);
        break;
    case SIG_CONNECT_REQUEST:
        read = ReadConnectRequest(data, size, peer, ice);
        break;
    case SIG_OFFER:
        read = ReadOffer(data, size, peer, sdp);
        break;
    case SIG_ANSWER:
        read = ReadAnswer(data, size, peer, sdp);
        break;
    case SIG_OFFER_ICE:
        read = ReadOfferIce(data, size, peer, ice, sdp);
        break;
    case SIG_DEVICE_LIST:
        for (const PeerUuid& device : ReadDeviceList(data, size))
            seen.devices.push_back(WordsOf(device));
        break;
    default:
        ADD_FAILURE() << "not a type the SDK reads";
    }
    EXPECT_TRUE(read) << "the SDK's reader refuses the record";
    seen.peer = WordsOf(peer);
    seen.caller = WordsOf(caller);
    seen.ice = SeenIce(ice);
    seen.sdp = std::string(sdp);
    return seen;
}

// The platform's reading of a record a connection sent.
Seen ReadWithPlatform(const std::vector<uint8_t>& record) {
    Seen seen;
    const platform::DecodeResult result = platform::Decode(record);
    if (!result.record) {
        ADD_FAILURE() << "the platform refuses the record: " << result.rejected;
        return seen;
    }
    std::visit(
        [&seen](const auto& decoded) {
            using Decoded = std::decay_t<decltype(decoded)>;
            if constexpr (std::is_same_v<Decoded, platform::LoginRecord>) {
                seen.type = SIG_LOGIN;
                seen.peer = decoded.id.words;
            } else if constexpr (std::is_same_v<Decoded, platform::CallRecord>) {
                seen.type = SIG_CALL;
                seen.peer = decoded.target.words;
            } else if constexpr (std::is_same_v<Decoded, platform::DeviceListQuery>) {
                seen.type = SIG_DEVICE_LIST_QUERY;
            } else {
                seen.type = decoded.isOffer ? SIG_OFFER : SIG_ANSWER;
                seen.peer = decoded.peer.words;
                seen.sdp = std::string(decoded.sdp);
            }
        },
        *result.record);
    return seen;
}

struct Case {
    const char* name;
    std::vector<uint8_t> record;
    Seen expected;
};

const std::string kSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
const std::string kLongSdp(4000, 's');

// Every kind an ICE list may carry, with the texts the platform's settings produce.
const std::vector<std::pair<uint8_t, std::string>> kIceServers = {
    {ICE_STUN, "stun.example.test:3478"},
    {ICE_TURN_USER, "user"},
    {ICE_TURN, "turn.example.test:3478"},
    {ICE_TURN_CREDENTIAL, "secret"},
};
// A full list: eight entries, the most a record carries.
const std::vector<std::pair<uint8_t, std::string>> kFullIce = {
    {ICE_STUN, "a:1"}, {ICE_STUN, "b:2"}, {ICE_STUN, "c:3"},    {ICE_TURN, "d:4"},
    {ICE_TURN, "e:5"}, {ICE_TURN, "f:6"}, {ICE_TURN_USER, "u"}, {ICE_TURN_CREDENTIAL, "p"},
};

TEST(CodecAgreement, TheSdkReadsWhatThePlatformBuilds) {
    using platform::Status;
    const Case cases[] = {
        {"login accepted",
         platform::BuildLoginReply(PlatformId(kDevice), Status::Ok),
         {.type = SIG_LOGIN_REPLY, .peer = kDevice, .status = 0}},
        {"login refused",
         platform::BuildLoginReply(PlatformId(kDevice), Status::NotAllowed),
         {.type = SIG_LOGIN_REPLY, .peer = kDevice, .status = 2}},
        {"call reply",
         platform::BuildCallReply(PlatformId(kDevice), PlatformId(kCaller), Status::TooManyCalls),
         {.type = SIG_CALL_REPLY, .peer = kDevice, .caller = kCaller, .status = 5}},
        {"connect request without ICE servers",
         platform::BuildConnectRequest(PlatformId(kCaller), {}),
         {.type = SIG_CONNECT_REQUEST, .peer = kCaller}},
        {"connect request with ICE servers",
         platform::BuildConnectRequest(PlatformId(kCaller), PlatformIce(kIceServers)),
         {.type = SIG_CONNECT_REQUEST, .peer = kCaller, .ice = kIceServers}},
        {"connect request with eight ICE entries",
         platform::BuildConnectRequest(PlatformId(kThird), PlatformIce(kFullIce)),
         {.type = SIG_CONNECT_REQUEST, .peer = kThird, .ice = kFullIce}},
        {"offer",
         platform::BuildSdpRecord(platform::SIG_OFFER, PlatformId(kDevice), kSdp),
         {.type = SIG_OFFER, .peer = kDevice, .sdp = kSdp}},
        {"answer",
         platform::BuildSdpRecord(platform::SIG_ANSWER, PlatformId(kCaller), kSdp),
         {.type = SIG_ANSWER, .peer = kCaller, .sdp = kSdp}},
        {"long answer",
         platform::BuildSdpRecord(platform::SIG_ANSWER, PlatformId(kCaller), kLongSdp),
         {.type = SIG_ANSWER, .peer = kCaller, .sdp = kLongSdp}},
        {"offer with ICE servers",
         platform::BuildOfferIce(PlatformId(kCaller), PlatformIce(kIceServers), kSdp),
         {.type = SIG_OFFER_ICE, .peer = kCaller, .ice = kIceServers, .sdp = kSdp}},
        {"offer with eight ICE entries and a long SDP",
         platform::BuildOfferIce(PlatformId(kCaller), PlatformIce(kFullIce), kLongSdp),
         {.type = SIG_OFFER_ICE, .peer = kCaller, .ice = kFullIce, .sdp = kLongSdp}},
        {"offer without ICE servers",
         platform::BuildOfferIce(PlatformId(kCaller), {}, kSdp),
         {.type = SIG_OFFER_ICE, .peer = kCaller, .sdp = kSdp}},
        {"empty device list", platform::BuildDeviceList(0, {}), {.type = SIG_DEVICE_LIST}},
        {"device list",
         platform::BuildDeviceList(
             3, std::vector{PlatformId(kDevice), PlatformId(kCaller), PlatformId(kThird)}),
         {.type = SIG_DEVICE_LIST, .devices = {kDevice, kCaller, kThird}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadWithSdk(c.record), c.expected);
    }
}

TEST(CodecAgreement, ThePlatformReadsWhatTheSdkBuilds) {
    const Case cases[] = {
        {"login", BuildLogin(SdkId(kDevice)), {.type = SIG_LOGIN, .peer = kDevice}},
        {"call", BuildCall(SdkId(kDevice)), {.type = SIG_CALL, .peer = kDevice}},
        {"device list query", BuildDeviceListQuery(), {.type = SIG_DEVICE_LIST_QUERY}},
        {"offer",
         BuildDescription(SIG_OFFER, SdkId(kCaller), kSdp),
         {.type = SIG_OFFER, .peer = kCaller, .sdp = kSdp}},
        {"answer",
         BuildDescription(SIG_ANSWER, SdkId(kThird), kSdp),
         {.type = SIG_ANSWER, .peer = kThird, .sdp = kSdp}},
        {"long answer",
         BuildDescription(SIG_ANSWER, SdkId(kCaller), kLongSdp),
         {.type = SIG_ANSWER, .peer = kCaller, .sdp = kLongSdp}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadWithPlatform(c.record), c.expected);
    }
}

} // namespace
} // namespace velanti::testing
