#include "device_census.h"

#include "ws_client.h"

#include <chrono>
#include <memory>

namespace velanti::platform::chaos {

using velanti::platform::testing::WsClient;
using namespace std::chrono_literals;

std::optional<DeviceSet> ListedBy(int port) {
    try {
        WsClient viewer(static_cast<std::uint16_t>(port));
        viewer.Send(BuildDeviceListQuery());
        DeviceSet listed;
        std::size_t received = 0, total = 0;
        // A long list comes as several records, each saying how many devices there are in all.
        do {
            const auto r = viewer.Receive(3s);
            if (!r)
                return std::nullopt;
            if (r->size() < record::kDeviceListEntries || ReadU32(*r, 4) != SIG_DEVICE_LIST)
                continue;
            total = ReadU32(*r, record::kDeviceListTotal);
            for (std::size_t off = record::kDeviceListEntries; off + kUuidSize <= r->size();
                 off += kUuidSize, ++received)
                listed.insert(ReadUuid(*r, off));
        } while (received < total);
        return listed;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::size_t MissingFromSomeList(const std::vector<int>& ports,
                                const std::vector<PeerUuid>& expected) {
    std::vector<std::optional<DeviceSet>> lists;
    for (const int port : ports)
        lists.push_back(ListedBy(port));
    std::size_t missing = 0;
    for (const auto& id : expected) {
        for (const auto& list : lists) {
            if (!list || !list->contains(id)) {
                ++missing;
                break;
            }
        }
    }
    return missing;
}

} // namespace velanti::platform::chaos
