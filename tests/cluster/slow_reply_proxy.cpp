#include "slow_reply_proxy.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace velanti::platform::testing {

namespace net = boost::asio;
using Tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// One relayed connection. Client bytes go to Redis at once; Redis's bytes go back after the
// delay, in order, until the client sends SUBSCRIBE.
class Relay : public std::enable_shared_from_this<Relay> {
public:
    Relay(Tcp::socket client, net::io_context& io, std::chrono::milliseconds delay)
        : client_(std::move(client)), redis_(io), timer_(io), delay_(delay) {}

    void Start(const Tcp::endpoint& redis) {
        redis_.async_connect(redis, [self = shared_from_this()](boost::system::error_code ec) {
            if (ec)
                return self->Close();
            self->FromClient();
            self->FromRedis();
        });
    }

private:
    struct Held {
        Clock::time_point due;
        std::string bytes;
    };

    void FromClient() {
        client_.async_read_some(net::buffer(up_), [self = shared_from_this()](
                                                      boost::system::error_code ec, std::size_t n) {
            if (ec)
                return self->Close();
            std::string bytes(self->up_.data(), n);
            // A subscriber connection PINGs once before it subscribes: from its SUBSCRIBE on,
            // its traffic passes at once.
            if (!self->subscriber_) {
                std::string upper = bytes;
                std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
                self->subscriber_ = upper.find("SUBSCRIBE") != std::string::npos;
            }
            boost::system::error_code wec;
            net::write(self->redis_, net::buffer(bytes), wec);
            if (wec)
                return self->Close();
            self->FromClient();
        });
    }

    void FromRedis() {
        redis_.async_read_some(
            net::buffer(down_),
            [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                if (ec)
                    return self->Close();
                const auto delay = self->subscriber_ ? std::chrono::milliseconds(0) : self->delay_;
                self->held_.push_back({Clock::now() + delay, std::string(self->down_.data(), n)});
                if (self->held_.size() == 1)
                    self->ReleaseWhenDue();
                self->FromRedis();
            });
    }

    void ReleaseWhenDue() {
        timer_.expires_at(held_.front().due);
        timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (ec)
                return;
            while (!self->held_.empty() && self->held_.front().due <= Clock::now()) {
                boost::system::error_code wec;
                net::write(self->client_, net::buffer(self->held_.front().bytes), wec);
                if (wec)
                    return self->Close();
                self->held_.pop_front();
            }
            if (!self->held_.empty())
                self->ReleaseWhenDue();
        });
    }

    void Close() {
        boost::system::error_code ignored;
        client_.close(ignored);
        redis_.close(ignored);
        timer_.cancel();
    }

    Tcp::socket client_;
    Tcp::socket redis_;
    net::steady_timer timer_;
    std::chrono::milliseconds delay_;
    std::array<char, 16384> up_{};
    std::array<char, 16384> down_{};
    std::deque<Held> held_;
    bool subscriber_ = false;
};

} // namespace

struct SlowReplyProxy::Impl {
    net::io_context io;
    Tcp::acceptor acceptor{io, Tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)};
    Tcp::endpoint redis;
    std::chrono::milliseconds delay;
    std::thread thread;

    void Accept() {
        acceptor.async_accept([this](boost::system::error_code ec, Tcp::socket client) {
            if (ec)
                return;
            std::make_shared<Relay>(std::move(client), io, delay)->Start(redis);
            Accept();
        });
    }
};

SlowReplyProxy::SlowReplyProxy(std::uint16_t redisPort, std::chrono::milliseconds replyDelay)
    : impl_(std::make_unique<Impl>()) {
    impl_->redis = Tcp::endpoint(net::ip::make_address("127.0.0.1"), redisPort);
    impl_->delay = replyDelay;
    impl_->Accept();
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

SlowReplyProxy::~SlowReplyProxy() {
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t SlowReplyProxy::Port() const {
    return impl_->acceptor.local_endpoint().port();
}

} // namespace velanti::platform::testing
