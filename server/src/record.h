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
inline constexpr std::uint32_t kLogin = 0x10001;
inline constexpr std::uint32_t kLoginReply = 0x10002;
inline constexpr std::uint32_t kCall = 0x10003;
inline constexpr std::uint32_t kCallReply = 0x10004;
inline constexpr std::uint32_t kConnectRequest = 0x10005;
inline constexpr std::uint32_t kOffer = 0x10006;
inline constexpr std::uint32_t kOfferIce = 0x10007;
inline constexpr std::uint32_t kAnswer = 0x10008;
inline constexpr std::uint32_t kDeviceListQuery = 0x20001;
inline constexpr std::uint32_t kDeviceList = 0x20002;
} // namespace sig

// Status codes of SIG_LOGIN_REPLY (offset 24) and SIG_CALL_REPLY (offset 40).
enum class Status : std::uint32_t {
    Ok = 0,
    InvalidId = 1,     // all-zero identity
    NotAllowed = 2,    // identity not on the allow-list
    TargetOffline = 3, // called device is not logged in
    IdInUse = 4,       // identity is a caller identity held by another connection
    TooManyCalls = 5,  // the connection calls faster than its call budget allows
};

// Devices read frames of at most 65535 bytes (they drop the 64-bit length form), so nothing
// larger is ever accepted or sent.
inline constexpr std::size_t kMaxRecordSize = 65535;
inline constexpr std::size_t kLoginSize = 76;
inline constexpr std::size_t kLoginReplySize = 28;
inline constexpr std::size_t kCallSize = 60;
inline constexpr std::size_t kCallReplySize = 44;
inline constexpr std::size_t kQuerySize = 8;
inline constexpr std::size_t kSdpRecordFixed = 27; // offer, answer: header + id + length + NUL
inline constexpr std::size_t kIceRecordFixed = 37; // connect request, offer with ICE
inline constexpr std::size_t kDeviceListFixed = 12;
inline constexpr std::size_t kMaxIceEntries = 8;
// Devices keep each ICE text with its 5-character "stun:"/"turn:" prefix in 255 characters.
inline constexpr std::size_t kMaxIceText = 255;
// Largest number of identities one SIG_DEVICE_LIST can carry within kMaxRecordSize.
inline constexpr std::size_t kMaxListPerRecord = (kMaxRecordSize - kDeviceListFixed) / 16;

namespace ice_kind {
inline constexpr std::uint8_t kStun = 0;
inline constexpr std::uint8_t kTurn = 1;
inline constexpr std::uint8_t kTurnUser = 2;
inline constexpr std::uint8_t kTurnCredential = 3;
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
    bool isOffer = false;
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
DecodeResult Decode(std::span<const std::uint8_t> payload);

// Records the platform sends.
Bytes BuildLoginReply(const PeerUuid& id, Status status);
Bytes BuildCallReply(const PeerUuid& target, const PeerUuid& caller, Status status);
Bytes BuildConnectRequest(const PeerUuid& from, std::span<const IceEntry> ice);
Bytes BuildSdpRecord(std::uint32_t type, const PeerUuid& peer, std::string_view sdp);
// Empty when the record would exceed kMaxRecordSize.
Bytes BuildOfferIce(const PeerUuid& from, std::span<const IceEntry> ice, std::string_view sdp);
Bytes BuildDeviceList(std::uint32_t total, std::span<const PeerUuid> ids);

// Records a device or caller sends; used by the tests and the benchmark.
Bytes BuildLogin(const PeerUuid& id);
Bytes BuildCall(const PeerUuid& target);
Bytes BuildDeviceListQuery();

// Little-endian access, shared with tests.
std::uint32_t ReadU32(std::span<const std::uint8_t> b, std::size_t offset);
std::uint16_t ReadU16(std::span<const std::uint8_t> b, std::size_t offset);
PeerUuid ReadUuid(std::span<const std::uint8_t> b, std::size_t offset);

} // namespace velanti::platform
