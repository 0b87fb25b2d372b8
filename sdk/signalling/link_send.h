// Sending one signalling record on an instance's link.
#pragma once

#include <cstdint>
#include <vector>

namespace velanti {

struct DeviceInstance;

// Sends the record as one binary frame on the instance's current connection, masked when
// mask == 1. Bytes written, or -1 when the instance has no link or connection or the send
// failed. A record that went out only in part ends the connection (its link loop then drops it;
// a client link connects again), so the far end never reads on after a truncated record.
int SendRecord(DeviceInstance* instance, const std::vector<uint8_t>& record, int mask);

} // namespace velanti
