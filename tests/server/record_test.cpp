// The record codec against the documented byte layouts and the device's reading rules.
#include "device_reader.h"
#include "ice_config.h"
#include "record.h"

#include <gtest/gtest.h>

#include <string>

namespace velanti::platform::testing {
namespace {

// The same identity as kExampleWire: each of the four 32-bit words goes on the wire little-endian,
// so words[0] 0x11223344 becomes 44 33 22 11.
const std::string kExampleText = "11223344-5566-7788-99AA-BBCCDDEEFF00";
const Bytes kExampleWire = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55,
                            0xcc, 0xbb, 0xaa, 0x99, 0x00, 0xff, 0xee, 0xdd};

// Copies n bytes starting at offset; offset + n must not exceed b.size().
Bytes Slice(const Bytes& b, std::size_t offset, std::size_t n) {
    return Bytes(b.begin() + static_cast<long>(offset), b.begin() + static_cast<long>(offset + n));
}

TEST(PeerUuidText, ParsesBothCasesAndFormatsUpperCase) {
    const auto upper = PeerUuid::Parse(kExampleText);
    const auto lower = PeerUuid::Parse("11223344-5566-7788-99aa-bbccddeeff00");
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(*upper, *lower);
    EXPECT_EQ(upper->words[0], 0x11223344u);
    EXPECT_EQ(upper->words[1], 0x55667788u);
    EXPECT_EQ(upper->words[2], 0x99AABBCCu);
    EXPECT_EQ(upper->words[3], 0xDDEEFF00u);
    // Text of a lower-case parse still comes out upper case.
    EXPECT_EQ(lower->Text(), kExampleText);
    // The all-zero text parses like any other, and IsZero reports it.
    EXPECT_TRUE(PeerUuid::Parse("00000000-0000-0000-0000-000000000000")->IsZero());
}

TEST(PeerUuidText, RejectsMalformedTexts) {
    for (const char* text : {
             "11223344-5566-7788-99AA-BBCCDDEEFF0",   // 35 characters
             "11223344-5566-7788-99AA-BBCCDDEEFF000", // 37 characters
             "112233445-566-7788-99AA-BBCCDDEEFF00",  // '-' moved
             "11223344-5566-7788-99AA+BBCCDDEEFF00",  // '-' missing
             "11223344-5566-7788-99AG-BBCCDDEEFF00",  // not hexadecimal
             "",
         })
        EXPECT_FALSE(PeerUuid::Parse(text)) << text;
}

TEST(RecordLayout, ClientRecordsMatchTheDocumentedBytes) {
    const auto target = *PeerUuid::Parse(kExampleText);
    // A little-endian total length (0x3c = 60, the record's size), four type bytes, and then the
    // target in wire form at offsets 8 to 23.
    Bytes callStart = {0x3c, 0, 0, 0, 0x03, 0, 0x01, 0};
    callStart.insert(callStart.end(), kExampleWire.begin(), kExampleWire.end());
    const Bytes call = BuildCall(target);
    ASSERT_EQ(call.size(), 60u);
    EXPECT_EQ(Slice(call, 0, 24), callStart);
    // The remaining 36 bytes of a call are all zero.
    EXPECT_EQ(Slice(call, 24, 36), Bytes(36, 0));

    // The query is only the 8-byte head: length 8 and its type.
    EXPECT_EQ(BuildDeviceListQuery(), (Bytes{8, 0, 0, 0, 1, 0, 2, 0}));

    const Bytes login = BuildLogin(target);
    ASSERT_EQ(login.size(), 76u);
    EXPECT_EQ(ReadU32(login, 4), SIG_LOGIN);
    EXPECT_EQ(Slice(login, 8, 16), kExampleWire);
}

TEST(RecordLayout, RepliesCarryIdentitiesAndStatusAtTheirOffsets) {
    const auto target = *PeerUuid::Parse(kExampleText);
    const auto caller = *PeerUuid::Parse("01020304-0506-0708-090A-0B0C0D0E0F10");

    // A login reply is 28 bytes: length, type, target, then a 32-bit status at 24, where
    // NotAllowed is 2 and Ok, in the call reply below, is 0.
    const Bytes login = BuildLoginReply(target, Status::NotAllowed);
    ASSERT_EQ(login.size(), 28u);
    EXPECT_EQ(ReadU32(login, 0), 28u);
    EXPECT_EQ(ReadU32(login, 4), SIG_LOGIN_REPLY);
    EXPECT_EQ(Slice(login, 8, 16), kExampleWire);
    EXPECT_EQ(ReadU32(login, 24), 2u);

    const Bytes reply = BuildCallReply(target, caller, Status::Ok);
    // 44 = 8-byte head + target at 8 + caller at 24 + status at 40.
    ASSERT_EQ(reply.size(), 44u);
    EXPECT_EQ(ReadU32(reply, 4), SIG_CALL_REPLY);
    EXPECT_EQ(ReadUuid(reply, 8), target);
    EXPECT_EQ(ReadUuid(reply, 24), caller);
    EXPECT_EQ(ReadU32(reply, 40), 0u);
}

TEST(RecordLayout, SdpRecordOfThousandBytes) {
    const std::string sdp(1000, 'v');
    // 1027 = 26 fixed bytes + 1000 SDP bytes + a closing NUL; the 16-bit length at 24 counts the
    // SDP without its NUL.
    const Bytes r = BuildSdpRecord(SIG_OFFER, PeerUuid{}, sdp);
    ASSERT_EQ(r.size(), 1027u);
    EXPECT_EQ(ReadU32(r, 0), 1027u);
    EXPECT_EQ(ReadU16(r, 24), 1000u);
    // The SDP starts at 26, so its last byte is at 26 + 999 = 1025.
    EXPECT_EQ(r[1025], 'v');
    EXPECT_EQ(r[1026], 0);
}

TEST(RecordLayout, OfferWithIceHasConsistentSizesAndReadsBack) {
    const std::vector<IceEntry> ice = {{ice_kind::kStun, "a:3478"},
                                       {ice_kind::kTurnUser, "u"},
                                       {ice_kind::kTurn, "b:3478"},
                                       {ice_kind::kTurnCredential, "p"}};
    const std::string sdp = "v=0\r\n";
    const auto from = *PeerUuid::Parse(kExampleText);
    const Bytes r = BuildOfferIce(from, ice, sdp);
    // The ICE block counts each value's length plus one byte: 7 for "a:3478" and 2 for "u", so 18
    // here.
    const std::size_t block = 7 + 2 + 7 + 2;
    const std::size_t sdpPart = sdp.size() + 1;
    // A 37-byte fixed part, then the ICE block, then the SDP with its NUL: 37 + 18 + 6 = 61.
    // Unlike BuildSdpRecord, the SDP size at 24 includes the NUL.
    ASSERT_EQ(r.size(), 37 + block + sdpPart);
    EXPECT_EQ(ReadU32(r, 0), r.size());
    EXPECT_EQ(ReadU32(r, 4), SIG_OFFER_ICE);
    EXPECT_EQ(ReadUuid(r, 8), from);
    EXPECT_EQ(ReadU16(r, 24), sdpPart);
    EXPECT_EQ(ReadU16(r, 26), block);
    EXPECT_EQ(std::string(r.begin() + 37 + block, r.end() - 1), sdp);
    EXPECT_EQ(r.back(), 0);

    // The device-side reader adds the "stun:" and "turn:" schemes to the addresses and takes the
    // user and credential as they stand.
    const auto view = testing::ReadIceLikeADevice(r);
    EXPECT_EQ(view.stunUrls, std::vector<std::string>{"stun:a:3478"});
    EXPECT_EQ(view.turnUrls, std::vector<std::string>{"turn:b:3478"});
    EXPECT_EQ(view.turnUser, "u");
    EXPECT_EQ(view.turnCredential, "p");

    // An SDP of kMaxRecordSize bytes alone cannot fit, so the builder returns no bytes at all
    // rather than a cut record.
    EXPECT_TRUE(BuildOfferIce(from, ice, std::string(kMaxRecordSize, 'x')).empty());
}

TEST(RecordLayout, DeviceListHoldsSixteenBytesPerDevice) {
    const std::vector<PeerUuid> ids = {*PeerUuid::Parse(kExampleText), PeerUuid{{1, 2, 3, 4}}};
    // The first argument is written at offset 8 as given (7 here), separate from the two IDs.
    const Bytes r = BuildDeviceList(7, ids);
    // 44 = 12-byte head + 2 devices × 16 bytes.
    ASSERT_EQ(r.size(), 44u);
    EXPECT_EQ(ReadU32(r, 4), SIG_DEVICE_LIST);
    EXPECT_EQ(ReadU32(r, 8), 7u);
    EXPECT_EQ(Slice(r, 12, 16), kExampleWire);
    EXPECT_EQ(ReadUuid(r, 28), ids[1]);
    // A full list of kMaxListPerRecord devices must fit in one record.
    EXPECT_LE(12 + 16 * kMaxListPerRecord, kMaxRecordSize);
}

// Every inbound payload is hostile: only well-formed records of the accepted types pass.
TEST(RecordDecode, AcceptsWellFormedAndRejectsTheRest) {
    const auto id = *PeerUuid::Parse(kExampleText);
    // Rewrites only the low two bytes of the length field, enough for 75 and 77.
    auto withLength = [](Bytes b, std::uint32_t length) {
        b[0] = static_cast<std::uint8_t>(length);
        b[1] = static_cast<std::uint8_t>(length >> 8);
        return b;
    };
    // Truncates or zero-pads and sets only the low length byte to match, so it serves sizes below
    // 256.
    auto resized = [](Bytes b, std::size_t n) {
        b.resize(n);
        b[0] = static_cast<std::uint8_t>(n);
        return b;
    };
    Bytes offer = BuildSdpRecord(SIG_OFFER, id, "v=0");
    Bytes offerNoNul = offer;
    // SDP text sits at 26 to 28, so writing 'x' over offset 29 removes the NUL.
    offerNoNul[26 + 3] = 'x'; // "v=0" ends at 28, its NUL at 29
    Bytes offerInnerNul = offer;
    offerInnerNul[27] = 0;
    Bytes offerShortN = offer;
    // Claims 2 SDP bytes where there are 3.
    offerShortN[24] = 2;
    Bytes unknown = BuildDeviceListQuery();
    // Overwrites the low type byte with a value Decode does not know.
    unknown[4] = 0x99;

    struct Case {
        const char* name;
        Bytes payload;
        bool accepted;
    };
    // Only the five record types a client may send are accepted; types the server itself sends,
    // such as login replies and device lists, are refused from a client even when well formed, and
    // so is an answer with an empty SDP.
    const Case cases[] = {
        {"login", BuildLogin(id), true},
        {"call", BuildCall(id), true},
        {"query", BuildDeviceListQuery(), true},
        {"offer", offer, true},
        {"answer", BuildSdpRecord(SIG_ANSWER, id, "v=0"), true},
        {"empty", {}, false},
        {"seven bytes", Bytes(7, 0), false},
        {"length field too large", withLength(BuildLogin(id), 77), false},
        {"length field too small", withLength(BuildLogin(id), 75), false},
        {"short login", resized(BuildLogin(id), 75), false},
        {"long login", resized(BuildLogin(id), 80), false},
        {"short call", resized(BuildCall(id), 24), false},
        {"long query", resized(BuildDeviceListQuery(), 12), false},
        {"offer without NUL", offerNoNul, false},
        {"offer with NUL inside", offerInnerNul, false},
        {"offer SDP length short", offerShortN, false},
        {"offer shorter than fixed part", resized(offer, 26), false},
        {"empty answer", BuildSdpRecord(SIG_ANSWER, id, ""), false},
        {"unknown type", unknown, false},
        {"login reply from a client", BuildLoginReply(id, Status::Ok), false},
        {"connect request from a client", BuildConnectRequest(id, {}), false},
        {"offer with ICE from a client", BuildOfferIce(id, {}, "v=0"), false},
        {"device list from a client", BuildDeviceList(0, {}), false},
    };
    for (const auto& c : cases) {
        const auto r = Decode(c.payload);
        EXPECT_EQ(r.record.has_value(), c.accepted) << c.name;
        // Exactly one of record and rejected is set: a refusal always carries a reason.
        EXPECT_EQ(r.rejected == nullptr, c.accepted) << c.name;
    }

    const auto decoded = Decode(offer);
    // The offer decodes to an SdpRecord with the peer from offset 8 and the SDP without its NUL.
    const auto& sdp = std::get<SdpRecord>(*decoded.record);
    EXPECT_TRUE(sdp.isOffer);
    EXPECT_EQ(sdp.peer, id);
    EXPECT_EQ(sdp.sdp, "v=0");
}

} // namespace
} // namespace velanti::platform::testing
