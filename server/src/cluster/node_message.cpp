#include "cluster/node_message.h"

#include "record.h"

#include <span>

namespace velanti::platform {

namespace {

constexpr std::size_t header = 2;
constexpr std::size_t ids = 32;

void put_uuid(std::string& out, const PeerUuid& id) {
    for (const auto w : id.words)
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<char>((w >> shift) & 0xFF));
}

bool has_sdp(NodeMessage::Kind k) {
    return k == NodeMessage::Kind::offer || k == NodeMessage::Kind::answer;
}

} // namespace

bool valid_node_name(std::string_view name) {
    if (name.empty() || name.size() > max_node_name)
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == ':' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

std::string encode(const NodeMessage& m) {
    std::string out;
    out.reserve(header + m.from_node.size() + ids + m.sdp.size());
    out.push_back(static_cast<char>(m.kind));
    out.push_back(static_cast<char>(m.from_node.size()));
    out += m.from_node;
    put_uuid(out, m.device);
    put_uuid(out, m.caller);
    if (has_sdp(m.kind))
        out += m.sdp;
    return out;
}

std::optional<NodeMessage> decode_node_message(std::string_view bytes) {
    if (bytes.size() < header)
        return std::nullopt;
    NodeMessage m;
    const auto kind = static_cast<std::uint8_t>(bytes[0]);
    if (kind < 1 || kind > 4)
        return std::nullopt;
    m.kind = static_cast<NodeMessage::Kind>(kind);
    const std::size_t n = static_cast<std::uint8_t>(bytes[1]);
    if (bytes.size() < header + n + ids)
        return std::nullopt;
    m.from_node = std::string(bytes.substr(header, n));
    if (!valid_node_name(m.from_node))
        return std::nullopt;
    const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            bytes.size());
    m.device = read_uuid(raw, header + n);
    m.caller = read_uuid(raw, header + n + 16);
    const auto rest = bytes.substr(header + n + ids);
    if (has_sdp(m.kind)) {
        // The same rule as for records from devices: a non-empty SDP with no NUL inside.
        if (rest.empty() || rest.size() > max_record_size || rest.find('\0') != rest.npos)
            return std::nullopt;
        m.sdp = std::string(rest);
    } else if (!rest.empty()) {
        return std::nullopt;
    }
    return m;
}

} // namespace velanti::platform
