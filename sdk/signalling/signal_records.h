// SignalMessage records: the little-endian binary records carried one per binary WebSocket
// frame between devices, the platform, LAN clients and LAN services.
//
// Common header: uint32 total length at 0, uint32 type at 4. A PeerUuid sits at 8..23 in every
// type that names a peer. Texts end with a NUL; a received text may instead end with the record.
#pragma once

#include "runtime/peer_uuid.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velanti {

enum SignalMessageType : uint32_t {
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

namespace record {
inline constexpr size_t kLength = 0;
inline constexpr size_t kType = 4;
inline constexpr size_t kPeer = 8;
inline constexpr size_t kHeaderSize = 8;
inline constexpr size_t kLoginSize = 76;
inline constexpr size_t kLoginReplyStatus = 24;
inline constexpr size_t kLoginReplySize = 28;
inline constexpr size_t kCallSize = 60;
inline constexpr size_t kCallReplyCaller = 24;
inline constexpr size_t kCallReplyStatus = 40;
inline constexpr size_t kCallReplySize = 44;
inline constexpr size_t kDescriptionLength = 24; // SIG_OFFER / SIG_ANSWER: 2-byte SDP length
inline constexpr size_t kDescriptionText = 26;
inline constexpr size_t kDescriptionFixed = 27;    // + SDP length
inline constexpr size_t kOfferIceSdpLength = 24;   // SIG_OFFER_ICE: L
inline constexpr size_t kOfferIceBlockLength = 26; // SIG_OFFER_ICE: B
inline constexpr size_t kIceCount = 28;            // signed byte
inline constexpr size_t kIceKinds = 29;            // 8 kind bytes
inline constexpr size_t kIceTexts = 37;
inline constexpr size_t kMaxIceEntries = 8;
inline constexpr size_t kDeviceListQuerySize = 8;
inline constexpr size_t kDeviceListEntries = 12;
} // namespace record

// Status of SIG_LOGIN_REPLY and SIG_CALL_REPLY: 0 accepted, any other value refused. The one
// refusal the SDK tells apart: the platform does not allow this login or call (the identity or
// the device called is not granted to this link's access token).
inline constexpr uint32_t kStatusAccepted = 0;
inline constexpr uint32_t kStatusNotAllowed = 2;

// ICE entry kinds of SIG_CONNECT_REQUEST and SIG_OFFER_ICE.
enum IceEntryKind : uint8_t {
    ICE_STUN = 0,            // host:port
    ICE_TURN = 1,            // host:port
    ICE_TURN_USER = 2,       // user name of all TURN servers
    ICE_TURN_CREDENTIAL = 3, // credential of all TURN servers; completes a TURN entry
    ICE_TURN_ALT = 4,        // handled like ICE_TURN
};

struct IceEntry {
    uint8_t kind = 0;
    std::string_view text; // without its NUL
};

struct IceList {
    int count = 0; // entries read (at most 8)
    IceEntry entries[record::kMaxIceEntries];
};

// ---- Pieces of every builder (the tests build the platform's records with them too). ----
// A zero-filled record of `size` bytes with its length and type set.
std::vector<uint8_t> NewRecord(size_t size, SignalMessageType type);
// The 16 bytes of `uuid` at `at`.
void StorePeer(uint8_t* at, const PeerUuid& uuid);
// Bytes the texts of the first min(count, 8) entries take, NULs included.
size_t IceBlockSize(const IceEntry* entries, int count);
// Count, kinds and texts of the first min(count, 8) entries into a connect request or an offer
// with ICE; the record must hold IceBlockSize more bytes from kIceTexts on.
void StoreIce(uint8_t* record, const IceEntry* entries, int count);

// ---- Records the SDK sends: complete, reserved bytes zero, texts with their NUL. ----
std::vector<uint8_t> BuildLogin(const PeerUuid& self);
std::vector<uint8_t> BuildCall(const PeerUuid& target);
// Entries beyond 8 are not written. Without entries this is the 37-byte request.
std::vector<uint8_t> BuildConnectRequest(const PeerUuid& peer, const IceEntry* entries = nullptr,
                                         int count = 0);
// type SIG_OFFER or SIG_ANSWER: 27 + n bytes (n = SDP length, low 16 bits in the field).
std::vector<uint8_t> BuildDescription(SignalMessageType type, const PeerUuid& peer,
                                      std::string_view sdp);
std::vector<uint8_t> BuildDeviceListQuery();

// ---- Readers. Each returns false for a record shorter than its type's fixed part. ----

// The record's type when it is at least 8 bytes long and its length field equals `size`.
bool ReadRecordType(const uint8_t* data, size_t size, uint32_t& type);
PeerUuid ReadPeer(const uint8_t* data);
bool ReadLoginReply(const uint8_t* data, size_t size, PeerUuid& device, uint32_t& status);
// The PeerUuid at 8 (ReadPeer) is the device that was called.
bool ReadCallReply(const uint8_t* data, size_t size, PeerUuid& caller, uint32_t& status);
// ICE texts run from offset 37 to the end of the record.
bool ReadConnectRequest(const uint8_t* data, size_t size, PeerUuid& peer, IceList& ice);
// SIG_OFFER: the SDP from offset 26 up to its NUL or the record's end.
bool ReadOffer(const uint8_t* data, size_t size, PeerUuid& peer, std::string_view& sdp);
// SIG_ANSWER: requires length == n + 27 and n > 0.
bool ReadAnswer(const uint8_t* data, size_t size, PeerUuid& peer, std::string_view& sdp);
// SIG_OFFER_ICE: requires length == 37 + B + L; ICE texts within the block, SDP up to its NUL.
bool ReadOfferIce(const uint8_t* data, size_t size, PeerUuid& peer, IceList& ice,
                  std::string_view& sdp);
// N = (size - 12) / 16 devices; trailing bytes are ignored.
std::vector<PeerUuid> ReadDeviceList(const uint8_t* data, size_t size);

} // namespace velanti
