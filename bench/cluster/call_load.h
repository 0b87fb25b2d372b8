// Open-loop call load on a platform cluster: calls start on a fixed schedule whatever the
// platform's pace, so a slow platform shows as longer set-ups rather than as fewer calls. Each
// call is what a caller program does: a fresh link to a node (TCP, WebSocket upgrade), SIG_CALL,
// the call reply and the device's offer back, the answer out; the device side answers every
// connect request with an offer. A call's set-up time runs from its scheduled start to the
// device holding the caller's answer.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velanti::platform::bench {

struct LoadState;

struct LoadStepResult {
    double offeredPerSecond = 0;
    std::size_t started = 0;
    std::size_t completed = 0;
    std::size_t failed = 0; // refused, cut or not done by the step's deadline
    std::size_t crossNode =
        0; // of the started calls, those whose caller and device sit on two nodes
    std::vector<double> setupMs; // one per started call; failed calls count as +infinity
    std::map<std::string, std::size_t> failures; // how many failed, by what went wrong where
};

class CallLoad {
public:
    // `targetsPerNode` devices log in on each node and answer the calls.
    CallLoad(boost::asio::io_context& io, std::vector<boost::asio::ip::tcp::endpoint> nodes,
             std::size_t targetsPerNode);
    ~CallLoad();
    CallLoad(const CallLoad&) = delete;
    CallLoad& operator=(const CallLoad&) = delete;

    // Logs the devices in; false when one of them is not logged in within 10 s.
    bool LogIn();

    // Starts `callsPerSecond` calls a second for `length`, callers spread evenly at random over
    // the nodes and devices, and waits up to `grace` after the last start for the stragglers.
    LoadStepResult Run(double callsPerSecond, std::chrono::milliseconds length,
                       std::chrono::milliseconds grace);

private:
    std::unique_ptr<LoadState> state_;
};

} // namespace velanti::platform::bench
