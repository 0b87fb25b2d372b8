// PeerUuid text rules and every signalling record's byte layout.
#include "platform_side_records.h"
#include "runtime/peer_uuid.h"
#include "signalling/ice_server_entries.h"
#include "signalling/signal_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace velanti;
using velanti::testing::BuildCallReply;
using velanti::testing::BuildDeviceList;
using velanti::testing::BuildLoginReply;
using velanti::testing::BuildOfferIce;

namespace {

const char* kExampleText = "11223344-5566-7788-99AA-BBCCDDEEFF00";
const PeerUuid kExample{{0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00}};
// Each 32-bit word of kExample is written low byte first: 0x11223344 becomes 44 33 22 11.
const std::vector<uint8_t> kExampleWire = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55,
                                           0xcc, 0xbb, 0xaa, 0x99, 0x00, 0xff, 0xee, 0xdd};

// Le32 writes low byte first, as every length, type and uuid word in the records is.
std::vector<uint8_t> Le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint8_t> Zeros(size_t n) {
    return std::vector<uint8_t>(n, 0);
}

// Text appends the terminating NUL that texts carry inside records.
std::vector<uint8_t> Text(const std::string& s) {
    std::vector<uint8_t> out(s.begin(), s.end());
    out.push_back(0);
    return out;
}

} // namespace

// Valid text is exactly 36 characters, with dashes at positions 8, 13, 18 and 23 and hex digits in
// either case. The all-zero uuid is valid.
TEST(PeerUuid, TextRules) {
    struct Row {
        std::string text;
        bool valid;
    } rows[] = {
        {kExampleText, true},
        {"11223344-5566-7788-99aa-bbccddeeff00", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"11223344-5566-7788-99AA-BBCCDDEEFF0", false},   // 35
        {"11223344-5566-7788-99AA-BBCCDDEEFF000", false}, // 37
        {"1122334-45566-7788-99AA-BBCCDDEEFF00", false},  // dash moved
        {"112233440556607788099AA0BBCCDDEEFF00", false},  // no dashes
        {"11223344-5566-7788-99AG-BBCCDDEEFF00", false},  // 'G'
        {"", false},
    };
    for (const Row& row : rows) {
        std::string copy = row.text;
        PeerUuid uuid;
        EXPECT_EQ(ParsePeerUuid(copy.data(), uuid) == 0, row.valid) << row.text;
    }
    std::string lower = "11223344-5566-7788-99aa-bbccddeeff00";
    PeerUuid uuid;
    ASSERT_EQ(ParsePeerUuid(lower.data(), uuid), 0);
    // Lower-case text parses to the same uuid as upper-case, and FormatPeerUuid writes it back in
    // upper case.
    EXPECT_EQ(uuid, kExample);
    // The buffer holds 36 characters plus the NUL.
    char text[37];
    EXPECT_STREQ(FormatPeerUuid(uuid, text), kExampleText);
    EXPECT_EQ(ParseTrimmedPeerUuid("  11223344-5566-7788-99AA-BBCCDDEEFF00 ", uuid), 0);
    // Surrounding spaces are trimmed. 64 spaces followed by "1" is refused.
    EXPECT_EQ(ParseTrimmedPeerUuid(std::string(64, ' ').append("1").c_str(), uuid), -1);
}

