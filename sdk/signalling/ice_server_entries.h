// Filling an instance's IceServerSet: from the ICE entries of a received record, and from servers
// the application adds.
#pragma once

#include "runtime/ice_server_set.h"

namespace velanti {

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
