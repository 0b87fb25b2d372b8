// Records what a frame callback receives, for tests that wait on conditions over it.
#pragma once

#include "pullway.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace pullway::testing {

struct ReceivedFrame {
    int kind = 0;
    StreamFrameInfo info{};
    StreamMediaInfo media{};
    std::vector<uint8_t> head; // first bytes of the payload
};

class FrameCollector {
public:
    // The Pullway_FrameCallback to register; user must be the collector.
    static int Callback(void* user, int kind, const void* data, StreamFrameInfo* info);

    // Waits until predicate(frames) holds or the time runs out; returns whether it held.
    bool WaitFor(const std::function<bool(const std::vector<ReceivedFrame>&)>& predicate,
                 std::chrono::milliseconds timeout);
    std::vector<ReceivedFrame> Snapshot();
    size_t Count();

    static size_t CountKind(const std::vector<ReceivedFrame>& frames, int kind, int codec = -1);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ReceivedFrame> frames_;
};

} // namespace pullway::testing
