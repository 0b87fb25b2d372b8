// A real call between two velanti-device programs through the load balancer (`serve` and `call`,
// both with --stats), kept up through the whole run. Both print their counters once a second;
// a second in which a side's received video did not grow is a second the media noticed.
#pragma once

#include "child_process.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace velanti::platform::chaos {

// Video received by one side over one window of the run.
struct MediaWindow {
    long long frames = 0;
    std::size_t seconds = 0;        // counter lines seen
    std::size_t stalledSeconds = 0; // of those, lines where the count did not grow
};

class MediaCall {
public:
    // `deviceId`: the serving device's identity; both sides stop after `seconds`.
    MediaCall(const std::string& deviceProgram, int proxyPort, const std::string& deviceId,
              int seconds);
    ~MediaCall();
    MediaCall(const MediaCall&) = delete;
    MediaCall& operator=(const MediaCall&) = delete;

    // False when the caller is not connected peer to peer within `within`.
    bool WaitConnected(std::chrono::seconds within);
    // The windows of the caller's and the device's received video since the last call of this.
    std::pair<MediaWindow, MediaWindow> TakeWindow();
    bool BothRunning();

private:
    struct Side {
        std::unique_ptr<velanti::testing::ChildProcess> process;
        std::size_t linesSeen = 0;
        long long lastFrames = 0;
        MediaWindow window;
    };
    void Sample(Side& side);

    Side device_, caller_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::thread sampler_;
};

} // namespace velanti::platform::chaos
