// A WebSocket client for the platform tests, made with Beast: binary frames, one pending read
// at all times so pings are answered while the test waits.
#pragma once

#include "record.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velanti::platform::testing {

// What an upgrade request carries besides the WebSocket fields.
struct UpgradeRequestOptions {
    std::string target = "/";
    std::vector<std::pair<std::string, std::string>> fields; // e.g. {"Authorization", "Bearer x"}
};

UpgradeRequestOptions WithBearer(const std::string& token);

// The platform's answer to an upgrade request that is sent and then left: its status and its
// WWW-Authenticate field.
struct UpgradeAnswer {
    unsigned status = 0; // 0: no answer
    std::string challenge;
};
UpgradeAnswer TryUpgrade(std::uint16_t port, const UpgradeRequestOptions& request);

class WsClient {
public:
    // Frames, pings included, are only processed inside Receive() and WaitClosed(): a client
    // the test stops calling is a peer that no longer answers.
    // Connects to 127.0.0.1:port and upgrades; throws std::runtime_error on failure.
    explicit WsClient(std::uint16_t port, const UpgradeRequestOptions& request = {});
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    void Send(const Bytes& record);
    void SendText(const std::string& text);
    // The next received binary payload, or nothing when none arrives in time or the link ended.
    std::optional<Bytes> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(3));
    // True once the server has ended the link (close frame or reset), waiting up to `timeout`.
    bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(3));

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Many logged-in links sharing one I/O context (one descriptor each), for tests that need
// thousands of devices online.
class DeviceCrowd {
public:
    // Connects one link per identity and logs each in; throws when a login is not accepted.
    DeviceCrowd(std::uint16_t port, const std::vector<PeerUuid>& ids);
    ~DeviceCrowd();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace velanti::platform::testing
