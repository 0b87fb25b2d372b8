/*
 * Sends one record as a binary WebSocket frame on the socket of the instance's link and returns
 * the writer's result.
 */
#include "link_send.h"

#include "runtime/device_instance.h"
#include "transport/signal_link.h"
#include "transport/websocket_writer.h"

namespace velanti {

int SendRecord(DeviceInstance* instance, const std::vector<uint8_t>& record, int mask) {
    if (instance == nullptr || instance->link == nullptr)
        return -1;
    return WriteFrameOnSlot(instance->link->linkSocket, OPCODE_BINARY, mask, record.data(),
                            static_cast<int64_t>(record.size()));
}

} // namespace velanti
