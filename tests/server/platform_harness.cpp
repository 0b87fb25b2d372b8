/*
 * Starts a Server on loopback at a port the system picks, runs its io_context on a thread of its
 * own, and on destruction stops the server on that thread before joining it. The free helpers
 * drive a WsClient one record at a time: ExpectRecord checks the length and type header, Login
 * reads the status from the login reply, and DeviceList gathers a list that may span several
 * records.
 */
#include "platform_harness.h"

#include "log.h"

#include <boost/asio/post.hpp>

#include <future>

namespace velanti::platform::testing {

RunningPlatform::RunningPlatform(Options options) {
    SetLogLevel(LogLevel::Warn);
    RaiseFdLimit();
    options.listen = "127.0.0.1";
    // Port 0 lets the system choose a free port, which is read back after Start.
    options.port = 0;
    std::string error;
    server_ = std::make_unique<Server>(io_, options, error);
    // Start runs only if construction reported no error, and either error is thrown.
    if (error.empty())
        server_->Start(error);
    if (!error.empty())
        throw std::runtime_error(error);
    port_ = server_->Port();
    thread_ = std::thread([this] { io_.run(); });
}

RunningPlatform::~RunningPlatform() {
    // Stop is posted so that it runs on the io thread. Its completion stops io_, which lets run()
    // return and the join finish. The server is destroyed only after the thread is gone.
    boost::asio::post(io_, [this] { server_->Stop([this] { io_.stop(); }); });
    thread_.join();
    server_.reset();
}

Bytes ExpectRecord(WsClient& c, std::uint32_t type) {
    auto r = c.Receive();
    if (!r) {
        ADD_FAILURE() << "no record of type 0x" << std::hex << type;
        return {};
    }
    EXPECT_GE(r->size(), 8u);
    if (r->size() >= 8) {
        EXPECT_EQ(ReadU32(*r, 0), r->size());
        EXPECT_EQ(ReadU32(*r, 4), type) << "expected type 0x" << std::hex << type;
    }
    return *r;
}

std::uint32_t Login(WsClient& c, const PeerUuid& id) {
    c.Send(BuildLogin(id));
    const Bytes r = ExpectRecord(c, SIG_LOGIN_REPLY);
    if (r.size() != record::kLoginReplySize) {
        ADD_FAILURE() << "login reply of " << r.size() << " bytes";
        // ~0u tells a malformed reply apart from any status a well-formed reply can carry.
        return ~0u;
    }
    EXPECT_EQ(ReadUuid(r, 8), id);
    return ReadU32(r, 24);
}

std::set<std::string> DeviceList(WsClient& c) {
    c.Send(BuildDeviceListQuery());
    std::set<std::string> ids;
    std::size_t total = 0;
    // A long list arrives as several records, each saying how many devices there are in all.
    do {
        const Bytes r = ExpectRecord(c, SIG_DEVICE_LIST);
        // A record too short for the count ends the loop instead of spinning.
        if (r.size() < 12)
            return ids;
        total = ReadU32(r, 8);
        // After the 12-byte header, the body is whole 16-byte ids.
        EXPECT_EQ((r.size() - 12) % 16, 0u);
        for (std::size_t off = 12; off + 16 <= r.size(); off += 16)
            ids.insert(ReadUuid(r, off).Text());
    } while (ids.size() < total);
    EXPECT_EQ(ids.size(), total);
    return ids;
}

void ExpectNothingPending(WsClient& c) {
    // A list round trip: any record already waiting arrives first and fails ExpectRecord's type
    // check.
    DeviceList(c);
}

PeerUuid Id(const char* text) {
    return *PeerUuid::Parse(text);
}

} // namespace velanti::platform::testing
