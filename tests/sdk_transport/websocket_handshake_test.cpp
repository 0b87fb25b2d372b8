// The opening handshake texts of both ends, without sockets.
#include "link_harness.h"
#include "runtime/core_rtc_binding.h"
#include "transport/websocket_handshake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace velanti {
namespace {

// Sixteen random bytes in base64 give 24 characters. Fifteen bytes fill five 4-character groups,
// and the last byte makes a group that ends in two padding characters, at offset 22. Two keys in a
// row must differ.
TEST(WebsocketHandshake, ClientKeyIsFreshBase64OfSixteenBytes) {
    char first[kClientKeySize];
    char second[kClientKeySize];
    ASSERT_TRUE(MakeClientKey(first));
    ASSERT_TRUE(MakeClientKey(second));
    EXPECT_EQ(std::strlen(first), 24u);
    EXPECT_STREQ(first + 22, "==");
    EXPECT_STRNE(first, second);
}

// A client without a key (no random bytes to be had) sends no request: its attempt fails.
TEST(WebsocketHandshake, RequestNeedsAKey) {
    char request[512];
    const int length =
        FormatUpgradeRequest(request, sizeof request, "example.test", "dGhlIHNhbXBsZSBub25jZQ==");
    ASSERT_GT(length, 0);
    EXPECT_NE(std::string(request, static_cast<size_t>(length))
                  .find("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"),
              std::string::npos);
    // An empty key and a null key both give -1, so no request text is made.
    EXPECT_EQ(FormatUpgradeRequest(request, sizeof request, "example.test", ""), -1);
    EXPECT_EQ(FormatUpgradeRequest(request, sizeof request, "example.test", nullptr), -1);
}

TEST(WebsocketHandshake, RequestCarriesABearerTokenOfTheLongestLength) {
    char request[kMaxUpgradeRequestSize];
    const std::string token(VELANTI_MAX_ACCESS_TOKEN, 'T');
    const std::string host(127, 'h');
    // Both limits at once: a 127-character host and a token of VELANTI_MAX_ACCESS_TOKEN characters
    // must still fit in kMaxUpgradeRequestSize.
    const int length = FormatUpgradeRequest(request, sizeof request, host.c_str(),
                                            "dGhlIHNhbXBsZSBub25jZQ==", token);
    ASSERT_GT(length, 0);
    const std::string text(request, static_cast<size_t>(length));
    EXPECT_NE(text.find("\r\nAuthorization: Bearer " + token + "\r\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\r\n\r\n"));
    // One that does not fit is not cut: no request goes out.
    char small[512];
    // 512 bytes cannot hold the longest token, so the result is -1 rather than a shortened
    // request.
    EXPECT_EQ(FormatUpgradeRequest(small, sizeof small, "h", "a2V5", token), -1);
}

TEST(WebsocketHandshake, HostValueLeavesOutOnlyTheSchemesDefaultPort) {
    struct Row {
        int port;
        bool secure;
        const char* expected;
    };
    // The port is left out only when it is the scheme's default: 80 when plain and 443 when
    // secure. 443 on a plain link and 80 on a secure one are kept.
    const Row rows[] = {
        {80, false, "example.test"},      {81, false, "example.test:81"},
        {443, false, "example.test:443"}, {443, true, "example.test"},
        {80, true, "example.test:80"},    {19443, true, "example.test:19443"},
    };
    char host[128];
    for (const Row& row : rows) {
        FormatHostValue(host, "example.test", row.port, row.secure);
        EXPECT_STREQ(host, row.expected) << row.port << (row.secure ? " secure" : " plain");
    }
    // A host text of the link's full size still yields a terminated, cut value.
    const std::string longHost(127, 'h');
    // The 127 characters plus ":8080" would make 132, yet strlen is 127: the value is cut so that
    // it fits the 128-byte buffer together with its terminator.
    FormatHostValue(host, longHost.c_str(), 8080);
    EXPECT_EQ(std::strlen(host), 127u);
}

TEST(WebsocketHandshake, AnswerCheck) {
    struct Row {
        const char* head;
        bool accepted;
    };
    // The second row passes with an empty reason and an empty accept value, so only the 101 status
    // and the presence of the header count. The 1010 row shows that a status which merely begins
    // with 101 is refused.
    const Row rows[] = {
        {"HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: x\r\n\r\n", true},
        {"HTTP/1.1 101 \r\nSec-WebSocket-Accept:\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nSec-WebSocket-Accept: x\r\n\r\n", false},
        {"HTTP/1.1 101 Switching Protocols\r\n\r\n", false},
        {"HTTP/1.1 1010 Odd\r\nSec-WebSocket-Accept: x\r\n\r\n", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IsUpgradeAnswerAccepted(row.head), row.accepted) << row.head;
}

// An empty `connection` leaves the Connection line out, which the "no connection line" row uses.
std::string Request(const std::string& connection, const std::string& key,
                    const std::string& version = "Sec-WebSocket-Version: 13\r\n") {
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1:9\r\nUpgrade: websocket\r\n" + connection +
           "Sec-WebSocket-Key: " + key + "\r\n" + version + "\r\n";
}

TEST(WebsocketHandshake, RequestChecks) {
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    struct Row {
        const char* name;
        std::string head;
        const char* key; // null: refused
    };
    // A key of 219 characters passes and one of 220 is refused. In the " spaced " row only the one
    // space after the colon is dropped, and the key keeps its own spaces.
    const Row rows[] = {
        {"browser style", Request("Connection: Upgrade\r\n", key), key.c_str()},
        {"token list", Request("Connection: keep-alive, upgrade\r\n", key), key.c_str()},
        {"no upgrade token", Request("Connection: keep-alive\r\n", key), nullptr},
        {"no connection line", Request("", key), nullptr},
        {"other version", Request("Connection: Upgrade\r\n", key, "Sec-WebSocket-Version: 8\r\n"),
         nullptr},
        {"no host",
         "GET / HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
         "Sec-WebSocket-Key: k\r\nSec-WebSocket-Version: 13\r\n\r\n",
         nullptr},
        {"key at the limit", Request("Connection: Upgrade\r\n", std::string(219, 'k')), ""},
        {"key over the limit", Request("Connection: Upgrade\r\n", std::string(220, 'k')), nullptr},
        {"key taken unchanged", Request("Connection: Upgrade\r\n", " spaced "), " spaced "},
    };
    for (const Row& row : rows) {
        const std::optional<std::string_view> found = ExtractUpgradeKey(row.head);
        if (row.key == nullptr) {
            EXPECT_FALSE(found.has_value()) << row.name;
        } else {
            ASSERT_TRUE(found.has_value()) << row.name;
            // An empty expected key marks the limit row, where only the length (219) is checked.
            if (row.key[0] != '\0')
                EXPECT_EQ(*found, row.key) << row.name;
            else
                EXPECT_EQ(found->size(), 219u) << row.name;
        }
    }
}

TEST(WebsocketHandshake, AcceptValueOfTheRfcExample) {
    // ComputeAcceptValue needs the bound core operations; the next test shows it fails without
    // them.
    test::BindOpenSslCoreTable();
    char accept[kAcceptValueSize];
    // RFC 6455 §1.3 example.
    ASSERT_TRUE(ComputeAcceptValue("dGhlIHNhbXBsZSBub25jZQ==", accept));
    EXPECT_STREQ(accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // Even a key of kMaxUpgradeKey characters yields 28 characters, the base64 of a 20-byte SHA-1
    // digest.
    EXPECT_TRUE(ComputeAcceptValue(std::string(kMaxUpgradeKey, 'k'), accept));
    EXPECT_EQ(std::strlen(accept), 28u);
}

TEST(WebsocketHandshake, AcceptValueNeedsTheCoreOperations) {
    // A table with no operations bound; the attempt must fail and leave `accept` as an empty
    // string.
    const CoreRtcTable empty{};
    BindCoreRtcTableForTesting(&empty);
    char accept[kAcceptValueSize];
    EXPECT_FALSE(ComputeAcceptValue("dGhlIHNhbXBsZSBub25jZQ==", accept));
    EXPECT_STREQ(accept, "");
    // Binds the working table again so that tests run after this one can compute accept values.
    test::BindOpenSslCoreTable();
}

TEST(WebsocketHandshake, HeadEndFoundAcrossPieces) {
    const std::string text = "GET / HTTP/1.1\r\nHost: h\r\n\r\nrest";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // The first 25 bytes are "GET / HTTP/1.1\r\n" (16) and "Host: h\r\n" (9). They end before the
    // second "\r\n", so no marker is found yet.
    EXPECT_FALSE(FindHeadEnd(bytes, 25).has_value());
    // Searching on from where the first piece ended still finds a marker that straddles it.
    const std::optional<size_t> end = FindHeadEnd(bytes, text.size(), 25);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, text.size() - 4);
}

} // namespace
} // namespace velanti
