// Cuts a byte stream into packets of one fixed size, whatever the sizes of the pieces fed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace soundio {

class PacketSplitter {
public:
    explicit PacketSplitter(size_t packetSize) : packetSize_(packetSize) {
        pending_.reserve(packetSize);
    }

    // Calls emit once for every complete packet, in order; keeps the remainder for the next call.
    void Feed(const uint8_t* data, size_t size,
              const std::function<void(const uint8_t*, size_t)>& emit);
    void Reset() { pending_.clear(); }

private:
    size_t packetSize_;
    std::vector<uint8_t> pending_;
};

} // namespace soundio
