// ICE settings: what devices end up holding, and which settings are refused at start-up.
#include "device_reader.h"
#include "ice_config.h"

#include <gtest/gtest.h>

namespace velanti::platform {
namespace {

using Strings = std::vector<std::string>;

TEST(IceConfig, DevicesRebuildTheConfiguredServers) {
    struct Case {
        const char* name;
        IceSettings settings;
        Strings stun_urls;
        Strings turn_urls;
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
        const auto config = IceConfig::make(c.settings, error);
        ASSERT_TRUE(config) << c.name << ": " << error;
        const auto record =
            build_connect_request(PeerUuid{{1, 2, 3, 4}}, config->entries_for(PeerUuid{}, {}));
        const auto view = testing::read_ice_like_a_device(record);
        EXPECT_EQ(view.stun_urls, c.stun_urls) << c.name;
        EXPECT_EQ(view.turn_urls, c.turn_urls) << c.name;
        EXPECT_EQ(view.turn_user, c.user) << c.name;
        EXPECT_EQ(view.turn_credential, c.credential) << c.name;
        EXPECT_EQ(read_u32(record, 0), record.size()) << c.name;
        EXPECT_EQ(config->empty(), c.stun_urls.empty() && c.turn_urls.empty()) << c.name;
    }
}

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
        EXPECT_FALSE(IceConfig::make(c.settings, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    std::string error;
    EXPECT_TRUE(IceConfig::make({Strings(8, "s:1"), {}, "", "", "", {}}, error)) << error;
    EXPECT_TRUE(IceConfig::make({{"s:1"}, Strings(3, "t:1"), "u", "p", "", {}}, error)) << error;
}

TEST(IceConfig, TimeLimitedCredentialsFollowTheSharedSecretScheme) {
    // Reference value: printf '1700000000:dev' | openssl dgst -sha1 -hmac north -binary | base64
    const auto c = make_rest_credentials(
        "north", "dev", std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
    EXPECT_EQ(c.user, "1700000000:dev");
    EXPECT_EQ(c.credential, "tRnuUn+XHKj/51pWiH0PXj4P0SQ=");

    std::string error;
    IceSettings s;
    s.turn = {"t:3478"};
    s.turn_secret = "north";
    s.turn_ttl = std::chrono::seconds(600);
    const auto config = IceConfig::make(s, error);
    ASSERT_TRUE(config) << error;
    const auto recipient = *PeerUuid::parse("11223344-5566-7788-99AA-BBCCDDEEFF00");
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    const auto view = testing::read_ice_like_a_device(
        build_connect_request(PeerUuid{}, config->entries_for(recipient, now)));
    EXPECT_EQ(view.turn_urls, Strings{"turn:t:3478"});
    EXPECT_EQ(view.turn_user, "1700000600:11223344-5566-7788-99AA-BBCCDDEEFF00");
    EXPECT_EQ(view.turn_credential,
              make_rest_credentials("north", recipient.text(), now + s.turn_ttl).credential);
}

} // namespace
} // namespace velanti::platform
