#include "device_fleet.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <deque>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <thread>

namespace velanti::platform::chaos {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using Tcp = net::ip::tcp;
using Stream = websocket::stream<beast::tcp_stream>;
using namespace std::chrono_literals;

namespace {

constexpr auto kFirstPause = 3s;
constexpr auto kLongestPause = 30s;
constexpr auto kLoginPatience = 10s;
const std::string kOfferSdp = "v=0\r\n" + std::string(1000, 'o') + "\r\n";

class FleetDevice;

} // namespace

struct FleetState {
    Tcp::endpoint proxy;
    std::vector<PeerUuid> ids;
    // One flag per device, written on the device's thread, read by the call stream.
    std::unique_ptr<std::atomic<bool>[]> online;
    std::atomic<std::size_t> onlineCount{0}, drops{0}, logins{0};
    std::vector<std::unique_ptr<net::io_context>> contexts;
    std::vector<std::shared_ptr<FleetDevice>> devices;
    std::vector<std::thread> threads;
};

namespace {

// One device. Everything runs on its I/O context's thread; a link attempt is one `Link`, so a late
// completion of an old link never touches the current one.
class FleetDevice : public std::enable_shared_from_this<FleetDevice> {
public:
    FleetDevice(net::io_context& io, FleetState& fleet, std::size_t index)
        : io_(io), fleet_(fleet), index_(index), timer_(io),
          random_(static_cast<unsigned>(index) + 1) {}

    void Start() { Connect(); }

private:
    struct Link {
        explicit Link(net::io_context& io) : ws(io) {}
        Stream ws;
        beast::flat_buffer buffer;
        std::deque<Bytes> outgoing;
        bool loggedIn = false;
        bool ended = false;
    };

    void Connect() {
        auto link = std::make_shared<Link>(io_);
        link_ = link;
        auto& tcp = beast::get_lowest_layer(link->ws);
        tcp.expires_after(5s);
        tcp.async_connect(fleet_.proxy, [self = shared_from_this(), link](beast::error_code ec) {
            if (ec)
                return self->End(link);
            link->ws.async_handshake("127.0.0.1", "/", [self, link](beast::error_code ec2) {
                if (ec2)
                    return self->End(link);
                beast::get_lowest_layer(link->ws).expires_never();
                link->ws.binary(true);
                link->ws.read_message_max(1u << 20);
                self->Send(link, BuildLogin(self->Id()));
                self->Read(link);
            });
        });
        timer_.expires_after(kLoginPatience);
        timer_.async_wait([self = shared_from_this(), link](beast::error_code ec) {
            if (!ec && !link->loggedIn)
                self->End(link);
        });
    }

    const PeerUuid& Id() const { return fleet_.ids[index_]; }

    void Read(const std::shared_ptr<Link>& link) {
        link->ws.async_read(
            link->buffer, [self = shared_from_this(), link](beast::error_code ec, std::size_t) {
                if (ec)
                    return self->End(link);
                const auto data = link->buffer.cdata();
                const std::span bytes(static_cast<const std::uint8_t*>(data.data()), data.size());
                self->OnRecord(link, bytes);
                link->buffer.consume(link->buffer.size());
                self->Read(link);
            });
    }

    void OnRecord(const std::shared_ptr<Link>& link, std::span<const std::uint8_t> r) {
        if (r.size() < record::kHeaderSize)
            return;
        switch (ReadU32(r, 4)) {
        case SIG_LOGIN_REPLY:
            if (r.size() == record::kLoginReplySize && ReadU32(r, record::kLoginReplyStatus) == 0 &&
                !link->loggedIn) {
                link->loggedIn = true;
                failures_ = 0;
                timer_.cancel();
                fleet_.online[index_] = true;
                ++fleet_.onlineCount;
                ++fleet_.logins;
            }
            break;
        case SIG_CONNECT_REQUEST:
            if (r.size() >= 24)
                Send(link, BuildSdpRecord(SIG_OFFER, ReadUuid(r, 8), kOfferSdp));
            break;
        default: // answers, and anything the platform adds later
            break;
        }
    }

