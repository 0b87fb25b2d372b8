/*
 * Lays out the signalling records the platform sends, byte by byte: each starts from NewRecord
 * with its total size and type, then stores the peer, statuses, lengths and texts little-endian at
 * offsets from the record namespace.
 */
#include "platform_side_records.h"

#include "runtime/byte_order.h"

#include <algorithm>
#include <cstring>

namespace velanti::testing {
using namespace velanti::record;

std::vector<uint8_t> BuildLoginReply(const PeerUuid& device, uint32_t status) {
    auto out = NewRecord(kLoginReplySize, SIG_LOGIN_REPLY);
    StorePeer(out.data() + kPeer, device);
    StoreLe32(out.data() + kLoginReplyStatus, status);
    return out;
}

std::vector<uint8_t> BuildCallReply(const PeerUuid& target, const PeerUuid& caller,
                                    uint32_t status) {
    auto out = NewRecord(kCallReplySize, SIG_CALL_REPLY);
    StorePeer(out.data() + kPeer, target);
    StorePeer(out.data() + kCallReplyCaller, caller);
    StoreLe32(out.data() + kCallReplyStatus, status);
    return out;
}

std::vector<uint8_t> BuildOfferIce(const PeerUuid& peer, const IceEntry* entries, int count,
                                   std::string_view sdp) {
    const size_t block = IceBlockSize(entries, count);
    // The SDP part counts a NUL after the text, e.g. 100 bytes of SDP give 101, which memcpy below
    // does not write.
    const size_t sdpPart = sdp.size() + 1;
    auto out = NewRecord(kIceTexts + block + sdpPart, SIG_OFFER_ICE);
    uint8_t* record = out.data();
    StorePeer(record + kPeer, peer);
    // Both lengths are stored as 16-bit fields; the SDP begins right after the ICE block at
    // kIceTexts plus the block size.
    StoreLe16(record + kOfferIceSdpLength, static_cast<uint16_t>(sdpPart));
    StoreLe16(record + kOfferIceBlockLength, static_cast<uint16_t>(block));
    StoreIce(record, entries, count);
    const size_t position = kIceTexts + block;
    std::memcpy(record + position, sdp.data(), sdp.size());
    return out;
}

std::vector<uint8_t> BuildDeviceList(const std::vector<PeerUuid>& devices) {
    // Each device takes 16 bytes after kDeviceListEntries, so three devices add 48; no count field
    // is written.
    auto out = NewRecord(kDeviceListEntries + 16 * devices.size(), SIG_DEVICE_LIST);
    for (size_t i = 0; i < devices.size(); ++i)
        StorePeer(out.data() + kDeviceListEntries + 16 * i, devices[i]);
    return out;
}

} // namespace velanti::testing
