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

const char* const kDeviceA = "11223344-5566-7788-99AA-BBCCDDEEFF00";
const char* const kDeviceB = "01020304-0506-0708-090A-0B0C0D0E0F10";
const char* const kZeroId = "00000000-0000-0000-0000-000000000000";

// Calls `target` from `caller`; returns the call reply.
Bytes Call(WsClient& caller, const PeerUuid& target) {
    // Sends a call record and insists that the very next record on the caller is the call reply,
    // so any other record queued ahead of it fails the test.
    caller.Send(BuildCall(target));
    return ExpectRecord(caller, SIG_CALL_REPLY);
}

TEST(PlatformLogin, RepliesWithStatusAndListsOnlyAcceptedDevices) {
    // The process ID in the name keeps parallel test processes from sharing one allow-list file.
    // The file holds only kDeviceA, so kDeviceB counts as unlisted whenever the list is in use.
    const std::string allowPath = ::testing::TempDir() + "allow-" + std::to_string(getpid());
    std::ofstream(allowPath) << kDeviceA << "\n";
    struct Case {
        const char* name;
        bool withAllowList;
        const char* id;
        Status status;
    };
    const Case cases[] = {
        {"any ID without an allow-list", false, kDeviceB, Status::Ok},
        {"all-zero ID", false, kZeroId, Status::InvalidId},
        {"listed ID", true, kDeviceA, Status::Ok},
        {"unlisted ID", true, kDeviceB, Status::NotAllowed},
        {"all-zero ID with an allow-list", true, kZeroId, Status::InvalidId},
    };
    // Each case starts its own platform, so logins from earlier cases never show in the list. A
    // refused login must leave the list empty, while an accepted one lists exactly that identity
    // and nothing else.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        if (c.withAllowList)
            o.allowListPath = allowPath;
        RunningPlatform platform(o);
        auto device = platform.Connect();
        EXPECT_EQ(Login(*device, Id(c.id)), static_cast<std::uint32_t>(c.status));
        const auto listed = DeviceList(*device);
        EXPECT_EQ(listed.contains(Id(c.id).Text()), c.status == Status::Ok);
        EXPECT_EQ(listed.size(), c.status == Status::Ok ? 1u : 0u);
    }
    std::remove(allowPath.c_str());
}

TEST(PlatformLogin, RepeatedLoginOnOneLinkIsAnsweredAgain) {
    RunningPlatform platform;
    auto device = platform.Connect();
    EXPECT_EQ(Login(*device, Id(kDeviceA)), 0u);
    // A second login on a link already logged in as the same identity still gets an Ok reply, and
    // the list holds one entry, not a duplicate.
    EXPECT_EQ(Login(*device, Id(kDeviceA)), 0u);
    EXPECT_EQ(DeviceList(*device), (std::set<std::string>{kDeviceA}));
}

TEST(PlatformLogin, SecondConnectionWithTheSameIdReplacesTheFirst) {
    RunningPlatform platform;
    auto first = platform.Connect();
    auto second = platform.Connect();
    ASSERT_EQ(Login(*first, Id(kDeviceA)), 0u);
    ASSERT_EQ(Login(*second, Id(kDeviceA)), 0u);
    // A login as an identity that is already held closes the earlier link rather than refusing the
    // newcomer.
    EXPECT_TRUE(first->WaitClosed());
    EXPECT_EQ(DeviceList(*second), (std::set<std::string>{kDeviceA}));

    // Calls now reach the new connection.
    auto caller = platform.Connect();
    // Offset 40 of a call reply holds the status, and 0 means the call went through. The connect
    // request must then arrive on the second link, not on the closed first one.
    ASSERT_EQ(ReadU32(Call(*caller, Id(kDeviceA)), 40), 0u);
    ExpectRecord(*second, SIG_CONNECT_REQUEST);
}

