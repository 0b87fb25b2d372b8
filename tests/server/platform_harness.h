// The real platform running on its own I/O thread inside the test process, on 127.0.0.1 with
// a free port, plus the record helpers the platform tests share.
#pragma once

#include "record.h"
#include "server.h"
#include "ws_client.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>

namespace velanti::platform::testing {

class RunningPlatform {
public:
    explicit RunningPlatform(Options options = {});
    ~RunningPlatform();

    std::uint16_t Port() const { return port_; }
    std::unique_ptr<WsClient> Connect(const UpgradeRequestOptions& request = {}) const {
        return std::make_unique<WsClient>(port_, request);
    }

private:
    boost::asio::io_context io_;
    std::unique_ptr<Server> server_;
    std::thread thread_;
    std::uint16_t port_ = 0;
};

// The next record on `c`, which must be of `type` (a gtest failure otherwise).
Bytes ExpectRecord(WsClient& c, std::uint32_t type);
// Logs `c` in as `id` and returns the reply's status.
std::uint32_t Login(WsClient& c, const PeerUuid& id);
// Sends a device list query and returns the identities of the reply, which must be the next
// record on `c`; this also proves that everything `c` sent before was handled.
std::set<std::string> DeviceList(WsClient& c);
// Fails the test if `c` holds a record that arrived before a fresh device list reply.
void ExpectNothingPending(WsClient& c);

PeerUuid Id(const char* text);

} // namespace velanti::platform::testing
