// Signalling records: the binary payload of one WebSocket frame, read and built with explicit
// little-endian offsets. Layouts are written up in docs/protocol.md.
#pragma once

#include "peer_uuid.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velanti::platform {

using Bytes = std::vector<std::uint8_t>;

namespace sig {
inline constexpr std::uint32_t login = 0x10001;
inline constexpr std::uint32_t login_reply = 0x10002;
inline constexpr std::uint32_t call = 0x10003;
inline constexpr std::uint32_t call_reply = 0x10004;
inline constexpr std::uint32_t connect_request = 0x10005;
inline constexpr std::uint32_t offer = 0x10006;
inline constexpr std::uint32_t offer_ice = 0x10007;
inline constexpr std::uint32_t answer = 0x10008;
inline constexpr std::uint32_t device_list_query = 0x20001;
inline constexpr std::uint32_t device_list = 0x20002;
} // namespace sig

// Status codes of SIG_LOGIN_REPLY (offset 24) and SIG_CALL_REPLY (offset 40).
enum class Status : std::uint32_t {
    ok = 0,
    invalid_id = 1,     // all-zero identity
    not_allowed = 2,    // identity not on the allow-list
    target_offline = 3, // called device is not logged in
    id_in_use = 4,      // identity is a caller identity held by another connection
    too_many_calls = 5, // the connection calls faster than its call budget allows
};

// Devices read frames of at most 65535 bytes (they drop the 64-bit length form), so nothing
// larger is ever accepted or sent.
inline constexpr std::size_t max_record_size = 65535;
inline constexpr std::size_t login_size = 76;
inline constexpr std::size_t login_reply_size = 28;
inline constexpr std::size_t call_size = 60;
inline constexpr std::size_t call_reply_size = 44;
inline constexpr std::size_t query_size = 8;
inline constexpr std::size_t sdp_record_fixed = 27; // offer, answer: header + id + length + NUL
inline constexpr std::size_t ice_record_fixed = 37; // connect request, offer with ICE
inline constexpr std::size_t device_list_fixed = 12;
inline constexpr std::size_t max_ice_entries = 8;
// Devices keep each ICE text with its 5-character "stun:"/"turn:" prefix in 255 characters.
inline constexpr std::size_t max_ice_text = 255;
// Largest number of identities one SIG_DEVICE_LIST can carry within max_record_size.
inline constexpr std::size_t max_list_per_record = (max_record_size - device_list_fixed) / 16;

namespace ice_kind {
inline constexpr std::uint8_t stun = 0;
inline constexpr std::uint8_t turn = 1;
inline constexpr std::uint8_t turn_user = 2;
inline constexpr std::uint8_t turn_credential = 3;
} // namespace ice_kind

struct IceEntry {
    std::uint8_t kind = 0;
    std::string text;
    friend bool operator==(const IceEntry&, const IceEntry&) = default;
};

// What a connection may send to the platform, decoded.
struct LoginRecord {
    PeerUuid id;
};
struct CallRecord {
    PeerUuid target;
};
struct DeviceListQuery {};
struct SdpRecord { // SIG_OFFER or SIG_ANSWER
    bool is_offer = false;
    PeerUuid peer; // the peer the SDP is for
    std::string_view sdp;
};
using InboundRecord = std::variant<LoginRecord, CallRecord, DeviceListQuery, SdpRecord>;

struct DecodeResult {
    std::optional<InboundRecord> record;
    const char* rejected = nullptr; // why the payload was dropped, for the debug log
};

// Checks the payload as hostile input: the length field must equal the payload size, each type
// its exact size (or, for SDP records, 27 + its SDP length field, with a non-empty SDP that ends
// in NUL). Types the platform only sends are rejected. The SDP view points into `payload`.
DecodeResult decode(std::span<const std::uint8_t> payload);

// Records the platform sends.
Bytes build_login_reply(const PeerUuid& id, Status status);
Bytes build_call_reply(const PeerUuid& target, const PeerUuid& caller, Status status);
Bytes build_connect_request(const PeerUuid& from, std::span<const IceEntry> ice);
Bytes build_sdp_record(std::uint32_t type, const PeerUuid& peer, std::string_view sdp);
// Empty when the record would exceed max_record_size.
Bytes build_offer_ice(const PeerUuid& from, std::span<const IceEntry> ice, std::string_view sdp);
Bytes build_device_list(std::uint32_t total, std::span<const PeerUuid> ids);

// Records a device or caller sends; used by the tests and the benchmark.
Bytes build_login(const PeerUuid& id);
Bytes build_call(const PeerUuid& target);
Bytes build_device_list_query();

// Little-endian access, shared with tests.
std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t offset);
std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t offset);
PeerUuid read_uuid(std::span<const std::uint8_t> b, std::size_t offset);

} // namespace velanti::platform
