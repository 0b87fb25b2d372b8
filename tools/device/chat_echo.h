// --echo: velanti-device answers every data-channel message with the same message after "echo: ",
// to the peer that sent it, so a caller can see its messages arrive without a person at the device.
#pragma once

#include "sdk_event.h"

#include <string>
#include <string_view>
#include <velanti_open.h>

namespace velanti::device {

// The reply to `message`: "echo: " followed by the message's bytes as they came.
std::string EchoReply(std::string_view message);

// Sends the reply to a DEVICE_EVENT_CUSTOM_DATA event back to its peer with the event's flag
// (text stays text, binary stays binary). Safe inside the SDK's callback (its lock is re-entrant).
// Returns false when there is nothing to answer or the SDK refused the send.
bool SendEchoReply(VelantiDevice device, const SdkEvent& event);

} // namespace velanti::device
