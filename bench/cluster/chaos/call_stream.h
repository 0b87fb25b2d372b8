// A steady stream of calls through the load balancer, as caller programs place them: each call is
// a fresh link, SIG_CALL to a device that is logged in at that moment, then the call reply and the
// device's offer relayed back, and the answer. Calls start on a fixed schedule, each on its own
// thread, and are counted by outcome: "ok", the refusal's status ("refused: target_offline"), or
// what did not come in time ("timeout: no call reply", "timeout: no offer").
#pragma once

#include "device_fleet.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace velanti::platform::chaos {

// Outcome name → calls, over one window of the run.
using CallOutcomes = std::map<std::string, std::size_t>;

struct CallStreamState;

class CallStream {
public:
    CallStream(int proxyPort, const DeviceFleet& fleet, double callsPerSecond);
    ~CallStream(); // waits for the calls in progress
    CallStream(const CallStream&) = delete;
    CallStream& operator=(const CallStream&) = delete;

    // The outcomes of the calls started since the last call of this (or the start), once each
    // of them has ended.
    CallOutcomes TakeWindow();

private:
    std::unique_ptr<CallStreamState> state_;
};

} // namespace velanti::platform::chaos
