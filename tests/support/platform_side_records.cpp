#include "platform_side_records.h"

#include "runtime/byte_order.h"

#include <algorithm>
#include <cstring>

namespace velanti::testing {
namespace {

using namespace velanti::record;

std::vector<uint8_t> NewRecord(size_t size, SignalMessageType type) {
    std::vector<uint8_t> out(size, 0);
    StoreLe32(out.data() + kLength, static_cast<uint32_t>(size));
    StoreLe32(out.data() + kType, type);
    return out;
}

void StorePeer(uint8_t* at, const PeerUuid& uuid) {
    for (int i = 0; i < 4; ++i)
        StoreLe32(at + 4 * i, uuid.w[i]);
}

int WrittenEntries(int count) {
    return std::clamp(count, 0, static_cast<int>(kMaxIceEntries));
}

} // namespace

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
    const int written = WrittenEntries(count);
    size_t block = 0;
    for (int i = 0; i < written; ++i)
        block += entries[i].text.size() + 1;
    const size_t sdpPart = sdp.size() + 1;
    auto out = NewRecord(kIceTexts + block + sdpPart, SIG_OFFER_ICE);
    uint8_t* record = out.data();
    StorePeer(record + kPeer, peer);
    StoreLe16(record + kOfferIceSdpLength, static_cast<uint16_t>(sdpPart));
    StoreLe16(record + kOfferIceBlockLength, static_cast<uint16_t>(block));
    record[kIceCount] = static_cast<uint8_t>(written);
    size_t position = kIceTexts;
    for (int i = 0; i < written; ++i) {
        record[kIceKinds + i] = entries[i].kind;
        std::memcpy(record + position, entries[i].text.data(), entries[i].text.size());
        position += entries[i].text.size() + 1;
    }
    std::memcpy(record + position, sdp.data(), sdp.size());
    return out;
}

std::vector<uint8_t> BuildDeviceList(const std::vector<PeerUuid>& devices) {
    auto out = NewRecord(kDeviceListEntries + 16 * devices.size(), SIG_DEVICE_LIST);
    for (size_t i = 0; i < devices.size(); ++i)
        StorePeer(out.data() + kDeviceListEntries + 16 * i, devices[i]);
    return out;
}

} // namespace velanti::testing