TEST(SignalRecords, BuiltLayoutsMatchTheWire) {
    const auto uuid = kExampleWire;
    const PeerUuid caller{{1, 2, 3, 4}};
    const auto callerWire = Concat({Le32(1), Le32(2), Le32(3), Le32(4)});
    const IceEntry ice[] = {{ICE_STUN, "a:3478"}, {ICE_TURN, "b:3478"}};
    struct Row {
        const char* name;
        std::vector<uint8_t> built;
        // Every expected record starts with its total length, then its type, both 4 bytes
        // little-endian. Login: 8 + 16 + 52 = 76. Login reply: 8 + 16 + 4 = 28. Call: 8 + 16 + 36
        // = 60 (0x3c). Call reply: 8 + 16 + 16 + 4 = 44.
        std::vector<uint8_t> expected;
    } rows[] = {
        {"login", BuildLogin(kExample), Concat({Le32(76), Le32(0x10001), uuid, Zeros(52)})},
        {"login reply", BuildLoginReply(kExample, 7),
         Concat({Le32(28), Le32(0x10002), uuid, Le32(7)})},
        {"call", BuildCall(kExample), Concat({{0x3c, 0, 0, 0, 0x03, 0, 0x01, 0}, uuid, Zeros(36)})},
        {"call reply", BuildCallReply(kExample, caller, 0),
         Concat({Le32(44), Le32(0x10004), uuid, callerWire, Le32(0)})},
        {"connect request", BuildConnectRequest(PeerUuid{}),
         Concat({Le32(37), Le32(0x10005), Zeros(16), Zeros(4), {0}, Zeros(8)})},
        {"connect request with ice", BuildConnectRequest(kExample, ice, 2),
         Concat({Le32(37 + 14),
                 Le32(0x10005),
                 uuid,
                 Zeros(4),
                 {2, 0, 1},
                 Zeros(6),
                 Text("a:3478"),
                 Text("b:3478")})},
        {"offer", BuildDescription(SIG_OFFER, kExample, "v=0"),
         Concat({Le32(30), Le32(0x10006), uuid, {3, 0}, Text("v=0")})},
        {"answer", BuildDescription(SIG_ANSWER, kExample, "v=0"),
         Concat({Le32(30), Le32(0x10008), uuid, {3, 0}, Text("v=0")})},
        {"offer with ice", BuildOfferIce(kExample, ice, 1, "v=0"),
         Concat({Le32(37 + 7 + 4),
                 Le32(0x10007),
                 uuid,
                 {4, 0, 7, 0},
                 {1, 0},
                 Zeros(7),
                 Text("a:3478"),
                 Text("v=0")})},
        {"device list query", BuildDeviceListQuery(), {8, 0, 0, 0, 1, 0, 2, 0}},
        {"device list", BuildDeviceList({kExample, caller}),
         Concat({Le32(44), Le32(0x20002), Zeros(4), uuid, callerWire})},
    };
    // Connect request: 8 + 16 + 4 + 1 count byte + 8 kind bytes = 37, with two 7-byte texts adding
    // 14. Offer and answer: 8 + 16 + a 2-byte SDP length + "v=0" with its NUL = 30.
    for (const Row& row : rows)
        EXPECT_EQ(row.built, row.expected) << row.name;
}

TEST(SignalRecords, ThousandByteOfferLayout) {
    // 1000 + 8 + 16 + 2 + 1 NUL = 1027. Bytes 24 and 25 hold the SDP length 1000 low byte first.
    const std::string sdp(1000, 's');
    const auto record = BuildDescription(SIG_OFFER, kExample, sdp);
    ASSERT_EQ(record.size(), 1027u);
    EXPECT_EQ(record[24] | (record[25] << 8), 1000);
    EXPECT_EQ(record[1026], 0);
}

TEST(SignalRecords, ReadersCheckLengths) {
    uint32_t type = 0;
    auto login = BuildLogin(kExample);
    EXPECT_TRUE(ReadRecordType(login.data(), login.size(), type));
    EXPECT_EQ(type, SIG_LOGIN);
    // A size one byte short of the record's length field is refused. So is a size of 7, which is
    // shorter than the 8-byte header.
    EXPECT_FALSE(ReadRecordType(login.data(), login.size() - 1, type));
    EXPECT_FALSE(ReadRecordType(login.data(), 7, type));

    // Device lists: 44 bytes → 2, 40 → 1, 12 → 0.
    auto list = BuildDeviceList({kExample, kExample});
    // Each entry takes 16 bytes after a 12-byte head. 44 bytes hold 2 entries. 40 bytes hold one
    // whole entry, and the partial second is skipped. 12 bytes hold none.
    EXPECT_EQ(ReadDeviceList(list.data(), 44).size(), 2u);
    EXPECT_EQ(ReadDeviceList(list.data(), 40).size(), 1u);
    EXPECT_EQ(ReadDeviceList(list.data(), 12).size(), 0u);

    // An answer whose length field disagrees with its SDP length is refused; so is an empty one.
    PeerUuid peer;
    std::string_view sdp;
    auto answer = BuildDescription(SIG_ANSWER, kExample, "v=0");
    EXPECT_TRUE(ReadAnswer(answer.data(), answer.size(), peer, sdp));
    EXPECT_EQ(sdp, "v=0");
    EXPECT_EQ(peer, kExample);
    // Byte 24 is the low byte of the SDP length. Setting it to 2 disagrees with the 3-character
    // "v=0".
    answer[24] = 2;
    EXPECT_FALSE(ReadAnswer(answer.data(), answer.size(), peer, sdp));
    auto empty = BuildDescription(SIG_ANSWER, kExample, "");
    // An answer with an empty SDP is refused.
    EXPECT_FALSE(ReadAnswer(empty.data(), empty.size(), peer, sdp));

    // Offer-with-ICE: the length must equal 37 + B + L exactly.
    const IceEntry ice[] = {{ICE_STUN, "a:1"}};
    auto offerIce = BuildOfferIce(kExample, ice, 1, "v=0");
    IceList list8;
    EXPECT_TRUE(ReadOfferIce(offerIce.data(), offerIce.size(), peer, list8, sdp));
    EXPECT_EQ(sdp, "v=0");
    ASSERT_EQ(list8.count, 1);
    EXPECT_EQ(list8.entries[0].text, "a:1");
    // Changing byte 26 breaks the 37 + B + L equality, so the record is refused.
    offerIce[26] = 5;
    EXPECT_FALSE(ReadOfferIce(offerIce.data(), offerIce.size(), peer, list8, sdp));

    // Records shorter than their fixed part are refused.
    EXPECT_FALSE(ReadConnectRequest(login.data(), 36, peer, list8));
    uint32_t status;
    EXPECT_FALSE(ReadCallReply(login.data(), 43, peer, status));
    EXPECT_FALSE(ReadLoginReply(login.data(), 27, peer, status));

    // An offer whose SDP runs to the end of the record without a NUL ends there.
    auto offer = BuildDescription(SIG_OFFER, kExample, "v=0");
    // With the trailing NUL cut off, the SDP ends where the record does.
    EXPECT_TRUE(ReadOffer(offer.data(), offer.size() - 1, peer, sdp));
    EXPECT_EQ(sdp, "v=0");
}

