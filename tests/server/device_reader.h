// How a device reads the ICE servers out of SIG_CONNECT_REQUEST and SIG_OFFER_ICE, written
// independently of the platform's builder so the tests check the layout against the device's
// reading rules rather than against the builder itself.
#pragma once

#include "record.h"

#include <string>
#include <vector>

namespace velanti::platform::testing {

struct DeviceIceView {
    std::vector<std::string> stunUrls; // "stun:" + text
    std::vector<std::string> turnUrls; // slot per credential-completed TURN server
    int turnCount = 0;
    std::string turnUser;
    std::string turnCredential;
};

// Entry k (k < signed count at 28, k < 8): kind at 29 + k, text at 37 + position.
// Kind 0 adds a STUN URL; kinds 1 and 4 write TURN slot [turnCount]; kind 2 sets the user,
// kind 3 the credential and completes a TURN server; other kinds take no text.
inline DeviceIceView ReadIceLikeADevice(const Bytes& r) {
    DeviceIceView v;
    std::vector<std::string> slots(10);
    const auto count = static_cast<int>(static_cast<signed char>(r.at(28)));
    std::size_t pos = 0;
    for (int k = 0; k < count && k < 8; ++k) {
        const std::uint8_t kind = r.at(29 + static_cast<std::size_t>(k));
        if (kind > 4)
            continue;
        std::string text;
        for (std::size_t i = 37 + pos; i < r.size() && r[i] != 0; ++i)
            text.push_back(static_cast<char>(r[i]));
        pos += text.size() + 1;
        if (kind == 0)
            v.stunUrls.push_back("stun:" + text);
        else if (kind == 1 || kind == 4)
            slots.at(static_cast<std::size_t>(v.turnCount)) = "turn:" + text;
        else if (kind == 2)
            v.turnUser = text;
        else {
            v.turnCredential = text;
            ++v.turnCount;
        }
    }
    v.turnUrls.assign(slots.begin(), slots.begin() + v.turnCount);
    return v;
}

} // namespace velanti::platform::testing
