/*
 * Builds and checks the WebSocket opening handshake for both ends of a link, keeping no state of
 * its own. A client makes a key with MakeClientKey, builds the Host value with FormatHostValue,
 * and writes the request with FormatUpgradeRequest. It then reads until FindHeadEnd finds the end
 * of the answer head and tests that head with IsUpgradeAnswerAccepted. A service finds the end of
 * the request head the same way, gets the key from ExtractUpgradeKey, turns it into an accept
 * value with ComputeAcceptValue, and sends FormatUpgradeAnswer. Only the accept value depends on
 * the core library's SHA-1 and Base64 table.
 */
#include "websocket_handshake.h"

#include "runtime/core_rtc_binding.h"
#include "runtime/diagnostics.h"
#include "runtime/random_bytes.h"

#include <cstring>

namespace velanti {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";

// RFC 6455 §1.3: the GUID the service appends to the client's key.
constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// RFC 4648 §4: standard alphabet, '=' padding.
void EncodeBase64(const uint8_t* input, size_t length, char* out) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Each group of up to three input bytes becomes four characters, so `out` needs 4 ×
    // ceil(length / 3) + 1 bytes. For example, 16 bytes make six groups, the last one holding a
    // single byte, which gives 24 characters and a zero: kClientKeySize.
    size_t o = 0;
    for (size_t i = 0; i < length; i += 3) {
        const size_t left = length - i;
        const uint32_t group = (static_cast<uint32_t>(input[i]) << 16) |
                               (left > 1 ? static_cast<uint32_t>(input[i + 1]) << 8 : 0) |
                               (left > 2 ? static_cast<uint32_t>(input[i + 2]) : 0);
        out[o++] = kAlphabet[(group >> 18) & 0x3F];
        out[o++] = kAlphabet[(group >> 12) & 0x3F];
        // A last group of one byte ends in "==" and a group of two bytes ends in a single "=".
        out[o++] = left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        out[o++] = left > 2 ? kAlphabet[group & 0x3F] : '=';
    }
    out[o] = '\0';
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

} // namespace

std::optional<size_t> FindHeadEnd(const uint8_t* data, size_t size, size_t searchFrom) {
    // The end marker may straddle the previous search's end.
    const size_t from = searchFrom > kHeadEnd.size() ? searchFrom - kHeadEnd.size() : 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t at = text.find(kHeadEnd, from);
    if (at == std::string_view::npos)
        return std::nullopt;
    // The result counts the marker too; any bytes after it already belong to the stream that
    // follows the head.
    return at + kHeadEnd.size();
}

bool MakeClientKey(char (&key)[kClientKeySize]) {
    // RFC 6455 §4.1: the key is a randomly selected 16-byte value, Base64-encoded. A fixed key
    // would defeat its purpose: showing that the answer was made for this very request.
    uint8_t nonce[16];
    if (!FillRandomBytes(nonce, sizeof nonce)) {
        // The key is left empty so that FormatUpgradeRequest refuses it even if the false result
        // is ignored.
        key[0] = '\0';
        return false;
    }
    EncodeBase64(nonce, sizeof nonce, key);
    return true;
}

void FormatHostValue(char (&host)[128], const char* hostText, int port, bool secure) {
    // RFC 7230 §5.4: the port is left out when it is the scheme's default (RFC 6455 §3: 80 for
    // ws, 443 for wss).
    if (port == (secure ? 443 : 80))
        FormatBounded(host, sizeof host, "%s", hostText);
    else
        FormatBounded(host, sizeof host, "%s:%d", hostText, port);
}

int FormatUpgradeRequest(char* out, size_t size, const char* hostValue, const char* key,
                         std::string_view bearer) {
    if (key == nullptr || key[0] == '\0' || bearer.size() >= size)
        return -1;
    const int length =
        bearer.empty()
            ? FormatBounded(out, size,
                            "GET / HTTP/1.1\r\nHost: %s\r\nConnection: Upgrade\r\n"
                            "Upgrade: websocket\r\nSec-WebSocket-Key: %s\r\n"
                            "Sec-WebSocket-Version: 13\r\n\r\n",
                            hostValue, key)
            : FormatBounded(out, size,
                            "GET / HTTP/1.1\r\nHost: %s\r\nConnection: Upgrade\r\n"
                            "Upgrade: websocket\r\nSec-WebSocket-Key: %s\r\n"
                            "Sec-WebSocket-Version: 13\r\nAuthorization: Bearer %.*s\r\n\r\n",
                            hostValue, key, static_cast<int>(bearer.size()), bearer.data());
    // Both a negative result and a length that reaches `size` count as not fitting, so a cut
    // request is never sent.
    return length < 0 || static_cast<size_t>(length) >= size ? -1 : length;
}

