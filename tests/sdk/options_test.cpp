// Instances made from VelantiDeviceOptions and the access token's replacement, through the
// exports, over the fake core table. Port 0 keeps every instance without a link thread.
#include "fake_core_rtc.h"
#include "runtime/device_instance.h"

#include <velanti_open.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace velanti;
using velanti::testing::FakeCoreRtc;

namespace {

// SecretText exposes its text only inside Read's callback. The text is copied into a std::string
// there so it can be compared.
std::string TextOf(const SecretText& secret) {
    return secret.Read([](std::string_view text) { return std::string(text); });
}

// The size is set to this header's struct size, so the SDK reads every field. Fields other than
// size, kind and host stay zero.
VelantiDeviceOptions Options(int kind) {
    VelantiDeviceOptions options{};
    options.size = sizeof options;
    options.kind = kind;
    options.host = "127.0.0.1";
    return options;
}

class DeviceOptions : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake core table is installed before Velanti_Device_Init, so every instance created
        // afterwards runs on it.
        fake_.Install();
        ASSERT_EQ(Velanti_Device_Init(), 0);
    }
    void TearDown() override {
        // Every handle a test created is released before Deinit.
        for (VelantiDevice& handle : handles_)
            Velanti_Device_Release(&handle);
        Velanti_Device_Deinit();
    }

    // 0 and the instance, or the result and null.
    std::pair<int, DeviceInstance*> Create(const VelantiDeviceOptions* options) {
        // The handle starts null, so a refused create shows as null. Only handles that were filled
        // in are kept for TearDown.
        VelantiDevice handle = nullptr;
        const int result = Velanti_Device_CreateWithOptions(&handle, options, nullptr, nullptr);
        if (handle != nullptr)
            handles_.push_back(handle);
        // The opaque handle is the DeviceInstance itself, which lets the tests read its fields
        // directly.
        return {result, static_cast<DeviceInstance*>(handle)};
    }

    FakeCoreRtc fake_;
    std::vector<VelantiDevice> handles_;
};

