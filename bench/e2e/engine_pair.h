// Two bare webrtcbin elements in this process, configured only as far as loopback needs (no UPnP
// probe, ICE on 127.0.0.1), every other setting the engine's own: the reference the core library
// and the SDK are measured against.
#pragma once

#include "setup_timeline.h"

namespace velanti::bench {

// Makes two webrtcbin pipelines with an H.264 and a PCMU transceiver and a data channel, offer
// and answer without trickle, and waits until both report connected; then frees them. Marks
// "engine pipelines made", "engine offer created", "engine answer created", "engine answer
// applied", "engine offerer connected" and "engine answerer connected". False when a step did
// not come within 10 s.
bool ConnectEnginePair(SetupTimeline& timeline);

} // namespace velanti::bench
