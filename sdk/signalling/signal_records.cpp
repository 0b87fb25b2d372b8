/*
 * Builds and parses the little-endian signalling records exchanged on the link. Every record
 * begins with a header holding its total length and message type. Builders size the buffer up
 * front with NewRecord, then fill peer UUIDs, ICE blocks and SDP text at fixed offsets. Readers
 * check the size against the layout before reading and return views into the caller's buffer,
 * valid only while that buffer lives.
 */
#include "signal_records.h"

#include "runtime/byte_order.h"

#include <algorithm>
#include <cstring>

namespace velanti {
namespace {

using namespace record;

} // namespace

// Zero-filled, so fields a builder leaves unset, and the byte after each ICE text, are zero.
std::vector<uint8_t> NewRecord(size_t size, SignalMessageType type) {
    std::vector<uint8_t> out(size, 0);
    StoreLe32(out.data() + kLength, static_cast<uint32_t>(size));
    StoreLe32(out.data() + kType, type);
    return out;
}

// Four little-endian 32-bit words, 16 bytes, in w[0] to w[3] order.
void StorePeer(uint8_t* at, const PeerUuid& uuid) {
    for (int i = 0; i < 4; ++i)
        StoreLe32(at + 4 * i, uuid.w[i]);
}

// Each text counts its length plus one terminator byte, for at most kMaxIceEntries entries: texts
// "ab" and "cde" take 3 + 4 = 7 bytes.
size_t IceBlockSize(const IceEntry* entries, int count) {
    size_t total = 0;
    for (int i = 0; i < count && i < static_cast<int>(kMaxIceEntries); ++i)
        total += entries[i].text.size() + 1;
    return total;
}

// A negative count writes no entries. Texts are packed one after another from kIceTexts, each
// followed by a zero byte NewRecord left, matching IceBlockSize.
void StoreIce(uint8_t* record, const IceEntry* entries, int count) {
    const int written = count < 0 ? 0 : std::min<int>(count, kMaxIceEntries);
    record[kIceCount] = static_cast<uint8_t>(written);
    size_t position = kIceTexts;
    for (int i = 0; i < written; ++i) {
        record[kIceKinds + i] = entries[i].kind;
        std::memcpy(record + position, entries[i].text.data(), entries[i].text.size());
        position += entries[i].text.size() + 1;
    }
}

namespace {

// Stops at the first zero byte or after available bytes, whichever comes first.
std::string_view TextUpTo(const uint8_t* start, size_t available) {
    const char* text = reinterpret_cast<const char*>(start);
    return std::string_view(text, strnlen(text, available));
}

// Reads up to 8 entries whose texts lie in [blockStart, blockEnd). Entries of unknown kinds
// take no text. A text that runs out of the block ends there.
void ReadIce(const uint8_t* data, size_t blockEnd, IceList& ice) {
    ice = IceList{};
    // The count byte is read as signed: 128 and above become negative and yield no entries.
    const int count = static_cast<int8_t>(data[kIceCount]);
    size_t position = kIceTexts;
    for (int k = 0; k < count && k < static_cast<int>(kMaxIceEntries); ++k) {
        const uint8_t kind = data[kIceKinds + k];
        IceEntry& entry = ice.entries[ice.count];
        entry.kind = kind;
        if (kind <= ICE_TURN_ALT) {
            // Once position reaches blockEnd, the remaining entries get empty texts.
            entry.text = position < blockEnd ? TextUpTo(data + position, blockEnd - position)
                                             : std::string_view{};
            position += entry.text.size() + 1;
        }
        ++ice.count;
    }
}

} // namespace

std::vector<uint8_t> BuildLogin(const PeerUuid& self) {
    auto out = NewRecord(kLoginSize, SIG_LOGIN);
    StorePeer(out.data() + kPeer, self);
    return out;
}

std::vector<uint8_t> BuildCall(const PeerUuid& target) {
    auto out = NewRecord(kCallSize, SIG_CALL);
    StorePeer(out.data() + kPeer, target);
    return out;
}

std::vector<uint8_t> BuildConnectRequest(const PeerUuid& peer, const IceEntry* entries, int count) {
    auto out = NewRecord(kIceTexts + IceBlockSize(entries, count), SIG_CONNECT_REQUEST);
    StorePeer(out.data() + kPeer, peer);
    StoreIce(out.data(), entries, count);
    return out;
}

std::vector<uint8_t> BuildDescription(SignalMessageType type, const PeerUuid& peer,
                                      std::string_view sdp) {
    auto out = NewRecord(kDescriptionFixed + sdp.size(), type);
    StorePeer(out.data() + kPeer, peer);
    StoreLe16(out.data() + kDescriptionLength, static_cast<uint16_t>(sdp.size()));
    std::memcpy(out.data() + kDescriptionText, sdp.data(), sdp.size());
    return out;
}

std::vector<uint8_t> BuildDeviceListQuery() {
    return NewRecord(kDeviceListQuerySize, SIG_DEVICE_LIST_QUERY);
}

// Accepts only a buffer whose header length equals size exactly, so a truncated or padded record
// is rejected before its type is read.
bool ReadRecordType(const uint8_t* data, size_t size, uint32_t& type) {
    if (data == nullptr || size < kHeaderSize || LoadLe32(data + kLength) != size)
        return false;
    type = LoadLe32(data + kType);
    return true;
}

PeerUuid ReadPeer(const uint8_t* data) {
    PeerUuid uuid;
    for (int i = 0; i < 4; ++i)
        uuid.w[i] = LoadLe32(data + kPeer + 4 * i);
    return uuid;
}

bool ReadLoginReply(const uint8_t* data, size_t size, PeerUuid& device, uint32_t& status) {
    if (size < kLoginReplySize)
        return false;
    device = ReadPeer(data);
    status = LoadLe32(data + kLoginReplyStatus);
    return true;
}

bool ReadCallReply(const uint8_t* data, size_t size, PeerUuid& caller, uint32_t& status) {
    if (size < kCallReplySize)
        return false;
    for (int i = 0; i < 4; ++i)
        caller.w[i] = LoadLe32(data + kCallReplyCaller + 4 * i);
    status = LoadLe32(data + kCallReplyStatus);
    return true;
}

bool ReadConnectRequest(const uint8_t* data, size_t size, PeerUuid& peer, IceList& ice) {
    if (size < kIceTexts)
        return false;
    peer = ReadPeer(data);
    // The ICE block here is bounded by the end of the whole record.
    ReadIce(data, size, ice);
    return true;
}

// The SDP runs from kDescriptionText to the first zero byte or the record's end; the 16-bit length
// field plays no part.
bool ReadOffer(const uint8_t* data, size_t size, PeerUuid& peer, std::string_view& sdp) {
    if (size < kDescriptionText)
        return false;
    peer = ReadPeer(data);
    sdp = TextUpTo(data + kDescriptionText, size - kDescriptionText);
    return true;
}

// Requires a non-empty SDP whose 16-bit length plus the fixed part equals the record size exactly:
// a 200-byte SDP needs kDescriptionFixed + 200 bytes.
bool ReadAnswer(const uint8_t* data, size_t size, PeerUuid& peer, std::string_view& sdp) {
    if (size < kDescriptionFixed)
        return false;
    const size_t n = LoadLe16(data + kDescriptionLength);
    if (n == 0 || size != n + kDescriptionFixed)
        return false;
    peer = ReadPeer(data);
    sdp = TextUpTo(data + kDescriptionText, n);
    return true;
}

// Layout: the fixed part up to kIceTexts, then block bytes of ICE texts, then sdpPart bytes of
// SDP; the three must add up to the record size exactly.
bool ReadOfferIce(const uint8_t* data, size_t size, PeerUuid& peer, IceList& ice,
                  std::string_view& sdp) {
    if (size < kIceTexts)
        return false;
    const size_t sdpPart = LoadLe16(data + kOfferIceSdpLength);
    const size_t block = LoadLe16(data + kOfferIceBlockLength);
    if (size != kIceTexts + block + sdpPart)
        return false;
    peer = ReadPeer(data);
    ReadIce(data, kIceTexts + block, ice);
    sdp = TextUpTo(data + kIceTexts + block, sdpPart);
    return true;
}

// Every whole 16-byte entry after kDeviceListEntries is read and a trailing partial one is
// ignored: 40 bytes past the offset give two devices.
std::vector<PeerUuid> ReadDeviceList(const uint8_t* data, size_t size) {
    std::vector<PeerUuid> devices;
    if (size <= kDeviceListEntries)
        return devices;
    const size_t count = (size - kDeviceListEntries) / 16;
    devices.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        PeerUuid uuid;
        for (int k = 0; k < 4; ++k)
            uuid.w[k] = LoadLe32(data + kDeviceListEntries + 16 * i + 4 * k);
        devices.push_back(uuid);
    }
    return devices;
}

} // namespace velanti
