// The platform over real sockets: logins, device list, calls, relaying and the rules that stop
// a connection from acting as anyone but itself.
#include "device_reader.h"
#include "platform_harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <unistd.h>

namespace velanti::platform::testing {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

const char* const device_a = "11223344-5566-7788-99AA-BBCCDDEEFF00";
const char* const device_b = "01020304-0506-0708-090A-0B0C0D0E0F10";
const char* const zero_id = "00000000-0000-0000-0000-000000000000";

// Calls `target` from `caller`; returns the call reply.
Bytes call(WsClient& caller, const PeerUuid& target) {
    caller.send(build_call(target));
    return expect_record(caller, sig::call_reply);
}

TEST(PlatformLogin, RepliesWithStatusAndListsOnlyAcceptedDevices) {
    const std::string allow_path = ::testing::TempDir() + "allow-" + std::to_string(getpid());
    std::ofstream(allow_path) << device_a << "\n";
    struct Case {
        const char* name;
        bool with_allow_list;
        const char* id;
        Status status;
    };
    const Case cases[] = {
        {"any ID without an allow-list", false, device_b, Status::ok},
        {"all-zero ID", false, zero_id, Status::invalid_id},
        {"listed ID", true, device_a, Status::ok},
        {"unlisted ID", true, device_b, Status::not_allowed},
        {"all-zero ID with an allow-list", true, zero_id, Status::invalid_id},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        if (c.with_allow_list)
            o.allow_list_path = allow_path;
        RunningPlatform platform(o);
        auto device = platform.connect();
        EXPECT_EQ(login(*device, id(c.id)), static_cast<std::uint32_t>(c.status));
        const auto listed = device_list(*device);
        EXPECT_EQ(listed.contains(id(c.id).text()), c.status == Status::ok);
        EXPECT_EQ(listed.size(), c.status == Status::ok ? 1u : 0u);
    }
    std::remove(allow_path.c_str());
}

TEST(PlatformLogin, RepeatedLoginOnOneLinkIsAnsweredAgain) {
    RunningPlatform platform;
    auto device = platform.connect();
    EXPECT_EQ(login(*device, id(device_a)), 0u);
    EXPECT_EQ(login(*device, id(device_a)), 0u);
    EXPECT_EQ(device_list(*device), (std::set<std::string>{device_a}));
}

TEST(PlatformLogin, SecondConnectionWithTheSameIdReplacesTheFirst) {
    RunningPlatform platform;
    auto first = platform.connect();
    auto second = platform.connect();
    ASSERT_EQ(login(*first, id(device_a)), 0u);
    ASSERT_EQ(login(*second, id(device_a)), 0u);
    EXPECT_TRUE(first->wait_closed());
    EXPECT_EQ(device_list(*second), (std::set<std::string>{device_a}));

    // Calls now reach the new connection.
    auto caller = platform.connect();
    ASSERT_EQ(read_u32(call(*caller, id(device_a)), 40), 0u);
    expect_record(*second, sig::connect_request);
}

TEST(PlatformDeviceList, FollowsLoginsAndDisconnects) {
    RunningPlatform platform;
    auto watcher = platform.connect();
    EXPECT_TRUE(device_list(*watcher).empty());

    auto a = platform.connect();
    auto b = platform.connect();
    ASSERT_EQ(login(*a, id(device_a)), 0u);
    ASSERT_EQ(login(*b, id(device_b)), 0u);
    // A caller is not a device: it does not appear in the list.
    ASSERT_EQ(read_u32(call(*watcher, id(device_a)), 40), 0u);
    EXPECT_EQ(device_list(*watcher), (std::set<std::string>{device_a, device_b}));

    b.reset();
    std::set<std::string> listed;
    for (int i = 0; i < 50; ++i) {
        listed = device_list(*watcher);
        if (listed.size() == 1)
            break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(listed, (std::set<std::string>{device_a}));
}

TEST(PlatformDeviceList, ManyDevicesSpanSeveralRecordsWithinTheFrameLimit) {
    RunningPlatform platform;
    // One record holds 4095 identities; 4100 devices need two.
    constexpr std::uint32_t count = 4100;
    std::vector<PeerUuid> ids;
    for (std::uint32_t i = 1; i <= count; ++i)
        ids.push_back(PeerUuid{{i, 0, 0, 1}});
    DeviceCrowd crowd(platform.port(), ids);
    auto watcher = platform.connect();
    watcher->send(build_device_list_query());
    const Bytes first = expect_record(*watcher, sig::device_list);
    const Bytes second = expect_record(*watcher, sig::device_list);
    EXPECT_EQ(first.size(), 12u + 16u * 4095u);
    EXPECT_EQ(second.size(), 12u + 16u * 5u);
    EXPECT_EQ(read_u32(first, 8), count);
    EXPECT_EQ(device_list(*watcher).size(), count);
}

TEST(PlatformCall, OnlineDeviceGetsConnectRequestWithTheCallerAndTheConfiguredIce) {
    struct Case {
        const char* name;
        IceSettings ice;
        Strings stun_urls;
        Strings turn_urls;
        std::string user; // empty with a secret: checked against the expiry instead
        std::string credential;
    };
    const Case cases[] = {
        {"no ICE servers", {}, {}, {}, "", ""},
        {"STUN and TURN",
         {{"127.0.0.1:3478"}, {"127.0.0.1:3479", "127.0.0.1:3480"}, "u", "p", "", {}},
         {"stun:127.0.0.1:3478"},
         {"turn:127.0.0.1:3479", "turn:127.0.0.1:3480"},
         "u",
         "p"},
        {"TURN with time-limited credentials",
         {{}, {"127.0.0.1:3479"}, "", "", "north", std::chrono::seconds(3600)},
         {},
         {"turn:127.0.0.1:3479"},
         "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        o.ice = c.ice;
        RunningPlatform platform(o);
        auto device = platform.connect();
        auto caller = platform.connect();
        ASSERT_EQ(login(*device, id(device_a)), 0u);

        const Bytes reply = call(*caller, id(device_a));
        ASSERT_EQ(reply.size(), call_reply_size);
        EXPECT_EQ(read_uuid(reply, 8), id(device_a));
        EXPECT_EQ(read_u32(reply, 40), 0u);
        const PeerUuid caller_id = read_uuid(reply, 24);
        EXPECT_FALSE(caller_id.is_zero());
        EXPECT_NE(caller_id, id(device_a));

        const Bytes request = expect_record(*device, sig::connect_request);
        ASSERT_GE(request.size(), ice_record_fixed);
        EXPECT_EQ(read_uuid(request, 8), caller_id);
        const auto view = read_ice_like_a_device(request);
        EXPECT_EQ(view.stun_urls, c.stun_urls);
        EXPECT_EQ(view.turn_urls, c.turn_urls);
        if (c.ice.turn_secret.empty()) {
            EXPECT_EQ(view.turn_user, c.user);
            EXPECT_EQ(view.turn_credential, c.credential);
        } else {
            // "expiry:name" for the receiving device, about an hour from now.
            const auto colon = view.turn_user.find(':');
            ASSERT_NE(colon, std::string::npos);
            EXPECT_EQ(view.turn_user.substr(colon + 1), device_a);
            const long long expiry = std::stoll(view.turn_user.substr(0, colon));
            const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
            EXPECT_NEAR(static_cast<double>(expiry - now), 3600.0, 5.0);
            EXPECT_EQ(view.turn_credential,
                      make_rest_credentials(
                          "north", device_a,
                          std::chrono::system_clock::time_point(std::chrono::seconds(expiry)))
                          .credential);
        }

        // Each call gets its own identity.
        const Bytes again = call(*caller, id(device_a));
        EXPECT_NE(read_uuid(again, 24), caller_id);
        EXPECT_EQ(read_uuid(expect_record(*device, sig::connect_request), 8), read_uuid(again, 24));
    }
}

TEST(PlatformCall, UnreachableTargetsAreRefusedWithAFreshIdentity) {
    struct Case {
        const char* target;
        Status status;
    };
    const Case cases[] = {{device_b, Status::target_offline}, {zero_id, Status::invalid_id}};
    RunningPlatform platform;
    auto device = platform.connect();
    auto caller = platform.connect();
    ASSERT_EQ(login(*device, id(device_a)), 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const Bytes reply = call(*caller, id(c.target));
        EXPECT_EQ(read_u32(reply, 40), static_cast<std::uint32_t>(c.status));
        EXPECT_EQ(read_uuid(reply, 8), id(c.target));
        // The caller adopts this identity whatever the status, so it must be a usable one.
        EXPECT_FALSE(read_uuid(reply, 24).is_zero());
    }
    expect_nothing_pending(*device);
}

TEST(PlatformCall, ConnectionCallingFasterThanItsBudgetIsRefused) {
    Options o;
    o.call_burst = 3;
    o.call_refill = std::chrono::minutes(1);
    RunningPlatform platform(o);
    auto device = platform.connect();
    auto caller = platform.connect();
    ASSERT_EQ(login(*device, id(device_a)), 0u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read_u32(call(*caller, id(device_a)), 40), 0u);
        expect_record(*device, sig::connect_request);
    }
    const Bytes refused = call(*caller, id(device_a));
    EXPECT_EQ(read_u32(refused, 40), static_cast<std::uint32_t>(Status::too_many_calls));
    EXPECT_FALSE(read_uuid(refused, 24).is_zero());
    expect_nothing_pending(*device);

    // The budget is per connection.
    auto other = platform.connect();
    EXPECT_EQ(read_u32(call(*other, id(device_a)), 40), 0u);
}

TEST(PlatformRelay, OfferAndAnswerCarryTheSendersIdentities) {
    const std::string sdp_offer = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=offer\r\n";
    const std::string sdp_answer = "v=0\r\no=- 2 1 IN IP4 127.0.0.1\r\ns=answer\r\n";
    for (const bool with_ice : {false, true}) {
        SCOPED_TRACE(with_ice ? "with ICE servers" : "without ICE servers");
        Options o;
        if (with_ice)
            o.ice.stun = {"127.0.0.1:3478"};
        RunningPlatform platform(o);
        auto device = platform.connect();
        auto caller = platform.connect();
        ASSERT_EQ(login(*device, id(device_a)), 0u);
        const PeerUuid caller_id = read_uuid(call(*caller, id(device_a)), 24);
        expect_record(*device, sig::connect_request);

        device->send(build_sdp_record(sig::offer, caller_id, sdp_offer));
        if (with_ice) {
            const Bytes r = expect_record(*caller, sig::offer_ice);
            ASSERT_GT(r.size(), ice_record_fixed);
            EXPECT_EQ(read_uuid(r, 8), id(device_a));
            const std::size_t sdp_part = read_u16(r, 24);
            const std::size_t block = read_u16(r, 26);
            ASSERT_EQ(r.size(), ice_record_fixed + block + sdp_part);
            EXPECT_EQ(read_ice_like_a_device(r).stun_urls, Strings{"stun:127.0.0.1:3478"});
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[ice_record_fixed + block])),
                      sdp_offer);
        } else {
            const Bytes r = expect_record(*caller, sig::offer);
            EXPECT_EQ(r, build_sdp_record(sig::offer, id(device_a), sdp_offer));
        }

