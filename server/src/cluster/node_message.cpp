#include "cluster/node_message.h"

#include "record.h"

#include <span>

namespace velanti::platform {

namespace {

constexpr std::size_t kHeader = 2;
constexpr std::size_t kIds = 32;

void PutUuid(std::string& out, const PeerUuid& id) {
    for (const auto w : id.words)
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<char>((w >> shift) & 0xFF));
}

bool HasSdp(NodeMessage::Kind k) {
    return k == NodeMessage::Kind::Offer || k == NodeMessage::Kind::Answer;
}

} // namespace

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

std::string Encode(const NodeMessage& m) {
    std::string out;
    out.reserve(kHeader + m.fromNode.size() + kIds + m.sdp.size());
    out.push_back(static_cast<char>(m.kind));
    out.push_back(static_cast<char>(m.fromNode.size()));
    out += m.fromNode;
    PutUuid(out, m.device);
    PutUuid(out, m.caller);
    if (HasSdp(m.kind))
        out += m.sdp;
    return out;
}

std::optional<NodeMessage> DecodeNodeMessage(std::string_view bytes) {
    if (bytes.size() < kHeader)
        return std::nullopt;
    NodeMessage m;
    const auto kind = static_cast<std::uint8_t>(bytes[0]);
    if (kind < 1 || kind > 4)
        return std::nullopt;
    m.kind = static_cast<NodeMessage::Kind>(kind);
    const std::size_t n = static_cast<std::uint8_t>(bytes[1]);
    if (bytes.size() < kHeader + n + kIds)
        return std::nullopt;
    m.fromNode = std::string(bytes.substr(kHeader, n));
    if (!ValidNodeName(m.fromNode))
        return std::nullopt;
    const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            bytes.size());
    m.device = ReadUuid(raw, kHeader + n);
    m.caller = ReadUuid(raw, kHeader + n + 16);
    const auto rest = bytes.substr(kHeader + n + kIds);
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
