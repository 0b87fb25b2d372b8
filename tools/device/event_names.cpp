/*
 * Maps each SDK event code to its name without the DEVICE_EVENT_ prefix, for the progress notes
 * and the JSON "event" field.
 */
#include "event_names.h"

#include <velanti_open.h>

namespace velanti::device {

// Returns string literals, so the pointer stays valid for the whole program and is never freed by
// callers.
const char* EventName(int eventType) {
    switch (eventType) {
    case DEVICE_EVENT_LINK_RESOLVE_FAILED:
        return "LINK_RESOLVE_FAILED";
    case DEVICE_EVENT_LINK_CONNECTING:
        return "LINK_CONNECTING";
    case DEVICE_EVENT_LINK_UP:
        return "LINK_UP";
    case DEVICE_EVENT_LINK_CONNECT_FAILED:
        return "LINK_CONNECT_FAILED";
    case DEVICE_EVENT_LINK_LOST:
        return "LINK_LOST";
    case DEVICE_EVENT_ACCESS_DENIED:
        return "ACCESS_DENIED";
    case DEVICE_EVENT_CALL_REQUEST:
        return "CALL_REQUEST";
    case DEVICE_EVENT_VIDEO_START:
        return "VIDEO_START";
    case DEVICE_EVENT_AUDIO_START:
        return "AUDIO_START";
    case DEVICE_EVENT_VIDEO_STOP:
        return "VIDEO_STOP";
    case DEVICE_EVENT_AUDIO_STOP:
        return "AUDIO_STOP";
    case DEVICE_EVENT_VIDEO_FRAME:
        return "VIDEO_FRAME";
    case DEVICE_EVENT_AUDIO_FRAME:
        return "AUDIO_FRAME";
    case DEVICE_EVENT_DATA_CHANNEL_OPEN:
        return "DATA_CHANNEL_OPEN";
    case DEVICE_EVENT_CUSTOM_DATA:
        return "CUSTOM_DATA";
    case DEVICE_EVENT_PEER_CONNECTED:
        return "PEER_CONNECTED";
    case DEVICE_EVENT_PEER_FAILED:
        return "PEER_FAILED";
    case DEVICE_EVENT_PEER_DISCONNECTED:
        return "PEER_DISCONNECTED";
    case DEVICE_EVENT_PEER_CLOSED:
        return "PEER_CLOSED";
    case DEVICE_EVENT_SDP_OFFER:
        return "SDP_OFFER";
    case DEVICE_EVENT_SDP_ANSWER:
        return "SDP_ANSWER";
    case DEVICE_EVENT_KEY_FRAME_REQUEST:
        return "KEY_FRAME_REQUEST";
    case DEVICE_EVENT_TARGET_BITRATE:
        return "TARGET_BITRATE";
    case DEVICE_EVENT_OFFER_RECEIVED:
        return "OFFER_RECEIVED";
    case DEVICE_EVENT_ONLINE_DEVICE:
        return "ONLINE_DEVICE";
    default:
        // Codes not listed here print as UNKNOWN. JSON lines still carry the numeric code in
        // "code", so such events can be told apart.
        return "UNKNOWN";
    }
}

} // namespace velanti::device