TEST(PlatformDeviceList, FollowsLoginsAndDisconnects) {
    RunningPlatform platform;
    auto watcher = platform.Connect();
    // A link that has not logged in can still query the list, which is empty before any login.
    EXPECT_TRUE(DeviceList(*watcher).empty());

    auto a = platform.Connect();
    auto b = platform.Connect();
    ASSERT_EQ(Login(*a, Id(kDeviceA)), 0u);
    ASSERT_EQ(Login(*b, Id(kDeviceB)), 0u);
    // A caller is not a device: it does not appear in the list.
    ASSERT_EQ(ReadU32(Call(*watcher, Id(kDeviceA)), 40), 0u);
    EXPECT_EQ(DeviceList(*watcher), (std::set<std::string>{kDeviceA, kDeviceB}));

    b.reset();
    std::set<std::string> listed;
    // The platform notices a closed link asynchronously, so the list is polled up to 50 times, 20
    // ms apart (about one second), until kDeviceB drops out.
    for (int i = 0; i < 50; ++i) {
        listed = DeviceList(*watcher);
        if (listed.size() == 1)
            break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(listed, (std::set<std::string>{kDeviceA}));
}

TEST(PlatformDeviceList, ManyDevicesSpanSeveralRecordsWithinTheFrameLimit) {
    RunningPlatform platform;
    // One record holds 4095 identities; 4100 devices need two.
    constexpr std::uint32_t kCount = 4100;
    std::vector<PeerUuid> ids;
    for (std::uint32_t i = 1; i <= kCount; ++i)
        ids.push_back(PeerUuid{{i, 0, 0, 1}});
    DeviceCrowd crowd(platform.Port(), ids);
    auto watcher = platform.Connect();
    watcher->Send(BuildDeviceListQuery());
    const Bytes first = ExpectRecord(*watcher, SIG_DEVICE_LIST);
    const Bytes second = ExpectRecord(*watcher, SIG_DEVICE_LIST);
    // Each record is a 12-byte header plus 16 bytes per identity. The first record carries 4095
    // identities, 12 + 65520 = 65532 bytes, and the second the remaining 4100 - 4095 = 5, 12 + 80
    // = 92 bytes.
    EXPECT_EQ(first.size(), 12u + 16u * 4095u);
    EXPECT_EQ(second.size(), 12u + 16u * 5u);
    // Offset 8 of the first record carries the total across all records, 4100, not just the 4095
    // that record holds.
    EXPECT_EQ(ReadU32(first, 8), kCount);
    // DeviceList gathers identities from every record of the reply, so it sees all 4100.
    EXPECT_EQ(DeviceList(*watcher).size(), kCount);
}

TEST(PlatformCall, OnlineDeviceGetsConnectRequestWithTheCallerAndTheConfiguredIce) {
    struct Case {
        const char* name;
        IceSettings ice;
        Strings stunUrls;
        Strings turnUrls;
        std::string user; // empty with a secret: checked against the expiry instead
        std::string credential;
    };
    // The second case uses a fixed TURN user and password. The third gives no user or password but
    // a TURN secret and a one-hour lifetime, so the credential is derived for the receiving
    // device.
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
        auto device = platform.Connect();
        auto caller = platform.Connect();
        ASSERT_EQ(Login(*device, Id(kDeviceA)), 0u);

        const Bytes reply = Call(*caller, Id(kDeviceA));
        // Call reply layout used below: the target identity at offset 8, the identity issued to
        // the caller at 24 and the status at 40.
        ASSERT_EQ(reply.size(), record::kCallReplySize);
        EXPECT_EQ(ReadUuid(reply, 8), Id(kDeviceA));
        EXPECT_EQ(ReadU32(reply, 40), 0u);
        const PeerUuid callerId = ReadUuid(reply, 24);
        // The platform issues the caller an identity of its own, which must be usable and
        // different from the target's.
        EXPECT_FALSE(callerId.IsZero());
        EXPECT_NE(callerId, Id(kDeviceA));

        const Bytes request = ExpectRecord(*device, SIG_CONNECT_REQUEST);
        ASSERT_GE(request.size(), record::kIceTexts);
        // The connect request names the caller at offset 8 by the identity just issued, which is
        // what the device addresses its offer to.
        EXPECT_EQ(ReadUuid(request, 8), callerId);
        // ReadIceLikeADevice decodes the ICE block as a device would; the configured host:port
        // entries come back with a stun: or turn: scheme in front.
        const auto view = ReadIceLikeADevice(request);
        EXPECT_EQ(view.stunUrls, c.stunUrls);
        EXPECT_EQ(view.turnUrls, c.turnUrls);
        if (c.ice.turnSecret.empty()) {
            EXPECT_EQ(view.turnUser, c.user);
            EXPECT_EQ(view.turnCredential, c.credential);
        } else {
            // "expiry:name" for the receiving device, about an hour from now.
            const auto colon = view.turnUser.find(':');
            ASSERT_NE(colon, std::string::npos);
            EXPECT_EQ(view.turnUser.substr(colon + 1), kDeviceA);
            // The part before the colon is a Unix time in seconds. With a 3600-second lifetime it
            // should be about now + 3600, with 5 seconds allowed for the round trip.
            const long long expiry = std::stoll(view.turnUser.substr(0, colon));
            const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
            EXPECT_NEAR(static_cast<double>(expiry - now), 3600.0, 5.0);
            // The credential is recomputed from the secret, the device identity and the parsed
            // expiry, so a difference in any input or in the derivation fails here.
            EXPECT_EQ(view.turnCredential,
                      MakeRestCredentials(
                          "north", kDeviceA,
                          std::chrono::system_clock::time_point(std::chrono::seconds(expiry)))
                          .credential);
        }

        // Each call gets its own identity.
        const Bytes again = Call(*caller, Id(kDeviceA));
        // A second call from the same link gets a different identity, and the device's next
        // connect request carries that new one.
        EXPECT_NE(ReadUuid(again, 24), callerId);
        EXPECT_EQ(ReadUuid(ExpectRecord(*device, SIG_CONNECT_REQUEST), 8), ReadUuid(again, 24));
    }
}

