// Two connections of the core library in this process, the offer and the answer handed over
// directly: the floor under the SDK's call set-up, which adds signalling around the same steps.
#pragma once

#include "setup_timeline.h"

namespace velanti::bench {

// Makes two connections with H.264 and PCMU (and, when `dataChannel`, the data channel the
// SDK's device side adds), connects them and frees them. Marks "core connections made",
// "core offer created", "core answer created", "core answer applied", "core offerer connected"
// and "core answerer connected". False when a step did not come within 10 s.
bool ConnectCorePair(SetupTimeline& timeline, bool dataChannel);

} // namespace velanti::bench
