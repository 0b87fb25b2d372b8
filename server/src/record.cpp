#include "record.h"

#include <algorithm>
#include <cstring>

namespace velanti::platform {

std::uint32_t ReadU32(std::span<const std::uint8_t> b, std::size_t offset) {
    return std::uint32_t{b[offset]} | std::uint32_t{b[offset + 1]} << 8 |
           std::uint32_t{b[offset + 2]} << 16 | std::uint32_t{b[offset + 3]} << 24;
}

std::uint16_t ReadU16(std::span<const std::uint8_t> b, std::size_t offset) {
    return static_cast<std::uint16_t>(b[offset] | b[offset + 1] << 8);
}

PeerUuid ReadUuid(std::span<const std::uint8_t> b, std::size_t offset) {
    PeerUuid id;
    for (std::size_t i = 0; i < 4; ++i)
        id.words[i] = ReadU32(b, offset + 4 * i);
    return id;
}

namespace {

void PutU32(Bytes& b, std::size_t offset, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i)
        b[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutU16(Bytes& b, std::size_t offset, std::uint16_t v) {
    b[offset] = static_cast<std::uint8_t>(v);
    b[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

void PutUuid(Bytes& b, std::size_t offset, const PeerUuid& id) {
    for (std::size_t i = 0; i < 4; ++i)
        PutU32(b, offset + 4 * i, id.words[i]);
}

void PutText(Bytes& b, std::size_t offset, std::string_view text) {
    std::memcpy(b.data() + offset, text.data(), text.size());
    b[offset + text.size()] = 0;
}

// A zero-filled record with its header written; reserved bytes stay zero.
Bytes MakeRecord(std::size_t size, std::uint32_t type) {
    Bytes b(size, 0);
    PutU32(b, 0, static_cast<std::uint32_t>(size));
    PutU32(b, 4, type);
    return b;
}

std::size_t IceBlockSize(std::span<const IceEntry> ice) {
    std::size_t size = 0;
    for (const auto& e : ice)
        size += e.text.size() + 1;
    return size;
}

// Count at 28 (signed byte), kinds at 29..36, texts from 37 each with its NUL. Devices read at
// most eight entries, so the caller never passes more (IceConfig enforces it).
void PutIce(Bytes& b, std::span<const IceEntry> ice) {
    const std::size_t n = std::min(ice.size(), kMaxIceEntries);
    b[28] = static_cast<std::uint8_t>(n);
    std::size_t pos = kIceRecordFixed;
    for (std::size_t k = 0; k < n; ++k) {
        b[29 + k] = ice[k].kind;
        PutText(b, pos, ice[k].text);
        pos += ice[k].text.size() + 1;
    }
}

DecodeResult Reject(const char* why) {
    return DecodeResult{std::nullopt, why};
}

DecodeResult DecodeSdp(std::span<const std::uint8_t> p, bool isOffer) {
    if (p.size() < kSdpRecordFixed)
        return Reject("SDP record shorter than its fixed part");
    const std::size_t n = ReadU16(p, 24);
    if (p.size() != kSdpRecordFixed + n)
        return Reject("SDP length field does not match the record size");
    if (n == 0)
        return Reject("empty SDP");
    if (p[26 + n] != 0)
        return Reject("SDP not NUL-terminated");
    const auto* text = reinterpret_cast<const char*>(p.data() + 26);
    if (std::memchr(text, 0, n) != nullptr)
        return Reject("NUL inside the SDP");
    return DecodeResult{SdpRecord{isOffer, ReadUuid(p, 8), std::string_view(text, n)}, nullptr};
}

} // namespace

DecodeResult Decode(std::span<const std::uint8_t> p) {
    if (p.size() < 8)
        return Reject("shorter than the header");
    if (p.size() > kMaxRecordSize)
        return Reject("larger than the record limit");
    if (ReadU32(p, 0) != p.size())
        return Reject("length field differs from the frame size");
    switch (ReadU32(p, 4)) {
    case sig::kLogin:
        if (p.size() != kLoginSize)
            return Reject("login of the wrong size");
        return DecodeResult{LoginRecord{ReadUuid(p, 8)}, nullptr};
    case sig::kCall:
        if (p.size() != kCallSize)
            return Reject("call of the wrong size");
        return DecodeResult{CallRecord{ReadUuid(p, 8)}, nullptr};
    case sig::kDeviceListQuery:
        if (p.size() != kQuerySize)
            return Reject("device list query of the wrong size");
        return DecodeResult{DeviceListQuery{}, nullptr};
    case sig::kOffer:
        return DecodeSdp(p, true);
    case sig::kAnswer:
        return DecodeSdp(p, false);
    default:
        return Reject("type not accepted from a connection");
    }
}

Bytes BuildLoginReply(const PeerUuid& id, Status status) {
    Bytes b = MakeRecord(kLoginReplySize, sig::kLoginReply);
    PutUuid(b, 8, id);
    PutU32(b, 24, static_cast<std::uint32_t>(status));
    return b;
}

Bytes BuildCallReply(const PeerUuid& target, const PeerUuid& caller, Status status) {
    Bytes b = MakeRecord(kCallReplySize, sig::kCallReply);
    PutUuid(b, 8, target);
    PutUuid(b, 24, caller);
    PutU32(b, 40, static_cast<std::uint32_t>(status));
    return b;
}

Bytes BuildConnectRequest(const PeerUuid& from, std::span<const IceEntry> ice) {
    const std::size_t block = IceBlockSize(ice);
    Bytes b = MakeRecord(kIceRecordFixed + block, sig::kConnectRequest);
    PutUuid(b, 8, from);
    // Offsets 24 and 26 are not read by devices for this type; 26 carries the block size as in
    // SIG_OFFER_ICE so a capture reads the same way.
    PutU16(b, 26, static_cast<std::uint16_t>(block));
    PutIce(b, ice);
    return b;
}

Bytes BuildSdpRecord(std::uint32_t type, const PeerUuid& peer, std::string_view sdp) {
    Bytes b = MakeRecord(kSdpRecordFixed + sdp.size(), type);
    PutUuid(b, 8, peer);
    PutU16(b, 24, static_cast<std::uint16_t>(sdp.size()));
    PutText(b, 26, sdp);
    return b;
}

Bytes BuildOfferIce(const PeerUuid& from, std::span<const IceEntry> ice, std::string_view sdp) {
    const std::size_t block = IceBlockSize(ice);
    const std::size_t sdpPart = sdp.size() + 1; // L includes the NUL
    if (kIceRecordFixed + block + sdpPart > kMaxRecordSize)
        return {};
    Bytes b = MakeRecord(kIceRecordFixed + block + sdpPart, sig::kOfferIce);
    PutUuid(b, 8, from);
    PutU16(b, 24, static_cast<std::uint16_t>(sdpPart));
    PutU16(b, 26, static_cast<std::uint16_t>(block));
    PutIce(b, ice);
    PutText(b, kIceRecordFixed + block, sdp);
    return b;
}

Bytes BuildDeviceList(std::uint32_t total, std::span<const PeerUuid> ids) {
    Bytes b = MakeRecord(kDeviceListFixed + 16 * ids.size(), sig::kDeviceList);
    PutU32(b, 8, total);
    for (std::size_t i = 0; i < ids.size(); ++i)
        PutUuid(b, kDeviceListFixed + 16 * i, ids[i]);
    return b;
}

Bytes BuildLogin(const PeerUuid& id) {
    Bytes b = MakeRecord(kLoginSize, sig::kLogin);
    PutUuid(b, 8, id);
    return b;
}

Bytes BuildCall(const PeerUuid& target) {
    Bytes b = MakeRecord(kCallSize, sig::kCall);
    PutUuid(b, 8, target);
    return b;
}

Bytes BuildDeviceListQuery() {
    return MakeRecord(kQuerySize, sig::kDeviceListQuery);
}

} // namespace velanti::platform