        caller->send(build_sdp_record(sig::answer, id(device_a), sdp_answer));
        EXPECT_EQ(expect_record(*device, sig::answer),
                  build_sdp_record(sig::answer, caller_id, sdp_answer));
    }
}

// A connection acts only as the identities it was given; everything else is dropped.
TEST(PlatformRelay, ConnectionsCannotActAsOtherIdentities) {
    RunningPlatform platform;
    auto device = platform.connect();
    auto other_device = platform.connect();
    auto caller = platform.connect();
    auto stranger = platform.connect();
    ASSERT_EQ(login(*device, id(device_a)), 0u);
    ASSERT_EQ(login(*other_device, id(device_b)), 0u);
    const PeerUuid caller_id = read_uuid(call(*caller, id(device_a)), 24);
    expect_record(*device, sig::connect_request);

    // Offers to the caller from a link that is not logged in, or from a device it did not call.
    stranger->send(build_sdp_record(sig::offer, caller_id, "v=0"));
    other_device->send(build_sdp_record(sig::offer, caller_id, "v=0"));
    // An answer naming the device from a link that never called it.
    stranger->send(build_sdp_record(sig::answer, id(device_a), "v=0"));
    other_device->send(build_sdp_record(sig::answer, id(device_a), "v=0"));
    // The caller answering a device it did not call.
    caller->send(build_sdp_record(sig::answer, id(device_b), "v=0"));
    for (auto* c : {stranger.get(), other_device.get(), caller.get()})
        expect_nothing_pending(*c);
    for (auto* c : {device.get(), other_device.get(), caller.get()})
        expect_nothing_pending(*c);

    // A caller identity cannot be taken over by a login elsewhere...
    EXPECT_EQ(login(*stranger, caller_id), static_cast<std::uint32_t>(Status::id_in_use));
    // ...until its caller is gone, which forgets it.
    caller.reset();
    std::uint32_t status = ~0u;
    for (int i = 0; i < 50 && status != 0; ++i) {
        status = login(*stranger, caller_id);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(status, 0u);
    device->send(build_sdp_record(sig::offer, caller_id, "v=0"));
    expect_nothing_pending(*stranger);
}

TEST(PlatformRobustness, MalformedRecordsAreDroppedAndTheLinkStays) {
    auto with_u32 = [](Bytes b, std::size_t offset, std::uint32_t v) {
        for (std::size_t i = 0; i < 4; ++i)
            b[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
        return b;
    };
    Bytes short_login = build_login(id(device_a));
    short_login.resize(40);
    Bytes offer_bad_length = build_sdp_record(sig::offer, id(device_a), "v=0");
    offer_bad_length[24] = 0xff;
    const Bytes big_length_field = with_u32(Bytes(16, 0xAB), 0, 0xFFFFFFFF);
    struct Case {
        const char* name;
        Bytes payload;
    };
    const Case cases[] = {
        {"empty", {}},
        {"three bytes", {1, 2, 3}},
        {"random bytes with huge length field", big_length_field},
        {"login with length field of 75", with_u32(build_login(id(device_a)), 0, 75)},
        {"login cut to 40 bytes", with_u32(short_login, 0, 40)},
        {"unknown type", with_u32(build_login(id(device_a)), 4, 0x30001)},
        {"offer whose SDP length runs past the end", offer_bad_length},
        {"login reply sent by a client", build_login_reply(id(device_a), Status::ok)},
        {"device list sent by a client", build_device_list(1, std::vector{id(device_a)})},
    };
    RunningPlatform platform;
    auto client = platform.connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client->send(c.payload);
        EXPECT_TRUE(device_list(*client).empty());
    }
    client->send_text("{\"type\":\"login\"}");
    EXPECT_TRUE(device_list(*client).empty());

    // A frame beyond the record limit ends that link only.
    Bytes huge(max_record_size + 1, 0);
    huge = with_u32(huge, 0, static_cast<std::uint32_t>(huge.size()));
    client->send(huge);
    EXPECT_TRUE(client->wait_closed());
    auto next = platform.connect();
    EXPECT_EQ(login(*next, id(device_a)), 0u);
}

TEST(PlatformRobustness, LinkThatStopsAnsweringPingsLeavesTheList) {
    Options o;
    o.idle_timeout = std::chrono::seconds(1);
    RunningPlatform platform(o);
    auto healthy = platform.connect();
    auto silent = platform.connect();
    ASSERT_EQ(login(*healthy, id(device_a)), 0u);
    ASSERT_EQ(login(*silent, id(device_b)), 0u);
    // From here `silent` is never read again, so the platform's pings go unanswered; the
    // healthy link answers them while it waits for records.
    std::set<std::string> listed;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        EXPECT_FALSE(healthy->receive(200ms));
        listed = device_list(*healthy);
        if (listed.size() == 1)
            break;
    }
    EXPECT_EQ(listed, (std::set<std::string>{device_a}));
    // The healthy link stays through several more ping periods.
    EXPECT_FALSE(healthy->receive(1500ms));
    EXPECT_EQ(device_list(*healthy), (std::set<std::string>{device_a}));
}

} // namespace
} // namespace velanti::platform::testing
