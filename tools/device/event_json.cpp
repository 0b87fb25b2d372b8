/*
 * Turns one SDK event into a one-line JSON object with nlohmann's ordered_json. Only the events
 * that carry text get a "data" key.
 */
#include "event_json.h"

#include "event_names.h"

#include <velanti_open.h>

#include <nlohmann/json.hpp>

namespace velanti::device {
namespace {

// The only events whose payload is printed, as text.
bool CarriesText(int type) {
    return type == DEVICE_EVENT_SDP_OFFER || type == DEVICE_EVENT_SDP_ANSWER ||
           type == DEVICE_EVENT_CUSTOM_DATA;
}

} // namespace

std::string EventJsonLine(const SdkEvent& event) {
    // ordered_json keeps the keys in the order they are added.
    nlohmann::ordered_json line;
    line["event"] = EventName(event.type);
    line["code"] = event.type;
    line["peer"] = event.peer != nullptr ? nlohmann::ordered_json(event.peer) : nullptr;
    line["info"] = event.info;
    line["flag"] = event.flag;
    line["size"] = event.size;
    line["frameFlags"] = event.frameFlags;
    line["timestamp"] = event.timestamp;
    // An empty payload adds no "data" key.
    if (CarriesText(event.type) && !event.Payload().empty())
        line["data"] = std::string(event.Payload());
    // Indent -1 gives a compact single line. The replace handler puts U+FFFD in place of invalid
    // UTF-8 instead of throwing.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace velanti::device
