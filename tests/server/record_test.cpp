// The record codec against the documented byte layouts and the device's reading rules.
#include "device_reader.h"
#include "ice_config.h"
#include "record.h"

#include <gtest/gtest.h>

#include <string>

namespace velanti::platform {
namespace {

const std::string example_text = "11223344-5566-7788-99AA-BBCCDDEEFF00";
const Bytes example_wire = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55,
                            0xcc, 0xbb, 0xaa, 0x99, 0x00, 0xff, 0xee, 0xdd};

Bytes slice(const Bytes& b, std::size_t offset, std::size_t n) {
    return Bytes(b.begin() + static_cast<long>(offset), b.begin() + static_cast<long>(offset + n));
}

TEST(PeerUuidText, ParsesBothCasesAndFormatsUpperCase) {
    const auto upper = PeerUuid::parse(example_text);
    const auto lower = PeerUuid::parse("11223344-5566-7788-99aa-bbccddeeff00");
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(*upper, *lower);
    EXPECT_EQ(upper->words[0], 0x11223344u);
    EXPECT_EQ(upper->words[1], 0x55667788u);
    EXPECT_EQ(upper->words[2], 0x99AABBCCu);
    EXPECT_EQ(upper->words[3], 0xDDEEFF00u);
    EXPECT_EQ(lower->text(), example_text);
    EXPECT_TRUE(PeerUuid::parse("00000000-0000-0000-0000-000000000000")->is_zero());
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
        EXPECT_FALSE(PeerUuid::parse(text)) << text;
}

TEST(RecordLayout, ClientRecordsMatchTheDocumentedBytes) {
    const auto target = *PeerUuid::parse(example_text);
    Bytes call_start = {0x3c, 0, 0, 0, 0x03, 0, 0x01, 0};
    call_start.insert(call_start.end(), example_wire.begin(), example_wire.end());
    const Bytes call = build_call(target);
    ASSERT_EQ(call.size(), 60u);
    EXPECT_EQ(slice(call, 0, 24), call_start);
    EXPECT_EQ(slice(call, 24, 36), Bytes(36, 0));

    EXPECT_EQ(build_device_list_query(), (Bytes{8, 0, 0, 0, 1, 0, 2, 0}));

    const Bytes login = build_login(target);
    ASSERT_EQ(login.size(), 76u);
    EXPECT_EQ(read_u32(login, 4), sig::login);
    EXPECT_EQ(slice(login, 8, 16), example_wire);
}

TEST(RecordLayout, RepliesCarryIdentitiesAndStatusAtTheirOffsets) {
    const auto target = *PeerUuid::parse(example_text);
    const auto caller = *PeerUuid::parse("01020304-0506-0708-090A-0B0C0D0E0F10");

    const Bytes login = build_login_reply(target, Status::not_allowed);
    ASSERT_EQ(login.size(), 28u);
    EXPECT_EQ(read_u32(login, 0), 28u);
    EXPECT_EQ(read_u32(login, 4), sig::login_reply);
    EXPECT_EQ(slice(login, 8, 16), example_wire);
    EXPECT_EQ(read_u32(login, 24), 2u);

    const Bytes reply = build_call_reply(target, caller, Status::ok);
    ASSERT_EQ(reply.size(), 44u);
    EXPECT_EQ(read_u32(reply, 4), sig::call_reply);
    EXPECT_EQ(read_uuid(reply, 8), target);
    EXPECT_EQ(read_uuid(reply, 24), caller);
    EXPECT_EQ(read_u32(reply, 40), 0u);
}

TEST(RecordLayout, SdpRecordOfThousandBytes) {
    const std::string sdp(1000, 'v');
    const Bytes r = build_sdp_record(sig::offer, PeerUuid{}, sdp);
    ASSERT_EQ(r.size(), 1027u);
    EXPECT_EQ(read_u32(r, 0), 1027u);
    EXPECT_EQ(read_u16(r, 24), 1000u);
    EXPECT_EQ(r[1025], 'v');
    EXPECT_EQ(r[1026], 0);
}

TEST(RecordLayout, OfferWithIceHasConsistentSizesAndReadsBack) {
    const std::vector<IceEntry> ice = {{ice_kind::stun, "a:3478"},
                                       {ice_kind::turn_user, "u"},
                                       {ice_kind::turn, "b:3478"},
                                       {ice_kind::turn_credential, "p"}};
    const std::string sdp = "v=0\r\n";
    const auto from = *PeerUuid::parse(example_text);
    const Bytes r = build_offer_ice(from, ice, sdp);
    const std::size_t block = 7 + 2 + 7 + 2;
    const std::size_t sdp_part = sdp.size() + 1;
    ASSERT_EQ(r.size(), 37 + block + sdp_part);
    EXPECT_EQ(read_u32(r, 0), r.size());
    EXPECT_EQ(read_u32(r, 4), sig::offer_ice);
    EXPECT_EQ(read_uuid(r, 8), from);
    EXPECT_EQ(read_u16(r, 24), sdp_part);
    EXPECT_EQ(read_u16(r, 26), block);
    EXPECT_EQ(std::string(r.begin() + 37 + block, r.end() - 1), sdp);
    EXPECT_EQ(r.back(), 0);

    const auto view = testing::read_ice_like_a_device(r);
    EXPECT_EQ(view.stun_urls, std::vector<std::string>{"stun:a:3478"});
    EXPECT_EQ(view.turn_urls, std::vector<std::string>{"turn:b:3478"});
    EXPECT_EQ(view.turn_user, "u");
    EXPECT_EQ(view.turn_credential, "p");

    EXPECT_TRUE(build_offer_ice(from, ice, std::string(max_record_size, 'x')).empty());
}

TEST(RecordLayout, DeviceListHoldsSixteenBytesPerDevice) {
    const std::vector<PeerUuid> ids = {*PeerUuid::parse(example_text), PeerUuid{{1, 2, 3, 4}}};
    const Bytes r = build_device_list(7, ids);
    ASSERT_EQ(r.size(), 44u);
    EXPECT_EQ(read_u32(r, 4), sig::device_list);
    EXPECT_EQ(read_u32(r, 8), 7u);
    EXPECT_EQ(slice(r, 12, 16), example_wire);
    EXPECT_EQ(read_uuid(r, 28), ids[1]);
    EXPECT_LE(12 + 16 * max_list_per_record, max_record_size);
}

// Every inbound payload is hostile: only well-formed records of the accepted types pass.
TEST(RecordDecode, AcceptsWellFormedAndRejectsTheRest) {
    const auto id = *PeerUuid::parse(example_text);
    auto with_length = [](Bytes b, std::uint32_t length) {
        b[0] = static_cast<std::uint8_t>(length);
        b[1] = static_cast<std::uint8_t>(length >> 8);
        return b;
    };
    auto resized = [](Bytes b, std::size_t n) {
        b.resize(n);
        b[0] = static_cast<std::uint8_t>(n);
        return b;
    };
    Bytes offer = build_sdp_record(sig::offer, id, "v=0");
    Bytes offer_no_nul = offer;
    offer_no_nul[26 + 3] = 'x'; // "v=0" ends at 28, its NUL at 29
    Bytes offer_inner_nul = offer;
    offer_inner_nul[27] = 0;
    Bytes offer_short_n = offer;
    offer_short_n[24] = 2;
    Bytes unknown = build_device_list_query();
    unknown[4] = 0x99;

    struct Case {
        const char* name;
        Bytes payload;
        bool accepted;
    };
    const Case cases[] = {
        {"login", build_login(id), true},
        {"call", build_call(id), true},
        {"query", build_device_list_query(), true},
        {"offer", offer, true},
        {"answer", build_sdp_record(sig::answer, id, "v=0"), true},
        {"empty", {}, false},
        {"seven bytes", Bytes(7, 0), false},
        {"length field too large", with_length(build_login(id), 77), false},
        {"length field too small", with_length(build_login(id), 75), false},
        {"short login", resized(build_login(id), 75), false},
        {"long login", resized(build_login(id), 80), false},
        {"short call", resized(build_call(id), 24), false},
        {"long query", resized(build_device_list_query(), 12), false},
        {"offer without NUL", offer_no_nul, false},
        {"offer with NUL inside", offer_inner_nul, false},
        {"offer SDP length short", offer_short_n, false},
        {"offer shorter than fixed part", resized(offer, 26), false},
        {"empty answer", build_sdp_record(sig::answer, id, ""), false},
        {"unknown type", unknown, false},
        {"login reply from a client", build_login_reply(id, Status::ok), false},
        {"connect request from a client", build_connect_request(id, {}), false},
        {"offer with ICE from a client", build_offer_ice(id, {}, "v=0"), false},
        {"device list from a client", build_device_list(0, {}), false},
    };
    for (const auto& c : cases) {
        const auto r = decode(c.payload);
        EXPECT_EQ(r.record.has_value(), c.accepted) << c.name;
        EXPECT_EQ(r.rejected == nullptr, c.accepted) << c.name;
    }

    const auto decoded = decode(offer);
    const auto& sdp = std::get<SdpRecord>(*decoded.record);
    EXPECT_TRUE(sdp.is_offer);
    EXPECT_EQ(sdp.peer, id);
    EXPECT_EQ(sdp.sdp, "v=0");
}

} // namespace
} // namespace velanti::platform
