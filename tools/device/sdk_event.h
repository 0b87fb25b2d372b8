// One call of the SDK's event callback, its arguments as they came. The pointers are the SDK's and
// live only during the call.
#pragma once

#include <cstdint>
#include <string_view>

namespace velanti::device {

struct SdkEvent {
    const char* peer = nullptr; // PeerUuid text, or nullptr for events of the instance
    int type = 0;               // DEVICE_EVENT_*
    uint32_t info = 0;
    int flag = 0;
    const void* data = nullptr;
    int size = 0;
    int frameFlags = 0;
    uint64_t timestamp = 0;

    // The payload's bytes; empty without data or with a size below 1.
    std::string_view Payload() const {
        if (data == nullptr || size <= 0)
            return {};
        return {static_cast<const char*>(data), static_cast<size_t>(size)};
    }
    std::string_view Peer() const { return peer != nullptr ? peer : ""; }
};

} // namespace velanti::device
