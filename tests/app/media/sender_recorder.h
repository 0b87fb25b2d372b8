// Records what the media source hands to the SDK, in place of the SDK's send functions.
#pragma once

#include "media/media_source.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace velanti::app::testing {

struct SentFrame {
    bool video = false;
    void* handle = nullptr;
    int size = 0;
    int keyFrame = 0;
    int64_t timestampMs = 0;
    std::vector<uint8_t> head; // first bytes of the payload
};

// One recorder per process (the send hooks are plain functions); Reset() between tests.
class SenderRecorder {
public:
    static SenderRecorder& Instance();
    static velanti::app::FrameSender Sender();

    void Reset();
    std::vector<SentFrame> Snapshot();
    bool WaitFor(const std::function<bool(const std::vector<SentFrame>&)>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void Add(SentFrame frame);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<SentFrame> frames_;
};

size_t CountSent(const std::vector<SentFrame>& frames, bool video, void* handle);

} // namespace velanti::app::testing