    void Send(const std::shared_ptr<Link>& link, Bytes record) {
        link->outgoing.push_back(std::move(record));
        if (link->outgoing.size() == 1)
            WriteNext(link);
    }

    void WriteNext(const std::shared_ptr<Link>& link) {
        link->ws.async_write(net::buffer(link->outgoing.front()),
                             [self = shared_from_this(), link](beast::error_code ec, std::size_t) {
                                 if (ec)
                                     return self->End(link);
                                 link->outgoing.pop_front();
                                 if (!link->outgoing.empty())
                                     self->WriteNext(link);
                             });
    }

    // The link is over, whatever ended it: offline until the next attempt after a pause.
    void End(const std::shared_ptr<Link>& link) {
        if (link->ended || link != link_)
            return;
        link->ended = true;
        beast::error_code ignored;
        beast::get_lowest_layer(link->ws).socket().close(ignored);
        if (link->loggedIn) {
            fleet_.online[index_] = false;
            --fleet_.onlineCount;
            ++fleet_.drops;
        } else {
            ++failures_;
        }
        const auto doubling = std::min(failures_, 4);
        auto pause =
            std::min<std::chrono::milliseconds>(kFirstPause * (1 << doubling), kLongestPause);
        pause += std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 999)(random_));
        timer_.cancel();
        timer_.expires_after(pause);
        timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec)
                self->Connect();
        });
    }

    net::io_context& io_;
    FleetState& fleet_;
    std::size_t index_;
    net::steady_timer timer_;
    std::minstd_rand random_;
    std::shared_ptr<Link> link_;
    int failures_ = 0;
};

} // namespace

DeviceFleet::DeviceFleet(Tcp::endpoint proxy, std::size_t devices, std::size_t threads)
    : state_(std::make_unique<FleetState>()) {
    state_->proxy = proxy;
    state_->online = std::make_unique<std::atomic<bool>[]>(devices);
    for (std::size_t i = 0; i < devices; ++i) {
        const auto n = static_cast<std::uint32_t>(i + 1);
        state_->ids.push_back(PeerUuid{{0xC4A05000u, n, 0xD371CE00u, n}});
        state_->online[i] = false;
    }
    threads = std::max<std::size_t>(1, threads);
    for (std::size_t t = 0; t < threads; ++t)
        state_->contexts.push_back(std::make_unique<net::io_context>(1));
    for (std::size_t i = 0; i < devices; ++i)
        state_->devices.push_back(
            std::make_shared<FleetDevice>(*state_->contexts[i % threads], *state_, i));
    // The first logins are spread over a second per 1,000 devices, as devices that power up.
    for (std::size_t i = 0; i < devices; ++i) {
        auto& io = *state_->contexts[i % threads];
        auto start = std::make_shared<net::steady_timer>(io, std::chrono::microseconds(i * 1000));
        start->async_wait([start, device = state_->devices[i]](beast::error_code ec) {
            if (!ec)
                device->Start();
        });
    }
    for (auto& io : state_->contexts)
        state_->threads.emplace_back([&io = *io] { io.run(); });
}

DeviceFleet::~DeviceFleet() {
    for (auto& io : state_->contexts)
        io->stop();
    for (auto& t : state_->threads)
        t.join();
    state_->devices.clear();
}

const std::vector<PeerUuid>& DeviceFleet::Ids() const {
    return state_->ids;
}

std::size_t DeviceFleet::Online() const {
    return state_->onlineCount;
}

std::optional<PeerUuid> DeviceFleet::RandomOnline() const {
    thread_local std::minstd_rand random(std::random_device{}());
    const auto n = state_->ids.size();
    for (int tries = 0; tries < 50; ++tries) {
        const auto i = std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
        if (state_->online[i])
            return state_->ids[i];
    }
    return std::nullopt;
}

std::size_t DeviceFleet::Drops() const {
    return state_->drops;
}

std::size_t DeviceFleet::Logins() const {
    return state_->logins;
}

} // namespace velanti::platform::chaos
