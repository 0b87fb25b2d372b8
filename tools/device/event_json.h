// The --json form of an SDK event: one JSON object per line.
#pragma once

#include "sdk_event.h"

#include <string>

namespace velanti::device {

// {"event","code","peer","info","flag","size","frameFlags","timestamp"} in this order, and "data"
// (the payload as text) for the events that carry text: SDP offers and answers, custom data.
// "peer" is null for events of the instance. Bytes that are not UTF-8 become U+FFFD, so every
// line is valid JSON. No line break at the end.
std::string EventJsonLine(const SdkEvent& event);

} // namespace velanti::device