TEST_F(DeviceOptions, RefusedOptions) {
    // A token exactly VELANTI_MAX_ACCESS_TOKEN long is accepted and one byte more is refused. A
    // key one byte over VELANTI_MAX_LAN_KEY is refused.
    const std::string longestToken(VELANTI_MAX_ACCESS_TOKEN, 't');
    const std::string tooLongToken(VELANTI_MAX_ACCESS_TOKEN + 1, 't');
    const std::string tooLongKey(VELANTI_MAX_LAN_KEY + 1, 'k');
    struct Row {
        const char* name;
        void (*change)(VelantiDeviceOptions&, const std::string&);
        // The text field keeps the string alive while accessToken or lanKey points into it. Each
        // row changes otherwise valid platform options in one way.
        std::string text;
    };
    const Row rows[] = {
        {"size of no known version",
         [](VelantiDeviceOptions& o, const std::string&) {
             // This size is one byte below the smallest struct size the SDK knows.
             o.size = VELANTI_DEVICE_OPTIONS_SIZE_1 - 1;
         },
         {}},
        {"size zero", [](VelantiDeviceOptions& o, const std::string&) { o.size = 0; }, {}},
        {"unknown kind", [](VelantiDeviceOptions& o, const std::string&) { o.kind = 4; }, {}},
        {"no kind", [](VelantiDeviceOptions& o, const std::string&) { o.kind = 0; }, {}},
        {"negative peer limit",
         [](VelantiDeviceOptions& o, const std::string&) { o.maxPeers = -1; },
         {}},
        {"token too long",
         [](VelantiDeviceOptions& o, const std::string& t) { o.accessToken = t.c_str(); },
         tooLongToken},
        {"token that ends a header line",
         [](VelantiDeviceOptions& o, const std::string& t) { o.accessToken = t.c_str(); },
         "abc\r\nX-Injected: 1"},
        {"token with a space",
         [](VelantiDeviceOptions& o, const std::string& t) { o.accessToken = t.c_str(); },
         "abc def"},
        {"token beyond ASCII",
         [](VelantiDeviceOptions& o, const std::string& t) { o.accessToken = t.c_str(); },
         "abc\xC3\xA9"},
        {"LAN key too long",
         [](VelantiDeviceOptions& o, const std::string& t) {
             // The key row switches to the LAN service kind, which is one of the kinds that keeps
             // a LAN key.
             o.kind = VELANTI_INSTANCE_LAN_SERVICE;
             o.lanKey = t.c_str();
         },
         tooLongKey},
    };
    // Each row gives -1 and leaves no handle to release.
    for (const Row& row : rows) {
        VelantiDeviceOptions options = Options(VELANTI_INSTANCE_PLATFORM);
        row.change(options, row.text);
        EXPECT_EQ(Create(&options), std::make_pair(-1, static_cast<DeviceInstance*>(nullptr)))
            << row.name;
    }
    VelantiDeviceOptions options = Options(VELANTI_INSTANCE_PLATFORM);
    VelantiDevice handle = nullptr;
    // A null out-pointer and null options both give -1, and the handle stays null.
    EXPECT_EQ(Velanti_Device_CreateWithOptions(nullptr, &options, nullptr, nullptr), -1);
    EXPECT_EQ(Velanti_Device_CreateWithOptions(&handle, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(handle, nullptr);
    // The longest token is taken.
    options.accessToken = longestToken.c_str();
    EXPECT_EQ(Create(&options).first, 0);
}

TEST_F(DeviceOptions, EachKindKeepsItsOwnSettings) {
    struct Row {
        int kind;
        int maxPeers;
        int expectedKind;
        int expectedMaxPeers;
        const char* expectedToken;
        const char* expectedKey;
        int maskFrames;
    };
    // A platform instance with maxPeers 0 gets VELANTI_DEFAULT_MAX_PEERS, keeps the token and
    // drops the key. Both LAN kinds keep the key and drop the token. Only the LAN service has
    // maskFrames 0.
    const Row rows[] = {
        {VELANTI_INSTANCE_PLATFORM, 0, VELANTI_INSTANCE_PLATFORM, VELANTI_DEFAULT_MAX_PEERS,
         "a.b.c", "", 1},
        {VELANTI_INSTANCE_LAN_CLIENT, 3, VELANTI_INSTANCE_LAN_CLIENT, 3, "", "lan key", 1},
        {VELANTI_INSTANCE_LAN_SERVICE, 1, VELANTI_INSTANCE_LAN_SERVICE, 1, "", "lan key", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        // Both credentials given: each kind keeps the one its link uses.
        VelantiDeviceOptions options = Options(row.kind);
        options.accessToken = "a.b.c";
        options.lanKey = "lan key";
        options.maxPeers = row.maxPeers;
        const auto [result, instance] = Create(&options);
        ASSERT_EQ(result, 0);
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->kind, row.expectedKind);
        EXPECT_EQ(instance->maxPeers, row.expectedMaxPeers);
        EXPECT_EQ(TextOf(instance->accessToken), row.expectedToken);
        EXPECT_EQ(TextOf(instance->lanKey), row.expectedKey);
        EXPECT_EQ(instance->maskFrames, row.maskFrames);
    }
}

TEST_F(DeviceOptions, LaterVersionsOfTheStructAreReadUpToWhatThisSdkKnows) {
    // An application built against a later header: its struct is longer, and its size says so.
    struct LaterOptions {
        VelantiDeviceOptions known;
        int64_t unknownField;
    } later{};
    later.known = Options(VELANTI_INSTANCE_PLATFORM);
    // A size larger than the struct this SDK knows is accepted. Fields up to the SDK's own struct
    // are read, and unknownField is ignored.
    later.known.size = sizeof later;
    later.known.accessToken = "later.token.value";
    later.unknownField = -1;
    const auto [result, instance] = Create(&later.known);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(TextOf(instance->accessToken), "later.token.value");
}

TEST_F(DeviceOptions, OlderCreateFunctionsHaveTheDefaultPeerLimitAndNoCredentials) {
    VelantiDevice handle = nullptr;
    // This older create function takes no options struct. The peer limit falls back to the default
    // and no LAN key is kept.
    ASSERT_EQ(Velanti_Device_Lan_CreateService(&handle, 0, nullptr, nullptr), 0);
    handles_.push_back(handle);
    auto* instance = static_cast<DeviceInstance*>(handle);
    EXPECT_EQ(instance->maxPeers, VELANTI_DEFAULT_MAX_PEERS);
    EXPECT_EQ(instance->kind, VELANTI_INSTANCE_LAN_SERVICE);
    EXPECT_TRUE(instance->lanKey.Empty());
}

TEST_F(DeviceOptions, SetAccessTokenReplacesOrRemovesTheToken) {
    VelantiDeviceOptions options = Options(VELANTI_INSTANCE_PLATFORM);
    options.accessToken = "first";
    const auto [result, instance] = Create(&options);
    ASSERT_EQ(result, 0);
    // A null instance gives -1.
    EXPECT_EQ(Velanti_Device_SetAccessToken(nullptr, "x"), -1);
    EXPECT_EQ(Velanti_Device_SetAccessToken(instance, "second"), 0);
    EXPECT_EQ(TextOf(instance->accessToken), "second");
    // A refused token leaves the one the instance has.
    EXPECT_EQ(Velanti_Device_SetAccessToken(instance, "bad\ntoken"), -1);
    EXPECT_EQ(Velanti_Device_SetAccessToken(instance,
                                            std::string(VELANTI_MAX_ACCESS_TOKEN + 1, 't').c_str()),
              -1);
    EXPECT_EQ(TextOf(instance->accessToken), "second");
    // A null token gives 0 and removes the stored token.
    EXPECT_EQ(Velanti_Device_SetAccessToken(instance, nullptr), 0);
    EXPECT_TRUE(instance->accessToken.Empty());
    // After Deinit, both SetAccessToken and CreateWithOptions give -100, not the -1 used for bad
    // arguments.
    Velanti_Device_Deinit();
    EXPECT_EQ(Velanti_Device_SetAccessToken(instance, "x"), -100);
    VelantiDevice out = nullptr;
    EXPECT_EQ(Velanti_Device_CreateWithOptions(&out, &options, nullptr, nullptr), -100);
    // The SDK is initialised again, so TearDown's Release and Deinit run against an initialised
    // SDK as in every other test.
    ASSERT_EQ(Velanti_Device_Init(), 0);
}

} // namespace
