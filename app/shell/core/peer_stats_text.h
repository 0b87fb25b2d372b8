// The text of the remote pane's statistics box: the call's round-trip time, the loss of what this
// side sends, the jitter of what it receives, both bitrates and the bandwidth target, one figure a
// line. A figure not measured yet shows as "-".
#pragma once

#include "velanti_open.h"

#include <QString>

namespace velanti::app {

QString PeerStatsText(const VelantiPeerStats& stats);

} // namespace velanti::app