bool IsUpgradeAnswerAccepted(std::string_view head) {
    // Only the status prefix and the header name are tested; the reason text after 101 may be
    // anything.
    return head.starts_with("HTTP/1.1 101 ") && Contains(head, "Sec-WebSocket-Accept:");
}

std::optional<std::string_view> ExtractUpgradeKey(std::string_view head) {
    // Plain, case-sensitive substring tests anywhere in the head, in any order; a header name in
    // other letters is refused.
    for (std::string_view required :
         {"Host: ", "GET ", " HTTP/1.1", "Upgrade: websocket", "Sec-WebSocket-Version: 13"}) {
        if (!Contains(head, required))
            return std::nullopt;
    }

    // RFC 6455 §4.2.1 item 4: Connection carries the "Upgrade" token, possibly among others.
    constexpr std::string_view kConnection = "Connection: ";
    // Only the first "Connection: " line is read.
    const size_t connection = head.find(kConnection);
    if (connection == std::string_view::npos)
        return std::nullopt;
    const size_t connectionValue = connection + kConnection.size();
    const size_t connectionEnd = head.find(kLineEnd, connectionValue);
    if (connectionEnd == std::string_view::npos)
        return std::nullopt;
    const std::string_view tokens = head.substr(connectionValue, connectionEnd - connectionValue);
    // Only the spellings "Upgrade" and "upgrade" pass, found anywhere in the value, so "UPGRADE"
    // is refused.
    if (!Contains(tokens, "Upgrade") && !Contains(tokens, "upgrade"))
        return std::nullopt;

    constexpr std::string_view kKey = "Sec-WebSocket-Key: ";
    const size_t keyField = head.find(kKey);
    if (keyField == std::string_view::npos)
        return std::nullopt;
    const size_t keyStart = keyField + kKey.size();
    const size_t keyEnd = head.find(kLineEnd, keyStart);
    // The limit keeps ComputeAcceptValue's joined buffer from overflowing; the key is taken
    // untrimmed, with any spaces it carries.
    if (keyEnd == std::string_view::npos || keyEnd - keyStart > kMaxUpgradeKey)
        return std::nullopt;
    return head.substr(keyStart, keyEnd - keyStart);
}

bool ComputeAcceptValue(std::string_view key, char (&accept)[kAcceptValueSize]) {
    // Cleared first, so every false result leaves an empty text.
    std::memset(accept, 0, sizeof accept);
    if (key.size() > kMaxUpgradeKey)
        return false;
    const CoreRtcTable& rtc = CoreRtc();
    if (rtc.rtcSha1 == nullptr || rtc.rtcBase64Encode == nullptr)
        return false;

    // RFC 6455 §4.2.2 item 5.4: Base64 of the SHA-1 of the key followed by the GUID.
    char joined[kMaxUpgradeKey + kAcceptGuid.size() + 1] = {};
    std::memcpy(joined, key.data(), key.size());
    std::memcpy(joined + key.size(), kAcceptGuid.data(), kAcceptGuid.size());
    uint8_t digest[20] = {};
    // The digest covers only the key and the GUID, not the trailing zero.
    if (rtc.rtcSha1(joined, static_cast<int64_t>(key.size() + kAcceptGuid.size()), digest) != 0)
        return false;
    int64_t length = 0;
    // 20 bytes form seven groups of four characters, 28 in all; any other length is refused.
    if (rtc.rtcBase64Encode(accept, sizeof accept, &length, digest, sizeof digest) != 0 ||
        length != 28) {
        std::memset(accept, 0, sizeof accept);
        return false;
    }
    // Forcing the last byte to zero keeps the text ending inside the buffer whatever the encoder
    // wrote after the 28 characters.
    accept[sizeof accept - 1] = '\0';
    return true;
}

int FormatUpgradeAnswer(char* out, size_t size, const char* accept) {
    const int length = FormatBounded(out, size,
                                     "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                     "Connection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n",
                                     accept);
    return length < 0 || static_cast<size_t>(length) >= size ? -1 : length;
}

} // namespace velanti
