// What one link may do, as its access token says: log in as one device (the token's `sub`) and
// call and list the devices of its `calls` claim. Without access tokens configured every link
// gets Grants::Anyone().
#pragma once

#include "peer_uuid.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace velanti::platform {

struct Grants {
    bool fromToken = false;           // false: the platform checks no tokens; all is allowed
    std::optional<PeerUuid> deviceId; // `sub`: the one identity it may log in as
    bool callsAll = false;            // `calls` is ["*"]
    std::vector<PeerUuid> calls;

    static Grants Anyone() { return {}; }

    bool MayLogInAs(const PeerUuid& id) const {
        return !fromToken || (deviceId && *deviceId == id);
    }
    bool MayCall(const PeerUuid& id) const {
        return !fromToken || callsAll || std::find(calls.begin(), calls.end(), id) != calls.end();
    }
};

} // namespace velanti::platform
