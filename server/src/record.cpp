#include "record.h"

#include <algorithm>
#include <cstring>

namespace velanti::platform {

std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t offset) {
    return std::uint32_t{b[offset]} | std::uint32_t{b[offset + 1]} << 8 |
           std::uint32_t{b[offset + 2]} << 16 | std::uint32_t{b[offset + 3]} << 24;
}

std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t offset) {
    return static_cast<std::uint16_t>(b[offset] | b[offset + 1] << 8);
}

PeerUuid read_uuid(std::span<const std::uint8_t> b, std::size_t offset) {
    PeerUuid id;
    for (std::size_t i = 0; i < 4; ++i)
        id.words[i] = read_u32(b, offset + 4 * i);
    return id;
}

namespace {

void put_u32(Bytes& b, std::size_t offset, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i)
        b[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_u16(Bytes& b, std::size_t offset, std::uint16_t v) {
    b[offset] = static_cast<std::uint8_t>(v);
    b[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_uuid(Bytes& b, std::size_t offset, const PeerUuid& id) {
    for (std::size_t i = 0; i < 4; ++i)
        put_u32(b, offset + 4 * i, id.words[i]);
}

void put_text(Bytes& b, std::size_t offset, std::string_view text) {
    std::memcpy(b.data() + offset, text.data(), text.size());
    b[offset + text.size()] = 0;
}

// A zero-filled record with its header written; reserved bytes stay zero.
Bytes make_record(std::size_t size, std::uint32_t type) {
    Bytes b(size, 0);
    put_u32(b, 0, static_cast<std::uint32_t>(size));
    put_u32(b, 4, type);
    return b;
}

std::size_t ice_block_size(std::span<const IceEntry> ice) {
    std::size_t size = 0;
    for (const auto& e : ice)
        size += e.text.size() + 1;
    return size;
}

// Count at 28 (signed byte), kinds at 29..36, texts from 37 each with its NUL. Devices read at
// most eight entries, so the caller never passes more (IceConfig enforces it).
void put_ice(Bytes& b, std::span<const IceEntry> ice) {
    const std::size_t n = std::min(ice.size(), max_ice_entries);
    b[28] = static_cast<std::uint8_t>(n);
    std::size_t pos = ice_record_fixed;
    for (std::size_t k = 0; k < n; ++k) {
        b[29 + k] = ice[k].kind;
        put_text(b, pos, ice[k].text);
        pos += ice[k].text.size() + 1;
    }
}

DecodeResult reject(const char* why) {
    return DecodeResult{std::nullopt, why};
}

DecodeResult decode_sdp(std::span<const std::uint8_t> p, bool is_offer) {
    if (p.size() < sdp_record_fixed)
        return reject("SDP record shorter than its fixed part");
    const std::size_t n = read_u16(p, 24);
    if (p.size() != sdp_record_fixed + n)
        return reject("SDP length field does not match the record size");
    if (n == 0)
        return reject("empty SDP");
    if (p[26 + n] != 0)
        return reject("SDP not NUL-terminated");
    const auto* text = reinterpret_cast<const char*>(p.data() + 26);
    if (std::memchr(text, 0, n) != nullptr)
        return reject("NUL inside the SDP");
    return DecodeResult{SdpRecord{is_offer, read_uuid(p, 8), std::string_view(text, n)}, nullptr};
}

} // namespace

DecodeResult decode(std::span<const std::uint8_t> p) {
    if (p.size() < 8)
        return reject("shorter than the header");
    if (p.size() > max_record_size)
        return reject("larger than the record limit");
    if (read_u32(p, 0) != p.size())
        return reject("length field differs from the frame size");
    switch (read_u32(p, 4)) {
    case sig::login:
        if (p.size() != login_size)
            return reject("login of the wrong size");
        return DecodeResult{LoginRecord{read_uuid(p, 8)}, nullptr};
    case sig::call:
        if (p.size() != call_size)
            return reject("call of the wrong size");
        return DecodeResult{CallRecord{read_uuid(p, 8)}, nullptr};
    case sig::device_list_query:
        if (p.size() != query_size)
            return reject("device list query of the wrong size");
        return DecodeResult{DeviceListQuery{}, nullptr};
    case sig::offer:
        return decode_sdp(p, true);
    case sig::answer:
        return decode_sdp(p, false);
    default:
        return reject("type not accepted from a connection");
    }
}

Bytes build_login_reply(const PeerUuid& id, Status status) {
    Bytes b = make_record(login_reply_size, sig::login_reply);
    put_uuid(b, 8, id);
    put_u32(b, 24, static_cast<std::uint32_t>(status));
    return b;
}

Bytes build_call_reply(const PeerUuid& target, const PeerUuid& caller, Status status) {
    Bytes b = make_record(call_reply_size, sig::call_reply);
    put_uuid(b, 8, target);
    put_uuid(b, 24, caller);
    put_u32(b, 40, static_cast<std::uint32_t>(status));
    return b;
}

Bytes build_connect_request(const PeerUuid& from, std::span<const IceEntry> ice) {
    const std::size_t block = ice_block_size(ice);
    Bytes b = make_record(ice_record_fixed + block, sig::connect_request);
    put_uuid(b, 8, from);
    // Offsets 24 and 26 are not read by devices for this type; 26 carries the block size as in
    // SIG_OFFER_ICE so a capture reads the same way.
    put_u16(b, 26, static_cast<std::uint16_t>(block));
    put_ice(b, ice);
    return b;
}

Bytes build_sdp_record(std::uint32_t type, const PeerUuid& peer, std::string_view sdp) {
    Bytes b = make_record(sdp_record_fixed + sdp.size(), type);
    put_uuid(b, 8, peer);
    put_u16(b, 24, static_cast<std::uint16_t>(sdp.size()));
    put_text(b, 26, sdp);
    return b;
}

Bytes build_offer_ice(const PeerUuid& from, std::span<const IceEntry> ice, std::string_view sdp) {
    const std::size_t block = ice_block_size(ice);
    const std::size_t sdp_part = sdp.size() + 1; // L includes the NUL
    if (ice_record_fixed + block + sdp_part > max_record_size)
        return {};
    Bytes b = make_record(ice_record_fixed + block + sdp_part, sig::offer_ice);
    put_uuid(b, 8, from);
    put_u16(b, 24, static_cast<std::uint16_t>(sdp_part));
    put_u16(b, 26, static_cast<std::uint16_t>(block));
    put_ice(b, ice);
    put_text(b, ice_record_fixed + block, sdp);
    return b;
}

Bytes build_device_list(std::uint32_t total, std::span<const PeerUuid> ids) {
    Bytes b = make_record(device_list_fixed + 16 * ids.size(), sig::device_list);
    put_u32(b, 8, total);
    for (std::size_t i = 0; i < ids.size(); ++i)
        put_uuid(b, device_list_fixed + 16 * i, ids[i]);
    return b;
}

Bytes build_login(const PeerUuid& id) {
    Bytes b = make_record(login_size, sig::login);
    put_uuid(b, 8, id);
    return b;
}

Bytes build_call(const PeerUuid& target) {
    Bytes b = make_record(call_size, sig::call);
    put_uuid(b, 8, target);
    return b;
}

Bytes build_device_list_query() {
    return make_record(query_size, sig::device_list_query);
}

} // namespace velanti::platform
