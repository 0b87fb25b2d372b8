#include "platform_harness.h"

#include "log.h"

#include <boost/asio/post.hpp>

#include <future>

namespace velanti::platform::testing {

RunningPlatform::RunningPlatform(Options options) {
    set_log_level(LogLevel::warn);
    raise_fd_limit();
    options.listen = "127.0.0.1";
    options.port = 0;
    std::string error;
    server_ = std::make_unique<Server>(io_, options, error);
    if (error.empty())
        server_->start(error);
    if (!error.empty())
        throw std::runtime_error(error);
    port_ = server_->port();
    thread_ = std::thread([this] { io_.run(); });
}

RunningPlatform::~RunningPlatform() {
    boost::asio::post(io_, [this] { server_->stop([this] { io_.stop(); }); });
    thread_.join();
    server_.reset();
}

Bytes expect_record(WsClient& c, std::uint32_t type) {
    auto r = c.receive();
    if (!r) {
        ADD_FAILURE() << "no record of type 0x" << std::hex << type;
        return {};
    }
    EXPECT_GE(r->size(), 8u);
    if (r->size() >= 8) {
        EXPECT_EQ(read_u32(*r, 0), r->size());
        EXPECT_EQ(read_u32(*r, 4), type) << "expected type 0x" << std::hex << type;
    }
    return *r;
}

std::uint32_t login(WsClient& c, const PeerUuid& id) {
    c.send(build_login(id));
    const Bytes r = expect_record(c, sig::login_reply);
    if (r.size() != login_reply_size) {
        ADD_FAILURE() << "login reply of " << r.size() << " bytes";
        return ~0u;
    }
    EXPECT_EQ(read_uuid(r, 8), id);
    return read_u32(r, 24);
}

std::set<std::string> device_list(WsClient& c) {
    c.send(build_device_list_query());
    std::set<std::string> ids;
    std::size_t total = 0;
    // A long list arrives as several records, each saying how many devices there are in all.
    do {
        const Bytes r = expect_record(c, sig::device_list);
        if (r.size() < 12)
            return ids;
        total = read_u32(r, 8);
        EXPECT_EQ((r.size() - 12) % 16, 0u);
        for (std::size_t off = 12; off + 16 <= r.size(); off += 16)
            ids.insert(read_uuid(r, off).text());
    } while (ids.size() < total);
    EXPECT_EQ(ids.size(), total);
    return ids;
}

void expect_nothing_pending(WsClient& c) {
    device_list(c);
}

PeerUuid id(const char* text) {
    return *PeerUuid::parse(text);
}

} // namespace velanti::platform::testing
