#include "call_load.h"

#include "record.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <functional>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <unordered_map>

namespace velanti::platform::bench {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using Tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using Stream = websocket::stream<beast::tcp_stream>;

namespace {

// Offers and answers of a realistic size: a browser-like SDP of about 2 KB.
const std::string kSdp = "v=0\r\n" + std::string(2000, 'a') + "\r\n";

std::span<const std::uint8_t> Received(const beast::flat_buffer& b) {
    const auto data = b.cdata();
    return {static_cast<const std::uint8_t*>(data.data()), data.size()};
}

class LoadCall;
class TargetDevice;

} // namespace

struct LoadState {
    LoadState(net::io_context& io, std::vector<Tcp::endpoint> nodes)
        : io(io), nodes(std::move(nodes)) {}

    net::io_context& io;
    std::vector<Tcp::endpoint> nodes;
    std::vector<std::shared_ptr<TargetDevice>> devices;
    // Calls whose caller identity is known, by that identity: the device's answer finds its call.
    std::unordered_map<PeerUuid, std::shared_ptr<LoadCall>, PeerUuidHash> byCaller;
    // Every call of the running step that is not done yet, by sequence number.
    std::unordered_map<std::size_t, std::weak_ptr<LoadCall>> open;
    std::size_t live = 0; // call objects not yet destroyed, in any step
    LoadStepResult* step = nullptr;
    std::mt19937 random{1};
};

namespace {

// A logged-in device that answers every connect request with an offer.
class TargetDevice : public std::enable_shared_from_this<TargetDevice> {
public:
    TargetDevice(LoadState& state, PeerUuid id, std::size_t node)
        : state_(state), ws_(state.io), id_(id), node_(node) {}

    const PeerUuid& Id() const { return id_; }
    std::size_t Node() const { return node_; }
    bool LoggedIn() const { return loggedIn_; }
    bool Broken() const { return broken_; }

    void Start() {
        beast::get_lowest_layer(ws_).async_connect(
            state_.nodes[node_], [self = shared_from_this()](beast::error_code ec) {
                if (ec)
                    return self->Break();
                self->ws_.async_handshake("127.0.0.1", "/", [self](beast::error_code ec2) {
                    if (ec2)
                        return self->Break();
                    self->ws_.binary(true);
                    self->ws_.read_message_max(1u << 20);
                    self->Send(BuildLogin(self->id_));
                    self->Read();
                });
            });
    }

    void Stop() {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

private:
    void Read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                return self->Break();
            self->OnRecord(Received(self->buffer_));
            self->buffer_.consume(self->buffer_.size());
            self->Read();
        });
    }

    void OnRecord(std::span<const std::uint8_t> r);

    void Send(Bytes record) {
        queue_.push_back(std::move(record));
        if (queue_.size() == 1)
            WriteFront();
    }

    void WriteFront() {
        ws_.async_write(net::buffer(queue_.front()),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec)
                                return self->Break();
                            self->queue_.pop_front();
                            if (!self->queue_.empty())
                                self->WriteFront();
                        });
    }

    void Break() { broken_ = true; }

    LoadState& state_;
    Stream ws_;
    beast::flat_buffer buffer_;
    std::deque<Bytes> queue_;
    PeerUuid id_;
    std::size_t node_;
    bool loggedIn_ = false;
    bool broken_ = false;
};

// One caller program's call, on a link of its own.
class LoadCall : public std::enable_shared_from_this<LoadCall> {
public:
    LoadCall(LoadState& state, std::size_t seq, Clock::time_point scheduled,
             const TargetDevice& device, std::size_t callerNode)
        : state_(state), ws_(state.io), seq_(seq), scheduled_(scheduled), result_(state.step),
          call_(BuildCall(device.Id())), answer_(BuildSdpRecord(SIG_ANSWER, device.Id(), kSdp)),
          node_(callerNode), acrossNodes_(callerNode != device.Node()) {
        ++state_.live;
    }
    ~LoadCall() { --state_.live; }

