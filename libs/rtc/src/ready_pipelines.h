// Engines made ahead of the connections that will use them: creating a webrtcbin and bringing
// its pipeline to playing costs each new connection a few milliseconds of CPU that are better
// spent before the call. A small pool, refilled on the library thread after each take.
#pragma once

#include "engine.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace velanti::rtc {

// VELANTI_RTC_READY_PIPELINES: how many engines are kept ready; unset, empty or not a number:
// kDefaultReadyPipelines; clamped to [0, kMostReadyPipelines] (0 = none are made ahead).
constexpr size_t kDefaultReadyPipelines = 1;
constexpr size_t kMostReadyPipelines = 8;
size_t ReadyPipelinesFromText(const char* text);

class ReadyPipelines {
public:
    // Keeps `size` engines for connections gathering from `localAddresses`; the first are made
    // on the library thread.
    void Start(size_t size, std::vector<std::string> localAddresses);
    // Releases every ready engine (joins their threads); nothing is made ahead afterwards.
    void Stop();
    // A ready engine for `localAddresses` (moved into `out`), and a refill is asked for; false
    // when none is ready. Engines made for other addresses are released.
    bool Take(const std::vector<std::string>& localAddresses, Engine& out);
    size_t Ready();
    // Engines the pool has made since the process started (each take is followed by one more).
    size_t Made();
    // Waits, at most `bound`, until `count` engines are ready; false when they were not.
    bool WaitReady(size_t count, std::chrono::milliseconds bound);

private:
    // The library thread: makes engines until the pool is full.
    void Refill();
    void AskRefill();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Engine> ready_;
    size_t size_ = 0;
    std::vector<std::string> localAddresses_;
    bool running_ = false;
    bool refilling_ = false; // a refill is queued or running
    size_t made_ = 0;
};

} // namespace velanti::rtc
