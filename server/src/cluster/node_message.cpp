/*
 * Encodes and decodes the byte layout of a node message: a kind byte, a one-byte name length, the
 * sender's name, two 16-byte identities and, for offers and answers, the SDP text. Encode writes
 * the fields as it finds them and leaves all checking to the receiver. DecodeNodeMessage returns
 * nullopt for any deviation: an unknown kind, a short buffer, a bad name, a missing or NUL-bearing
 * SDP, or trailing bytes after a kind that carries none.
 */
#include "cluster/node_message.h"

#include "byte_order.h"
#include "record.h"

#include <algorithm>

namespace velanti::platform {

namespace {

// Offsets of the layout in node_message.h; the identities and the SDP follow the name.
constexpr std::size_t kKind = 0;
constexpr std::size_t kNameLength = 1;
constexpr std::size_t kName = 2;
// These three are relative to the end of the name: with a 5-byte name the device starts at 7, the
// caller at 23 and the SDP at 39.
constexpr std::size_t kDeviceAfterName = 0;
constexpr std::size_t kCallerAfterName = kUuidSize;
constexpr std::size_t kSdpAfterName = 2 * kUuidSize;

// Only these two kinds carry SDP; every other kind must end right after the caller identity.
bool HasSdp(NodeMessage::Kind k) {
    return k == NodeMessage::Kind::Offer || k == NodeMessage::Kind::Answer;
}

} // namespace

// An empty name and one over 64 bytes both fail, so a decoded name length of 0 is refused here.
bool ValidNodeName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNodeName)
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == ':' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// The size is fixed up front: name "n1" with a 100-byte offer gives 2 + 2 + 32 + 100 = 136 bytes;
// for other kinds any text in m.sdp is left out.
std::string Encode(const NodeMessage& m) {
    const std::size_t afterName = kName + m.fromNode.size();
    const std::string_view sdp = HasSdp(m.kind) ? std::string_view(m.sdp) : std::string_view();
    std::string out(afterName + kSdpAfterName + sdp.size(), '\0');
    const auto bytes = BytesOf(out);
    bytes[kKind] = static_cast<std::uint8_t>(m.kind);
    bytes[kNameLength] = static_cast<std::uint8_t>(m.fromNode.size());
    // std::copy, not memcpy: an empty view may carry a null pointer, which memcpy must never see.
    std::copy(m.fromNode.begin(), m.fromNode.end(), out.begin() + kName);
    WriteUuid(bytes, afterName + kDeviceAfterName, m.device);
    WriteUuid(bytes, afterName + kCallerAfterName, m.caller);
    std::copy(sdp.begin(), sdp.end(),
              out.begin() + static_cast<std::ptrdiff_t>(afterName + kSdpAfterName));
    return out;
}

std::optional<NodeMessage> DecodeNodeMessage(std::string_view bytes) {
    if (bytes.size() < kName)
        return std::nullopt;
    const auto raw = BytesOf(bytes);
    NodeMessage m;
    const std::uint8_t kind = raw[kKind];
    // Kinds outside 1..6 are refused before the cast, so the enum never holds a value it does not
    // list.
    if (kind < 1 || kind > 6)
        return std::nullopt;
    m.kind = static_cast<NodeMessage::Kind>(kind);
    // The length byte allows up to 255, but the size check comes first and ValidNodeName then
    // refuses anything over 64.
    const std::size_t afterName = kName + raw[kNameLength];
    if (bytes.size() < afterName + kSdpAfterName)
        return std::nullopt;
    m.fromNode = std::string(bytes.substr(kName, afterName - kName));
    if (!ValidNodeName(m.fromNode))
        return std::nullopt;
    m.device = ReadUuid(raw, afterName + kDeviceAfterName);
    m.caller = ReadUuid(raw, afterName + kCallerAfterName);
    const auto rest = bytes.substr(afterName + kSdpAfterName);
    if (HasSdp(m.kind)) {
        // The same rule as for records from devices: a non-empty SDP with no NUL inside.
        if (rest.empty() || rest.size() > kMaxRecordSize || rest.find('\0') != rest.npos)
            return std::nullopt;
        m.sdp = std::string(rest);
    } else if (!rest.empty()) {
        return std::nullopt;
    }
    return m;
}

} // namespace velanti::platform