    void Start() {
        state_.open.emplace(seq_, weak_from_this());
        beast::get_lowest_layer(ws_).async_connect(
            state_.nodes[node_], [self = shared_from_this()](beast::error_code ec) {
                if (ec)
                    return self->Fail("connect failed");
                self->stage_ = "WebSocket upgrade";
                self->ws_.async_handshake("127.0.0.1", "/", [self](beast::error_code ec2) {
                    if (ec2)
                        return self->Fail("link error");
                    self->ws_.binary(true);
                    self->ws_.read_message_max(1u << 20);
                    self->stage_ = "call reply";
                    self->ws_.async_write(net::buffer(self->call_),
                                          [self](beast::error_code ec3, std::size_t) {
                                              if (ec3)
                                                  return self->Fail("link error");
                                              self->Read();
                                          });
                });
            });
    }

    // The device holds the answer: the set-up is complete.
    void Complete() {
        if (done_)
            return;
        Finish(std::chrono::duration<double, std::milli>(Clock::now() - scheduled_).count());
        ++result_->completed;
        // A node that never answers the close must not hold the step open.
        beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(5));
        ws_.async_close(websocket::close_code::normal,
                        [self = shared_from_this()](beast::error_code) {});
    }

    // `why` with the step the call was waiting for goes into the step's failure counts.
    void Fail(const char* why) {
        if (done_)
            return;
        Finish(std::numeric_limits<double>::infinity());
        ++result_->failed;
        ++result_->failures[std::string(why) + " waiting for the " + stage_ +
                            (acrossNodes_ ? " (across nodes)" : " (same node)")];
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

private:
    void Finish(double ms) {
        done_ = true;
        result_->setupMs.push_back(ms);
        state_.open.erase(seq_);
        if (knownCaller_)
            state_.byCaller.erase(caller_);
    }

    void Read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                return self->Fail("link error"); // nothing once the call is done
            self->OnRecord(Received(self->buffer_));
            self->buffer_.consume(self->buffer_.size());
            if (!self->done_)
                self->Read();
        });
    }

    void OnRecord(std::span<const std::uint8_t> r) {
        if (r.size() < record::kHeaderSize)
            return;
        const auto type = ReadU32(r, record::kType);
        if (type == SIG_CALL_REPLY && r.size() >= record::kCallReplySize) {
            if (ReadU32(r, record::kCallReplyStatus) != static_cast<std::uint32_t>(Status::Ok))
                return Fail("refused");
            caller_ = ReadUuid(r, record::kCallReplyCaller);
            stage_ = "offer";
            knownCaller_ = true;
            state_.byCaller[caller_] = shared_from_this();
        } else if ((type == SIG_OFFER || type == SIG_OFFER_ICE) && !answered_) {
            answered_ = true;
            stage_ = "answer to reach the device";
            ws_.async_write(net::buffer(answer_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                if (ec)
                                    self->Fail("link error");
                            });
        }
    }

    LoadState& state_;
    Stream ws_;
    beast::flat_buffer buffer_;
    std::size_t seq_;
    Clock::time_point scheduled_;
    LoadStepResult* result_;
    Bytes call_;
    Bytes answer_;
    std::size_t node_;
    bool acrossNodes_;
    PeerUuid caller_;
    bool knownCaller_ = false;
    bool answered_ = false;
    const char* stage_ = "TCP connection";
    bool done_ = false;
};

void TargetDevice::OnRecord(std::span<const std::uint8_t> r) {
    if (r.size() < record::kHeaderSize + kUuidSize)
        return;
    switch (ReadU32(r, record::kType)) {
    case SIG_LOGIN_REPLY:
        loggedIn_ = r.size() >= record::kLoginReplySize &&
                    ReadU32(r, record::kLoginReplyStatus) == static_cast<std::uint32_t>(Status::Ok);
        break;
    case SIG_CONNECT_REQUEST:
        Send(BuildSdpRecord(SIG_OFFER, ReadUuid(r, record::kPeer), kSdp));
        break;
    case SIG_ANSWER:
        // Stamped by the platform with the identity it issued to the caller.
        if (auto it = state_.byCaller.find(ReadUuid(r, record::kPeer));
            it != state_.byCaller.end()) {
            const auto call = it->second; // completing drops the map's hold on it
            call->Complete();
        }
        break;
    default:
        break;
    }
}

} // namespace

