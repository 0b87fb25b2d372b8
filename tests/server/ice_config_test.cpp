// ICE settings: what devices end up holding, and which settings are refused at start-up.
#include "device_reader.h"
#include "ice_config.h"

#include <gtest/gtest.h>

namespace velanti::platform::testing {
namespace {

using Strings = std::vector<std::string>;

// Each case goes through the real builder and is read back by the device reader, so the record is
// judged by a device's reading rules. The empty recipient and default time point passed to
// EntriesFor are enough here, because the cases expect the user and credential exactly as
// configured.
TEST(IceConfig, DevicesRebuildTheConfiguredServers) {
    struct Case {
        const char* name;
        IceSettings settings;
        Strings stunUrls;
        Strings turnUrls;
        std::string user;
        std::string credential;
    };
    const Case cases[] = {
        {"none", {}, {}, {}, "", ""},
        {"two STUN",
         {{"a:3478", "b:19302"}, {}, "", "", "", {}},
         {"stun:a:3478", "stun:b:19302"},
         {},
         "",
         ""},
        {"STUN and TURN",
         {{"a:3478"}, {"t:3478"}, "u", "p", "", {}},
         {"stun:a:3478"},
         {"turn:t:3478"},
         "u",
         "p"},
        {"three TURN servers share one user",
         {{"a:1"}, {"t1:3478", "t2:3478", "t3:5349"}, "user", "pw", "", {}},
         {"stun:a:1"},
         {"turn:t1:3478", "turn:t2:3478", "turn:t3:5349"},
         "user",
         "pw"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto config = IceConfig::Make(c.settings, error);
        ASSERT_TRUE(config) << c.name << ": " << error;
        // The sender id is a fixed non-empty value; only the ICE part of the record is read back.
        const auto record =
            BuildConnectRequest(PeerUuid{{1, 2, 3, 4}}, config->EntriesFor(PeerUuid{}, {}));
        const auto view = testing::ReadIceLikeADevice(record);
        EXPECT_EQ(view.stunUrls, c.stunUrls) << c.name;
        EXPECT_EQ(view.turnUrls, c.turnUrls) << c.name;
        EXPECT_EQ(view.turnUser, c.user) << c.name;
        EXPECT_EQ(view.turnCredential, c.credential) << c.name;
        // The record's first four bytes carry its own total length, and that length must match the
        // built size.
        EXPECT_EQ(ReadU32(record, 0), record.size()) << c.name;
        // empty() must be true exactly when neither STUN nor TURN URLs reach the device; the
        // "none" case is the only one expected to be empty.
        EXPECT_EQ(config->empty(), c.stunUrls.empty() && c.turnUrls.empty()) << c.name;
    }
}

// Each case goes past a limit that a device's layout or the settings' consistency imposes. The two
// accepted settings at the end sit just inside the neighbouring refusals: eight STUN servers
// against nine, and one STUN with three TURN against four.
TEST(IceConfig, RefusesWhatDevicesCannotHold) {
    struct Case {
        const char* name;
        IceSettings settings;
    };
    const Case cases[] = {
        {"nine STUN servers", {Strings(9, "s:1"), {}, "", "", "", {}}},
        {"STUN plus four TURN is nine entries", {{"s:1"}, Strings(4, "t:1"), "u", "p", "", {}}},
        {"TURN without credential", {{}, {"t:1"}, "u", "", "", {}}},
        {"credential without TURN", {{}, {}, "u", "p", "", {}}},
        {"STUN text over 250 characters", {{std::string(251, 'h')}, {}, "", "", "", {}}},
        {"empty STUN text", {{""}, {}, "", "", "", {}}},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(IceConfig::Make(c.settings, error)) << c.name;
        // Refusing is not enough: Make must also say why in error.
        EXPECT_FALSE(error.empty()) << c.name;
    }
    std::string error;
    // error is shared with the refusals above and only printed here, so a leftover message cannot
    // fail these checks.
    EXPECT_TRUE(IceConfig::Make({Strings(8, "s:1"), {}, "", "", "", {}}, error)) << error;
    EXPECT_TRUE(IceConfig::Make({{"s:1"}, Strings(3, "t:1"), "u", "p", "", {}}, error)) << error;
}

// With a shared secret, the user is an expiry in seconds, then ':', then a name, and the
// credential is derived from the secret and that user.
TEST(IceConfig, TimeLimitedCredentialsFollowTheSharedSecretScheme) {
    // Reference value: printf '1700000000:dev' | openssl dgst -sha1 -hmac north -binary | base64
    const auto c = MakeRestCredentials(
        "north", "dev", std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
    EXPECT_EQ(c.user, "1700000000:dev");
    EXPECT_EQ(c.credential, "tRarYo+GIOb/64jVjK6BJd0L1FY=");

    std::string error;
    IceSettings s;
    s.turn = {"t:3478"};
    s.turnSecret = "north";
    s.turnTtl = std::chrono::seconds(600);
    const auto config = IceConfig::Make(s, error);
    ASSERT_TRUE(config) << error;
    const auto recipient = *PeerUuid::Parse("11223344-5566-7788-99AA-BBCCDDEEFF00");
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    const auto view = testing::ReadIceLikeADevice(
        BuildConnectRequest(PeerUuid{}, config->EntriesFor(recipient, now)));
    EXPECT_EQ(view.turnUrls, Strings{"turn:t:3478"});
    // The expiry is now plus turnTtl, so 1700000000 + 600 gives 1700000600. The name is the
    // recipient's text form, so each device gets credentials for itself.
    EXPECT_EQ(view.turnUser, "1700000600:11223344-5566-7788-99AA-BBCCDDEEFF00");
    // The credential is recomputed with the same recipient and expiry, which ties the record to
    // the scheme checked at the start of this test.
    EXPECT_EQ(view.turnCredential,
              MakeRestCredentials("north", recipient.Text(), now + s.turnTtl).credential);
}

} // namespace
} // namespace velanti::platform::testing
