// Raw WebSocket clients as devices and viewers of a node: log in, wait for a record, read the
// device list. A file uses these or platform_harness.h's, not both: their functions take the
// same WsClient, so argument-dependent lookup finds platform_harness.h's DeviceList beside this
// one whatever the file's using-declarations say, and the call is ambiguous.
#pragma once

#include "byte_order.h"
#include "ws_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>

namespace velanti::testing {

using platform::Bytes;
using platform::PeerUuid;
using platform::testing::WsClient;

// The next record of `type`, skipping others; nothing if none comes in time.
inline std::optional<Bytes> NextRecord(WsClient& c, std::uint32_t type,
                                       std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        auto r = c.Receive(std::chrono::milliseconds(100));
        if (r && platform::ReadU32(*r, 4) == type)
            return r;
    }
    return std::nullopt;
}

inline bool LoggedIn(WsClient& c, const PeerUuid& id) {
    c.Send(platform::BuildLogin(id));
    const auto reply = NextRecord(c, platform::SIG_LOGIN_REPLY, std::chrono::seconds(10));
    return reply && platform::ReadU32(*reply, 24) == 0;
}

// The identities in one device list `viewer` asks for (empty when none comes).
inline std::set<std::string> DeviceList(WsClient& viewer) {
    std::set<std::string> listed;
    viewer.Send(platform::BuildDeviceListQuery());
    const auto list = NextRecord(viewer, platform::SIG_DEVICE_LIST, std::chrono::seconds(5));
    if (list)
        for (std::size_t off = 12; off + 16 <= list->size(); off += 16)
            listed.insert(platform::ReadUuid(*list, off).Text());
    return listed;
}

} // namespace velanti::testing
