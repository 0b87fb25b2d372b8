// Signalling records: the binary payload of one WebSocket frame, read and built with explicit
// little-endian offsets. Layouts are written up in docs/protocol.md.
#pragma once

#include "byte_order.h"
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

// The ten record types, under the names the protocol gives them.
enum SignalMessageType : std::uint32_t {
    SIG_LOGIN = 0x10001,
    SIG_LOGIN_REPLY = 0x10002,
    SIG_CALL = 0x10003,
    SIG_CALL_REPLY = 0x10004,
    SIG_CONNECT_REQUEST = 0x10005,
    SIG_OFFER = 0x10006,
    SIG_OFFER_ICE = 0x10007,
    SIG_ANSWER = 0x10008,
    SIG_DEVICE_LIST_QUERY = 0x20001,
    SIG_DEVICE_LIST = 0x20002,
};

// Byte offsets and sizes of the records; every read and write of a field goes through these.
namespace record {
inline constexpr std::size_t kLength = 0; // uint32: the whole record, header included
inline constexpr std::size_t kType = 4;   // uint32: SignalMessageType
inline constexpr std::size_t kPeer = 8;   // PeerUuid, in every type that names a peer
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kLoginSize = 76;
inline constexpr std::size_t kLoginReplyStatus = 24; // uint32 Status
inline constexpr std::size_t kLoginReplySize = 28;
inline constexpr std::size_t kCallSize = 60;
inline constexpr std::size_t kCallReplyCaller = 24; // PeerUuid issued to the caller
inline constexpr std::size_t kCallReplyStatus = 40; // uint32 Status
inline constexpr std::size_t kCallReplySize = 44;
inline constexpr std::size_t kDescriptionLength = 24; // SIG_OFFER / SIG_ANSWER: uint16 SDP length
inline constexpr std::size_t kDescriptionText = 26;
inline constexpr std::size_t kDescriptionFixed = 27;    // + SDP length
inline constexpr std::size_t kOfferIceSdpLength = 24;   // SIG_OFFER_ICE: uint16 L, SDP with NUL
inline constexpr std::size_t kOfferIceBlockLength = 26; // uint16 B, the ICE texts
inline constexpr std::size_t kIceCount = 28;            // signed byte
inline constexpr std::size_t kIceKinds = 29;            // one byte per entry
inline constexpr std::size_t kIceTexts = 37;            // also the fixed part of both ICE types
inline constexpr std::size_t kDeviceListQuerySize = 8;
inline constexpr std::size_t kDeviceListTotal = 8; // uint32: devices in all the list's records
inline constexpr std::size_t kDeviceListEntries = 12;
} // namespace record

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
inline constexpr std::size_t kMaxIceEntries = 8;
// Devices keep each ICE text with its 5-character "stun:"/"turn:" prefix in 255 characters.
inline constexpr std::size_t kMaxIceText = 255;
// Largest number of identities one SIG_DEVICE_LIST can carry within kMaxRecordSize.
inline constexpr std::size_t kMaxListPerRecord =
    (kMaxRecordSize - record::kDeviceListEntries) / kUuidSize;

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
Bytes BuildSdpRecord(SignalMessageType type, const PeerUuid& peer, std::string_view sdp);
// Empty when the record would exceed kMaxRecordSize.
Bytes BuildOfferIce(const PeerUuid& from, std::span<const IceEntry> ice, std::string_view sdp);
Bytes BuildDeviceList(std::uint32_t total, std::span<const PeerUuid> ids);

// Records a device or caller sends; used by the tests and the benchmark.
Bytes BuildLogin(const PeerUuid& id);
Bytes BuildCall(const PeerUuid& target);
Bytes BuildDeviceListQuery();

} // namespace velanti::platform
