/*
 * Decodes inbound signalling records and builds outbound ones at the offsets in the record
 * namespace. Every builder starts from MakeRecord, which sizes a zero-filled buffer and writes the
 * length and type, and then fills in the peer identity and the fields of its type. ICE lists are
 * sized by IceBlockSize and laid out by PutIce. Decode bounds the frame, matches its length field
 * and dispatches on type, and it returns a short reason instead of a record when it rejects one.
 */
#include "record.h"

#include <algorithm>
#include <cstring>

namespace velanti::platform {

namespace {

// The buffer must already hold text.size() + 1 bytes from offset; every caller sizes its record
// with that extra byte for the NUL.
void PutText(Bytes& b, std::size_t offset, std::string_view text) {
    std::memcpy(b.data() + offset, text.data(), text.size());
    b[offset + text.size()] = 0;
}

// A zero-filled record with its header written; reserved bytes stay zero.
Bytes MakeRecord(std::size_t size, SignalMessageType type) {
    Bytes b(size, 0);
    WriteU32(b, record::kLength, static_cast<std::uint32_t>(size));
    WriteU32(b, record::kType, type);
    return b;
}

// Each text counts with its NUL, so the entries "stun:a" and "turn:b" give 7 + 7 = 14.
std::size_t IceBlockSize(std::span<const IceEntry> ice) {
    std::size_t size = 0;
    for (const auto& e : ice)
        size += e.text.size() + 1;
    return size;
}

// The count, one kind byte per entry, then the texts each with its NUL. Devices read at
// most eight entries, so the caller never passes more (IceConfig enforces it).
void PutIce(Bytes& b, std::span<const IceEntry> ice) {
    const std::size_t n = std::min(ice.size(), kMaxIceEntries);
    b[record::kIceCount] = static_cast<std::uint8_t>(n);
    // Texts are packed back to back from offset 37, right after the eight kind slots at 29 to 36.
    std::size_t pos = record::kIceTexts;
    for (std::size_t k = 0; k < n; ++k) {
        b[record::kIceKinds + k] = ice[k].kind;
        PutText(b, pos, ice[k].text);
        pos += ice[k].text.size() + 1;
    }
}

DecodeResult Reject(const char* why) {
    return DecodeResult{std::nullopt, why};
}

// For an SDP length n the record must be exactly 27 + n bytes: the header and peer, a 2-byte
// length at 24, n text bytes from 26 and a NUL at 26 + n. For example, n = 5 needs 32 bytes.
DecodeResult DecodeSdp(std::span<const std::uint8_t> p, bool isOffer) {
    if (p.size() < record::kDescriptionFixed)
        return Reject("SDP record shorter than its fixed part");
    const std::size_t n = ReadU16(p, record::kDescriptionLength);
    if (p.size() != record::kDescriptionFixed + n)
        return Reject("SDP length field does not match the record size");
    if (n == 0)
        return Reject("empty SDP");
    if (p[record::kDescriptionText + n] != 0)
        return Reject("SDP not NUL-terminated");
    const auto* text = reinterpret_cast<const char*>(p.data() + record::kDescriptionText);
    // This check makes the C-string length of the text equal to the length field.
    if (std::memchr(text, 0, n) != nullptr)
        return Reject("NUL inside the SDP");
    // The returned view points into p, so the record is usable only while the payload buffer
    // lives.
    return DecodeResult{SdpRecord{isOffer, ReadUuid(p, record::kPeer), std::string_view(text, n)},
                        nullptr};
}

} // namespace

// The size bounds come first, so both header words lie inside the frame; the length field must
// then equal the frame size exactly.
DecodeResult Decode(std::span<const std::uint8_t> p) {
    if (p.size() < record::kHeaderSize)
        return Reject("shorter than the header");
    if (p.size() > kMaxRecordSize)
        return Reject("larger than the record limit");
    if (ReadU32(p, record::kLength) != p.size())
        return Reject("length field differs from the frame size");
    switch (ReadU32(p, record::kType)) {
    case SIG_LOGIN:
        if (p.size() != record::kLoginSize)
            return Reject("login of the wrong size");
        return DecodeResult{LoginRecord{ReadUuid(p, record::kPeer)}, nullptr};
    case SIG_CALL:
        if (p.size() != record::kCallSize)
            return Reject("call of the wrong size");
        return DecodeResult{CallRecord{ReadUuid(p, record::kPeer)}, nullptr};
    case SIG_DEVICE_LIST_QUERY:
        if (p.size() != record::kDeviceListQuerySize)
            return Reject("device list query of the wrong size");
        return DecodeResult{DeviceListQuery{}, nullptr};
    case SIG_OFFER:
        return DecodeSdp(p, true);
    case SIG_ANSWER:
        return DecodeSdp(p, false);
    // SIG_LOGIN_REPLY, SIG_CALL_REPLY, SIG_CONNECT_REQUEST, SIG_OFFER_ICE, SIG_DEVICE_LIST and
    // unknown values all end here.
    default:
        return Reject("type not accepted from a connection");
    }
}

Bytes BuildLoginReply(const PeerUuid& id, Status status) {
    Bytes b = MakeRecord(record::kLoginReplySize, SIG_LOGIN_REPLY);
    WriteUuid(b, record::kPeer, id);
    WriteU32(b, record::kLoginReplyStatus, static_cast<std::uint32_t>(status));
    return b;
}

Bytes BuildCallReply(const PeerUuid& target, const PeerUuid& caller, Status status) {
    Bytes b = MakeRecord(record::kCallReplySize, SIG_CALL_REPLY);
    WriteUuid(b, record::kPeer, target);
    WriteUuid(b, record::kCallReplyCaller, caller);
    WriteU32(b, record::kCallReplyStatus, static_cast<std::uint32_t>(status));
    return b;
}

Bytes BuildConnectRequest(const PeerUuid& from, std::span<const IceEntry> ice) {
    const std::size_t block = IceBlockSize(ice);
    // The record is the 37-byte fixed part plus the ICE texts; with no entries it is 37 bytes long
    // and the count byte stays 0.
    Bytes b = MakeRecord(record::kIceTexts + block, SIG_CONNECT_REQUEST);
    WriteUuid(b, record::kPeer, from);
    // Devices read neither length field of this type; the block size is written as in
    // SIG_OFFER_ICE so a capture reads the same way.
    WriteU16(b, record::kOfferIceBlockLength, static_cast<std::uint16_t>(block));
    PutIce(b, ice);
    return b;
}

Bytes BuildSdpRecord(SignalMessageType type, const PeerUuid& peer, std::string_view sdp) {
    Bytes b = MakeRecord(record::kDescriptionFixed + sdp.size(), type);
    WriteUuid(b, record::kPeer, peer);
    WriteU16(b, record::kDescriptionLength, static_cast<std::uint16_t>(sdp.size()));
    PutText(b, record::kDescriptionText, sdp);
    return b;
}

Bytes BuildOfferIce(const PeerUuid& from, std::span<const IceEntry> ice, std::string_view sdp) {
    const std::size_t block = IceBlockSize(ice);
    const std::size_t sdpPart = sdp.size() + 1; // L includes the NUL
    // The size is checked before MakeRecord. An empty result makes Router::SendOffer drop the
    // offer; for example, 37 + 100 + 65400 exceeds 65535.
    if (record::kIceTexts + block + sdpPart > kMaxRecordSize)
        return {};
    Bytes b = MakeRecord(record::kIceTexts + block + sdpPart, SIG_OFFER_ICE);
    WriteUuid(b, record::kPeer, from);
    // Here L counts the SDP's NUL, unlike SIG_OFFER's length field at the same offset, which
    // counts only the text.
    WriteU16(b, record::kOfferIceSdpLength, static_cast<std::uint16_t>(sdpPart));
    WriteU16(b, record::kOfferIceBlockLength, static_cast<std::uint16_t>(block));
    PutIce(b, ice);
    PutText(b, record::kIceTexts + block, sdp);
    return b;
}

Bytes BuildDeviceList(std::uint32_t total, std::span<const PeerUuid> ids) {
    // The size is 12 bytes plus kUuidSize per identity; Router::SendDeviceList keeps ids within
    // kMaxListPerRecord so the record fits the frame limit.
    Bytes b = MakeRecord(record::kDeviceListEntries + kUuidSize * ids.size(), SIG_DEVICE_LIST);
    WriteU32(b, record::kDeviceListTotal, total);
    for (std::size_t i = 0; i < ids.size(); ++i)
        WriteUuid(b, record::kDeviceListEntries + kUuidSize * i, ids[i]);
    return b;
}

Bytes BuildLogin(const PeerUuid& id) {
    Bytes b = MakeRecord(record::kLoginSize, SIG_LOGIN);
    WriteUuid(b, record::kPeer, id);
    return b;
}

Bytes BuildCall(const PeerUuid& target) {
    Bytes b = MakeRecord(record::kCallSize, SIG_CALL);
    WriteUuid(b, record::kPeer, target);
    return b;
}

Bytes BuildDeviceListQuery() {
    return MakeRecord(record::kDeviceListQuerySize, SIG_DEVICE_LIST_QUERY);
}

} // namespace velanti::platform