TEST(PlatformCall, UnreachableTargetsAreRefusedWithAFreshIdentity) {
    struct Case {
        const char* target;
        Status status;
    };
    // kDeviceB never logs in here, so calls to it find it offline.
    const Case cases[] = {{kDeviceB, Status::TargetOffline}, {kZeroId, Status::InvalidId}};
    RunningPlatform platform;
    auto device = platform.Connect();
    auto caller = platform.Connect();
    ASSERT_EQ(Login(*device, Id(kDeviceA)), 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const Bytes reply = Call(*caller, Id(c.target));
        // Refusals still echo the target at offset 8.
        EXPECT_EQ(ReadU32(reply, 40), static_cast<std::uint32_t>(c.status));
        EXPECT_EQ(ReadUuid(reply, 8), Id(c.target));
        // The caller adopts this identity whatever the status, so it must be a usable one.
        EXPECT_FALSE(ReadUuid(reply, 24).IsZero());
    }
    // Neither refused call may reach the logged-in device.
    ExpectNothingPending(*device);
}

TEST(PlatformCall, ConnectionCallingFasterThanItsBudgetIsRefused) {
    Options o;
    // Three calls are allowed at once. A one-minute refill is far longer than the test, so the
    // fourth call finds the budget empty.
    o.callBurst = 3;
    o.callRefill = std::chrono::minutes(1);
    RunningPlatform platform(o);
    auto device = platform.Connect();
    auto caller = platform.Connect();
    ASSERT_EQ(Login(*device, Id(kDeviceA)), 0u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ReadU32(Call(*caller, Id(kDeviceA)), 40), 0u);
        ExpectRecord(*device, SIG_CONNECT_REQUEST);
    }
    const Bytes refused = Call(*caller, Id(kDeviceA));
    EXPECT_EQ(ReadU32(refused, 40), static_cast<std::uint32_t>(Status::TooManyCalls));
    // Even the refused reply issues an identity.
    EXPECT_FALSE(ReadUuid(refused, 24).IsZero());
    ExpectNothingPending(*device);

    // The budget is per connection.
    auto other = platform.Connect();
    // A new link has its own full budget while the first link's budget is spent.
    EXPECT_EQ(ReadU32(Call(*other, Id(kDeviceA)), 40), 0u);
}