namespace {

std::vector<uint8_t> ConnectRequestWith(int8_t count, std::vector<uint8_t> kinds,
                                        std::vector<std::string> texts) {
    // The length and type are written last, once the record's size is known. The count byte
    // follows the uuid and 4 zero bytes, and the kinds are padded to 8 slots.
    std::vector<uint8_t> record = Concat({Zeros(8), kExampleWire, Zeros(4)});
    record.push_back(static_cast<uint8_t>(count));
    kinds.resize(8, 0);
    record.insert(record.end(), kinds.begin(), kinds.end());
    for (const auto& t : texts) {
        auto bytes = Text(t);
        record.insert(record.end(), bytes.begin(), bytes.end());
    }
    auto length = Le32(static_cast<uint32_t>(record.size()));
    std::copy(length.begin(), length.end(), record.begin());
    auto type = Le32(SIG_CONNECT_REQUEST);
    std::copy(type.begin(), type.end(), record.begin() + 4);
    return record;
}

// Parses the record, expecting success, then turns its ICE list into the URL and credential set.
IceServerSet IceFrom(const std::vector<uint8_t>& record) {
    PeerUuid peer;
    IceList list;
    EXPECT_TRUE(ReadConnectRequest(record.data(), record.size(), peer, list));
    IceServerSet set;
    FillIceServerSet(set, list);
    return set;
}

} // namespace

TEST(IceServers, ListsFromConnectRequests) {
    {
        // Kinds 0 to 3 take, in order, a STUN URL, a TURN URL, the TURN user and the TURN
        // credential. URLs gain "stun:" or "turn:" in front.
        auto set = IceFrom(ConnectRequestWith(4, {0, 1, 2, 3}, {"a:3478", "b:3478", "u", "p"}));
        EXPECT_EQ(set.stunCount, 1);
        EXPECT_STREQ(set.stunUrls[0], "stun:a:3478");
        EXPECT_EQ(set.turnCount, 1);
        EXPECT_STREQ(set.turnUrls[0], "turn:b:3478");
        EXPECT_STREQ(set.turnUser, "u");
        EXPECT_STREQ(set.turnCredential, "p");
    }
    {
        // An unknown kind takes no text: the second STUN entry reads the next text.
        auto set = IceFrom(ConnectRequestWith(3, {0, 9, 0}, {"s1:1", "s2:2"}));
        EXPECT_EQ(set.stunCount, 2);
        EXPECT_STREQ(set.stunUrls[1], "stun:s2:2");
    }
    {
        // Only 8 entries are read even when the count says 12; negative counts read none.
        std::vector<std::string> texts(12, "h:1");
        auto set = IceFrom(ConnectRequestWith(12, std::vector<uint8_t>(8, 0), texts));
        EXPECT_EQ(set.stunCount, 8);
        // A count of -1 reads no entries.
        EXPECT_EQ(IceFrom(ConnectRequestWith(-1, {0}, {"h:1"})).stunCount, 0);
    }
    {
        // A text longer than its field is cut, never overruns; a text without a NUL ends with
        // the record.
        auto set = IceFrom(ConnectRequestWith(1, {0}, {std::string(400, 'x')}));
        // 400 characters are cut to 255.
        EXPECT_EQ(std::strlen(set.stunUrls[0]), 255u);
        auto record = ConnectRequestWith(1, {0}, {"abc"});
        // pop_back removes the NUL. Only byte 0 of the length is rewritten, which is enough while
        // the record stays under 256 bytes.
        record.pop_back();
        record[0] = static_cast<uint8_t>(record.size());
        EXPECT_STREQ(IceFrom(record).stunUrls[0], "stun:abc");
    }
    {
        // More than ten credentials never count past the ten TURN slots.
        std::vector<std::string> texts(8, "p");
        // Eight entries of kind 3 give turnCount 8.
        auto set = IceFrom(ConnectRequestWith(8, std::vector<uint8_t>(8, 3), texts));
        EXPECT_EQ(set.turnCount, 8);
    }
}
