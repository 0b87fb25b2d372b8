/*
 * Cuts pieces of any size into fixed-size packets: whole packets are passed straight from the
 * input, and only a partial one waits in pending_ across calls.
 */
#include "packet_splitter.h"

#include <algorithm>

namespace soundio {

void PacketSplitter::Feed(const uint8_t* data, size_t size,
                          const std::function<void(const uint8_t*, size_t)>& emit) {
    // With a packet size of 0, take would always be 0 and the loop would never end, so all input
    // is dropped.
    if (packetSize_ == 0)
        return;
    while (size > 0) {
        if (pending_.empty() && size >= packetSize_) {
            emit(data, packetSize_); // whole packet straight from the input, no copy
            data += packetSize_;
            size -= packetSize_;
            continue;
        }
        // Example: packetSize_ 160, 60 bytes pending, 250 fed. Taking 100 completes a packet, and
        // the other 150 wait for the next call.
        const size_t take = std::min(size, packetSize_ - pending_.size());
        pending_.insert(pending_.end(), data, data + take);
        data += take;
        size -= take;
        if (pending_.size() == packetSize_) {
            emit(pending_.data(), packetSize_);
            pending_.clear();
        }
    }
}

} // namespace soundio