CallLoad::CallLoad(net::io_context& io, std::vector<Tcp::endpoint> nodes,
                   std::size_t targetsPerNode)
    : state_(std::make_unique<LoadState>(io, std::move(nodes))) {
    const std::size_t count = targetsPerNode * state_->nodes.size();
    for (std::size_t i = 0; i < count; ++i) {
        const auto n = static_cast<std::uint32_t>(i + 1);
        state_->devices.push_back(std::make_shared<TargetDevice>(
            *state_, PeerUuid{{0x10AD0000u | n, n, 0x5678, n}}, i % state_->nodes.size()));
    }
}

CallLoad::~CallLoad() {
    for (auto& d : state_->devices)
        d->Stop();
    // Lets every handler that holds a device or a call run before the state goes.
    state_->io.poll();
}

bool CallLoad::LogIn() {
    for (auto& d : state_->devices)
        d->Start();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    auto allIn = [&] {
        for (auto& d : state_->devices)
            if (!d->LoggedIn())
                return false;
        return true;
    };
    while (!allIn() && Clock::now() < deadline)
        state_->io.run_one_for(std::chrono::milliseconds(100));
    return allIn();
}

LoadStepResult CallLoad::Run(double callsPerSecond, std::chrono::milliseconds length,
                             std::chrono::milliseconds grace) {
    LoadStepResult result;
    result.offeredPerSecond = callsPerSecond;
    state_->step = &result;
    const auto total =
        static_cast<std::size_t>(callsPerSecond * std::chrono::duration<double>(length).count());
    const auto start = Clock::now() + std::chrono::milliseconds(10);
    auto scheduledAt = [&](std::size_t k) {
        return start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(static_cast<double>(k) / callsPerSecond));
    };
    std::uniform_int_distribution<std::size_t> pickDevice(0, state_->devices.size() - 1);
    std::uniform_int_distribution<std::size_t> pickNode(0, state_->nodes.size() - 1);

    net::steady_timer timer(state_->io);
    std::size_t next = 0;
    std::function<void()> scheduleNext = [&] {
        if (next >= total)
            return;
        timer.expires_at(scheduledAt(next));
        timer.async_wait([&](beast::error_code ec) {
            if (ec)
                return;
            // Every call whose time has come starts now, however late the loop got here.
            const auto now = Clock::now();
            for (; next < total && scheduledAt(next) <= now; ++next) {
                const auto& device = *state_->devices[pickDevice(state_->random)];
                const auto node = pickNode(state_->random);
                result.crossNode += node != device.Node() ? 1 : 0;
                ++result.started;
                std::make_shared<LoadCall>(*state_, next, scheduledAt(next), device, node)->Start();
            }
            scheduleNext();
        });
    };
    scheduleNext();

    const auto deadline = scheduledAt(total) + grace;
    while ((next < total || !state_->open.empty()) && Clock::now() < deadline)
        state_->io.run_one_for(std::chrono::milliseconds(50));
    timer.cancel();
    // Whatever is still open failed; run until every call of this step is gone.
    std::vector<std::shared_ptr<LoadCall>> late;
    for (auto& [seq, call] : state_->open)
        if (auto c = call.lock())
            late.push_back(std::move(c));
    for (auto& c : late)
        c->Fail("deadline passed");
    late.clear();
    while (state_->live > 0)
        state_->io.run_one_for(std::chrono::milliseconds(50));
    state_->step = nullptr;
    return result;
}

} // namespace velanti::platform::bench
