#include "call_party.h"

#include <velanti_open.h>

#include <string>

namespace velanti::bench {
namespace {

const char* StepOf(int type, bool offerer) {
    switch (type) {
    case DEVICE_EVENT_LINK_UP:
        return "link up";
    case DEVICE_EVENT_CALL_REQUEST:
        return "call request";
    case DEVICE_EVENT_VIDEO_START:
        return "video transceiver added";
    case DEVICE_EVENT_OFFER_RECEIVED:
        return "offer received";
    case DEVICE_EVENT_SDP_OFFER:
        return offerer ? "offer created" : nullptr;
    case DEVICE_EVENT_SDP_ANSWER:
        return offerer ? "answer received" : "answer created";
    case DEVICE_EVENT_PEER_CONNECTED:
        return "connected";
    case DEVICE_EVENT_DATA_CHANNEL_OPEN:
        return "data channel open";
    default:
        return nullptr;
    }
}

} // namespace

int OnPartyEvent(void* user, const char*, int type, uint32_t, int, const void*, int, int,
                 uint64_t) {
    auto* party = static_cast<Party*>(user);
    std::lock_guard lock(party->mutex);
    if (const char* step = StepOf(type, party->offerer); step != nullptr && party->timeline)
        party->timeline->Mark(std::string(party->role) + " " + step);
    if (type == DEVICE_EVENT_PEER_CONNECTED)
        ++party->connected;
    if (type == DEVICE_EVENT_LINK_UP)
        party->linkUp = true;
    party->changed.notify_all();
    return type == DEVICE_EVENT_CALL_REQUEST ? 1 : 0;
}

void SetTimeline(Party& party, SetupTimeline* timeline) {
    std::lock_guard lock(party.mutex);
    party.timeline = timeline;
}

int ConnectedCount(Party& party) {
    std::lock_guard lock(party.mutex);
    return party.connected;
}

} // namespace velanti::bench