TEST(PlatformRelay, OfferAndAnswerCarryTheSendersIdentities) {
    const std::string sdpOffer = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=offer\r\n";
    const std::string sdpAnswer = "v=0\r\no=- 2 1 IN IP4 127.0.0.1\r\ns=answer\r\n";
    // The same exchange runs twice. With a STUN server configured, the caller receives
    // SIG_OFFER_ICE instead of SIG_OFFER.
    for (const bool withIce : {false, true}) {
        SCOPED_TRACE(withIce ? "with ICE servers" : "without ICE servers");
        Options o;
        if (withIce)
            o.ice.stun = {"127.0.0.1:3478"};
        RunningPlatform platform(o);
        auto device = platform.Connect();
        auto caller = platform.Connect();
        ASSERT_EQ(Login(*device, Id(kDeviceA)), 0u);
        const PeerUuid callerId = ReadUuid(Call(*caller, Id(kDeviceA)), 24);
        ExpectRecord(*device, SIG_CONNECT_REQUEST);

        // The device addresses its offer to the caller's issued identity. The platform replaces
        // the peer field with the sender, so the caller sees kDeviceA.
        device->Send(BuildSdpRecord(SIG_OFFER, callerId, sdpOffer));
        if (withIce) {
            const Bytes r = ExpectRecord(*caller, SIG_OFFER_ICE);
            ASSERT_GT(r.size(), record::kIceTexts);
            EXPECT_EQ(ReadUuid(r, 8), Id(kDeviceA));
            // In SIG_OFFER_ICE the SDP length sits at offset 24 and the ICE block length at 26.
            // The ICE block follows the fixed part, then comes the SDP, and all three must add up
            // to the record size.
            const std::size_t sdpPart = ReadU16(r, 24);
            const std::size_t block = ReadU16(r, 26);
            ASSERT_EQ(r.size(), record::kIceTexts + block + sdpPart);
            EXPECT_EQ(ReadIceLikeADevice(r).stunUrls, Strings{"stun:127.0.0.1:3478"});
            // Reading from the start of the SDP as a C string expects a zero byte ending it within
            // the record.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[record::kIceTexts + block])),
                      sdpOffer);
        } else {
            const Bytes r = ExpectRecord(*caller, SIG_OFFER);
            // Without ICE, the relayed offer equals one built directly with kDeviceA as the peer,
            // so only the peer field changed.
            EXPECT_EQ(r, BuildSdpRecord(SIG_OFFER, Id(kDeviceA), sdpOffer));
        }

        // The answer travels the other way: the caller names kDeviceA, and the device receives it
        // naming the caller's issued identity.
        caller->Send(BuildSdpRecord(SIG_ANSWER, Id(kDeviceA), sdpAnswer));
        EXPECT_EQ(ExpectRecord(*device, SIG_ANSWER),
                  BuildSdpRecord(SIG_ANSWER, callerId, sdpAnswer));
    }
}

