/*
 * Builds the --echo reply for a received data-channel message and sends it back to its sender.
 */
#include "chat_echo.h"

namespace velanti::device {

std::string EchoReply(std::string_view message) {
    std::string reply = "echo: ";
    reply.append(message);
    return reply;
}

bool SendEchoReply(VelantiDevice device, const SdkEvent& event) {
    // Without a peer or payload nothing is sent; the event's flag passes through unchanged, and
    // only an SDK result of 0 counts as success.
    if (event.peer == nullptr || event.Payload().empty())
        return false;
    const std::string reply = EchoReply(event.Payload());
    return Velanti_Device_SendCustomData(device, event.peer, static_cast<uint32_t>(event.flag),
                                         reply.data(), static_cast<int>(reply.size())) == 0;
}

} // namespace velanti::device
