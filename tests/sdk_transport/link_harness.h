// A device instance whose link loop runs with recording test hooks, and the core table the LAN
// service needs for its accept value (SHA-1 and Base64 from OpenSSL).
#pragma once

#include "runtime/core_rtc_binding.h"
#include "runtime/device_instance.h"
#include "transport/signal_link.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velanti::test {

using Clock = std::chrono::steady_clock;

// What the hooks of one link saw, in order. Written on the link thread, read by the test.
struct LinkRecord {
    std::vector<int> states; // DEVICE_EVENT_ACCESS_DENIED (7) where the credentials were refused
    std::vector<Clock::time_point> stateTimes;
    std::vector<Clock::time_point> ticks;
    std::vector<std::string> messages;
    int idles = 0;
    int clientsGone = 0;             // LAN service: upgraded clients that left
    std::vector<int> deniedStatuses; // client: statuses of the refused upgrades
};

class LinkUnderTest {
public:
    // A client link to host:port (hooks recorded; no real dispatcher). With a `lanKey` it proves
    // the key in its upgrade requests, else it sends `accessToken` when one is given.
    static std::unique_ptr<LinkUnderTest> Client(const char* host, int port, int secure = 0,
                                                 const char* accessToken = nullptr,
                                                 const char* lanKey = nullptr);
    // A LAN service link listening on port; with a `lanKey` it asks for the key's proof.
    static std::unique_ptr<LinkUnderTest> Service(int port, const char* lanKey = nullptr);
    ~LinkUnderTest() { Stop(); }

    // Stops the loop and frees the instance; returns once the loop has ended.
    void Stop();
    SignalLink& Link() { return *link_; }

    // Waits until `condition` holds for the record; false on timeout.
    bool WaitFor(const std::function<bool(const LinkRecord&)>& condition,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    LinkRecord Snapshot();
    // CPU time the link's loop thread has used so far, in seconds (its thread CPU clock); -1
    // when the clock cannot be read. Only while the loop runs.
    double LoopCpuSeconds();

    // Behaviour of the hooks, set before the loop is expected to call them.
    std::atomic<bool> registerOnTick{false}; // the tick hook sets `registered`, as a login would
    std::atomic<int> messageAnswer{0};       // what the message hook returns

private:
    friend struct HookAccess;
    LinkUnderTest() = default;

    std::mutex mutex_;
    std::condition_variable changed_;
    LinkRecord record_;
    DeviceInstance* instance_ = nullptr;
    SignalLink* link_ = nullptr;
};

// Binds `base` (no operations by default) with SHA-1 and Base64 from OpenSSL.
void BindOpenSslCoreTable(const CoreRtcTable& base = {});

} // namespace velanti::test
