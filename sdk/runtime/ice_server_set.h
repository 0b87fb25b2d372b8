// IceServerSet: the STUN and TURN servers an instance learnt from the last connection request
// or offer. Texts are NUL-terminated and hold at most 255 characters, prefix included.
#pragma once

#include <cstdint>

namespace velanti {

struct IceServerSet {
    static constexpr int kSlots = 10;
    static constexpr int kTextSize = 256;
    char stunUrls[kSlots][kTextSize];
    int32_t stunCount;
    char turnUrls[kSlots][kTextSize];
    int32_t turnCount; // complete TURN entries, counted by credentials
    char turnUser[kTextSize];
    char turnCredential[kTextSize];
};

} // namespace velanti
