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

struct IceList;

// Clears `set` and fills it from the entries of a received record: kind 0 → "stun:" + text,
// kinds 1 and 4 → "turn:" + text at the current TURN count, kind 2 → user, kind 3 →
// credential (completing a TURN entry). Texts that do not fit are cut; counts never pass the
// ten slots.
void FillIceServerSet(IceServerSet& set, const IceList& ice);

// Adds one server given by the application ("stun:", "turn:" or "turns:" URL, user and
// credential for TURN). Returns false, leaving `set` unchanged, for a missing or other scheme, a
// text that does not fit, no free slot, or a TURN server whose user or credential differ from
// those of a TURN server already added (the set holds one pair for all TURN URLs).
bool AddIceServer(IceServerSet& set, const char* url, const char* user, const char* credential);

} // namespace velanti
