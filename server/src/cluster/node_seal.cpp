/*
 * Seals and opens node messages. Seal appends the sending time and the next sequence number, then
 * an HMAC-SHA256 over the length-prefixed channel, the message and those 16 bytes. Open recomputes
 * that MAC, checks the sending time against the window, and refuses any MAC it has accepted
 * before. The sequence counter and the map of accepted MACs are the state; Seal advances one, a
 * successful Open adds to the other.
 */
#include "cluster/node_seal.h"

#include "byte_order.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace velanti::platform {

namespace {

// Offsets within the trailer, as laid out in node_seal.h.
constexpr std::size_t kSentAt = 0;
constexpr std::size_t kSequence = 8;
constexpr std::size_t kMac = 16;
constexpr std::size_t kMacSize = 32;
// Caps the replay memory at 2^20 accepted seals.
constexpr std::size_t kMaxRemembered = 1u << 20;

long long MillisSinceEpoch(NodeSeal::WallClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

} // namespace

NodeSeal::NodeSeal(std::string secret, std::uint64_t firstSequence)
    : secret_(std::move(secret)), sequence_(firstSequence), seen_(kMaxRemembered, 2 * kWindow) {}

// The channel's length goes first so the boundary between channel and message cannot shift:
// channel "ab" with message "c…" and channel "a" with message "bc…" hash differently.
std::string NodeSeal::Mac(std::string_view channel, std::string_view messageAndStamp) const {
    std::string input(2 + channel.size() + messageAndStamp.size(), '\0');
    WriteU16(BytesOf(input), 0, static_cast<std::uint16_t>(channel.size()));
    input.replace(2, channel.size(), channel);
    input.replace(2 + channel.size(), messageAndStamp.size(), messageAndStamp);
    std::string mac(kMacSize, '\0');
    unsigned length = 0;
    const auto in = BytesOf(input);
    // On an HMAC failure or an unexpected length the result is empty; Open then refuses every
    // message.
    if (!HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()), in.data(), in.size(),
              BytesOf(mac).data(), &length) ||
        length != kMacSize)
        return {}; // matches nothing: Open compares kMacSize bytes
    return mac;
}

// A 40-byte message leaves as 40 + 16 + 32 = 88 bytes; the sequence is taken and then advanced, so
// no two seals of one instance share it.
std::string NodeSeal::Seal(std::string_view channel, std::string message,
                           WallClock::time_point now) {
    const std::size_t at = message.size();
    message.resize(at + kMac);
    const auto bytes = BytesOf(message);
    WriteU64(bytes, at + kSentAt, static_cast<std::uint64_t>(MillisSinceEpoch(now)));
    WriteU64(bytes, at + kSequence, sequence_++);
    // `message` already holds the 16-byte stamp here, so the MAC covers the time and sequence as
    // well.
    message += Mac(channel, message);
    return message;
}

NodeSeal::Opened NodeSeal::Open(std::string_view channel, std::string_view sealed,
                                WallClock::time_point now) {
    // A channel longer than 0xffff would not fit the 16-bit length in front of it in the MAC
    // input.
    if (sealed.size() < kTrailerSize || channel.size() > 0xffff)
        return {Verdict::Short, {}};
    const std::size_t at = sealed.size() - kTrailerSize;
    const auto stamped = sealed.substr(0, at + kMac);
    const auto mac = sealed.substr(at + kMac);
    const std::string expected = Mac(channel, stamped);
    // CRYPTO_memcmp takes the same time whichever byte differs.
    if (expected.size() != kMacSize || CRYPTO_memcmp(expected.data(), mac.data(), kMacSize) != 0)
        return {Verdict::BadMac, {}};
    const auto sentAt = static_cast<long long>(ReadU64(BytesOf(sealed), at + kSentAt));
    const long long window = std::chrono::milliseconds(kWindow).count();
    // With a 30-second window and now at 100000 ms, stamps from 70000 to 130000 ms pass.
    if (sentAt < MillisSinceEpoch(now) - window || sentAt > MillisSinceEpoch(now) + window)
        return {Verdict::Stale, {}};
    // Identical messages sent in the same millisecond still differ here, because the sequence
    // number is inside the MAC.
    std::string key(mac);
    if (seen_.Find(key))
        return {Verdict::Replayed, {}};
    // Only seals that passed every check are remembered, so forged or stale ones never take room
    // in the map.
    seen_.Put(std::move(key), true);
    // The view points into `sealed` and lives only as long as the caller's bytes.
    return {Verdict::Ok, sealed.substr(0, at)};
}

const char* VerdictText(NodeSeal::Verdict v) {
    switch (v) {
    case NodeSeal::Verdict::Ok:
        return "ok";
    case NodeSeal::Verdict::Short:
        return "too short to carry a seal";
    case NodeSeal::Verdict::BadMac:
        return "seal does not verify";
    case NodeSeal::Verdict::Stale:
        return "sent outside the replay window";
    case NodeSeal::Verdict::Replayed:
        return "seen before";
    }
    return "?";
}

} // namespace velanti::platform
