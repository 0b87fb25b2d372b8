#include "call_stream.h"

#include "ws_client.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velanti::platform::chaos {

using velanti::platform::testing::WsClient;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kPatience = 5s;
const std::string kAnswerSdp = "v=0\r\n" + std::string(1000, 'a') + "\r\n";

std::string StatusName(std::uint32_t status) {
    switch (static_cast<Status>(status)) {
    case Status::Ok:
        return "ok";
    case Status::InvalidId:
        return "invalid_id";
    case Status::NotAllowed:
        return "not_allowed";
    case Status::TargetOffline:
        return "target_offline";
    case Status::IdInUse:
        return "id_in_use";
    case Status::TooManyCalls:
        return "too_many_calls";
    }
    return "status " + std::to_string(status);
}

// The next record of one of `types` within kPatience; `closed` tells a link that ended early from
// one that stayed silent.
std::optional<Bytes> Await(WsClient& link, std::uint32_t type, std::uint32_t alsoType,
                           bool& closed) {
    const auto deadline = Clock::now() + kPatience;
    closed = false;
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        auto r =
            link.Receive(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
        if (!r) {
            closed = Clock::now() + 50ms < deadline;
            return std::nullopt;
        }
        if (r->size() >= 8 && (ReadU32(*r, 4) == type || ReadU32(*r, 4) == alsoType))
            return r;
    }
    return std::nullopt;
}

std::string PlaceCall(int proxyPort, const PeerUuid& device) {
    std::unique_ptr<WsClient> link;
    try {
        link = std::make_unique<WsClient>(static_cast<std::uint16_t>(proxyPort));
    } catch (const std::exception&) {
        return "link: no upgrade through the proxy";
    }
    bool closed = false;
    try {
        link->Send(BuildCall(device));
        const auto reply = Await(*link, SIG_CALL_REPLY, SIG_CALL_REPLY, closed);
        if (!reply)
            return closed ? "link: closed before the call reply" : "timeout: no call reply";
        if (reply->size() < record::kCallReplySize)
            return "malformed call reply";
        const auto status = ReadU32(*reply, record::kCallReplyStatus);
        if (status != 0)
            return "refused: " + StatusName(status);
        if (!Await(*link, SIG_OFFER, SIG_OFFER_ICE, closed))
            return closed ? "link: closed before the offer" : "timeout: no offer";
        link->Send(BuildSdpRecord(SIG_ANSWER, device, kAnswerSdp));
    } catch (const std::exception&) {
        return "link: send failed";
    }
    return "ok";
}

} // namespace

struct CallStreamState {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::size_t window = 0;
    std::map<std::size_t, CallOutcomes> outcomes; // by window
    std::map<std::size_t, std::size_t> running;   // calls in progress, by window
    std::list<std::thread> calls;
    std::thread scheduler;
};

CallStream::CallStream(int proxyPort, const DeviceFleet& fleet, double callsPerSecond)
    : state_(std::make_unique<CallStreamState>()) {
    const auto gap = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / callsPerSecond));
    state_->scheduler = std::thread([this, proxyPort, &fleet, gap] {
        auto& s = *state_;
        auto next = Clock::now();
        std::unique_lock lock(s.mutex);
        while (!s.changed.wait_until(lock, next, [&] { return s.stopping; })) {
            next += gap;
            const std::size_t window = s.window;
            const auto device = fleet.RandomOnline();
            if (!device) {
                ++s.outcomes[window]["not placed: no device online"];
                continue;
            }
            ++s.running[window];
            s.calls.emplace_back([this, proxyPort, window, id = *device] {
                const std::string outcome = PlaceCall(proxyPort, id);
                std::lock_guard done(state_->mutex);
                ++state_->outcomes[window][outcome];
                --state_->running[window];
                state_->changed.notify_all();
            });
            // Threads of calls that have ended are joined as the stream goes on.
            for (auto it = s.calls.begin(); s.calls.size() > 64 && it != s.calls.end();) {
                lock.unlock();
                it->join();
                lock.lock();
                it = s.calls.erase(it);
            }
        }
    });
}

CallStream::~CallStream() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->changed.notify_all();
    }
    state_->scheduler.join();
    for (auto& t : state_->calls)
        t.join();
}

CallOutcomes CallStream::TakeWindow() {
    std::unique_lock lock(state_->mutex);
    const std::size_t window = state_->window++;
    state_->changed.wait(lock, [&] { return state_->running[window] == 0; });
    CallOutcomes out = std::move(state_->outcomes[window]);
    state_->outcomes.erase(window);
    state_->running.erase(window);
    return out;
}

} // namespace velanti::platform::chaos