// A connection acts only as the identities it was given; everything else is dropped.
TEST(PlatformRelay, ConnectionsCannotActAsOtherIdentities) {
    RunningPlatform platform;
    auto device = platform.Connect();
    auto otherDevice = platform.Connect();
    auto caller = platform.Connect();
    auto stranger = platform.Connect();
    ASSERT_EQ(Login(*device, Id(kDeviceA)), 0u);
    ASSERT_EQ(Login(*otherDevice, Id(kDeviceB)), 0u);
    const PeerUuid callerId = ReadUuid(Call(*caller, Id(kDeviceA)), 24);
    ExpectRecord(*device, SIG_CONNECT_REQUEST);

    // Offers to the caller from a link that is not logged in, or from a device it did not call.
    stranger->Send(BuildSdpRecord(SIG_OFFER, callerId, "v=0"));
    // otherDevice is logged in but was never called by this caller, so its offer is dropped just
    // like the stranger's.
    otherDevice->Send(BuildSdpRecord(SIG_OFFER, callerId, "v=0"));
    // An answer naming the device from a link that never called it.
    stranger->Send(BuildSdpRecord(SIG_ANSWER, Id(kDeviceA), "v=0"));
    otherDevice->Send(BuildSdpRecord(SIG_ANSWER, Id(kDeviceA), "v=0"));
    // The caller answering a device it did not call.
    caller->Send(BuildSdpRecord(SIG_ANSWER, Id(kDeviceB), "v=0"));
    // Running ExpectNothingPending on the senders first proves every bad record was processed. The
    // second loop then shows that no recipient got any of them.
    for (auto* c : {stranger.get(), otherDevice.get(), caller.get()})
        ExpectNothingPending(*c);
    for (auto* c : {device.get(), otherDevice.get(), caller.get()})
        ExpectNothingPending(*c);

    // A caller identity cannot be taken over by a login elsewhere...
    EXPECT_EQ(Login(*stranger, callerId), static_cast<std::uint32_t>(Status::IdInUse));
    // ...until its caller is gone, which forgets it.
    caller.reset();
    // The status starts nonzero so the loop runs. The caller's identity is released asynchronously
    // after its link closes, so the login is retried for about a second.
    std::uint32_t status = ~0u;
    for (int i = 0; i < 50 && status != 0; ++i) {
        status = Login(*stranger, callerId);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(status, 0u);
    // The device cannot reach the identity now held by the stranger's login, because the stranger
    // never called it.
    device->Send(BuildSdpRecord(SIG_OFFER, callerId, "v=0"));
    ExpectNothingPending(*stranger);
}

TEST(PlatformRobustness, MalformedRecordsAreDroppedAndTheLinkStays) {
    // Writes v little-endian into the four bytes at offset. The cases use offset 0 as the record
    // length field and offset 4 as the type.
    auto withU32 = [](Bytes b, std::size_t offset, std::uint32_t v) {
        for (std::size_t i = 0; i < 4; ++i)
            b[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
        return b;
    };
    Bytes shortLogin = BuildLogin(Id(kDeviceA));
    // Cut short and then given a matching length of 40, so the length agrees with the frame but is
    // too short for a login.
    shortLogin.resize(40);
    Bytes offerBadLength = BuildSdpRecord(SIG_OFFER, Id(kDeviceA), "v=0");
    // Raises the SDP length field so it claims more bytes than the record holds.
    offerBadLength[24] = 0xff;
    const Bytes bigLengthField = withU32(Bytes(16, 0xAB), 0, 0xFFFFFFFF);
    struct Case {
        const char* name;
        Bytes payload;
    };
    // Every case must be dropped with no reply. The last two are record kinds that the platform
    // sends and a client may not.
    const Case cases[] = {
        {"empty", {}},
        {"three bytes", {1, 2, 3}},
        {"random bytes with huge length field", bigLengthField},
        {"login with length field of 75", withU32(BuildLogin(Id(kDeviceA)), 0, 75)},
        {"login cut to 40 bytes", withU32(shortLogin, 0, 40)},
        {"unknown type", withU32(BuildLogin(Id(kDeviceA)), 4, 0x30001)},
        {"offer whose SDP length runs past the end", offerBadLength},
        {"login reply sent by a client", BuildLoginReply(Id(kDeviceA), Status::Ok)},
        {"device list sent by a client", BuildDeviceList(1, std::vector{Id(kDeviceA)})},
    };
    RunningPlatform platform;
    auto client = platform.Connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client->Send(c.payload);
        // DeviceList requires its reply to be the next record, so an empty list right after each
        // payload shows that the payload got no reply, made no login and left the link open.
        EXPECT_TRUE(DeviceList(*client).empty());
    }
    // A text frame shaped like a login is dropped the same way.
    client->SendText("{\"type\":\"login\"}");
    EXPECT_TRUE(DeviceList(*client).empty());

    // A frame beyond the record limit ends that link only.
    Bytes huge(kMaxRecordSize + 1, 0);
    huge = withU32(huge, 0, static_cast<std::uint32_t>(huge.size()));
    client->Send(huge);
    EXPECT_TRUE(client->WaitClosed());
    // A new link can still log in, so the platform itself kept serving.
    auto next = platform.Connect();
    EXPECT_EQ(Login(*next, Id(kDeviceA)), 0u);
}

TEST(PlatformRobustness, LinkThatStopsAnsweringPingsLeavesTheList) {
    Options o;
    // A one-second idle timeout lets an unanswered link be dropped well within the 5-second
    // deadline below.
    o.idleTimeout = std::chrono::seconds(1);
    RunningPlatform platform(o);
    auto healthy = platform.Connect();
    auto silent = platform.Connect();
    ASSERT_EQ(Login(*healthy, Id(kDeviceA)), 0u);
    ASSERT_EQ(Login(*silent, Id(kDeviceB)), 0u);
    // From here `silent` is never read again, so the platform's pings go unanswered; the
    // healthy link answers them while it waits for records.
    std::set<std::string> listed;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Waiting in Receive lets the healthy link answer pings; no record should arrive
        // unprompted.
        EXPECT_FALSE(healthy->Receive(200ms));
        listed = DeviceList(*healthy);
        if (listed.size() == 1)
            break;
    }
    EXPECT_EQ(listed, (std::set<std::string>{kDeviceA}));
    // The healthy link stays through several more ping periods.
    EXPECT_FALSE(healthy->Receive(1500ms));
    EXPECT_EQ(DeviceList(*healthy), (std::set<std::string>{kDeviceA}));
}

} // namespace
} // namespace velanti::platform::testing
