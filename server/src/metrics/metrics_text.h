// /metrics in the Prometheus text exposition format (version 0.0.4): one HELP and TYPE line per
// family, then its samples.
#pragma once

#include "metrics/platform_counters.h"
#include "metrics/redis_stats.h"

#include <cstddef>
#include <string>

namespace velanti::platform {

struct MetricsSnapshot {
    std::size_t devicesOnline = 0; // devices logged in on this node
    std::size_t links = 0;         // open WebSocket connections
    const PlatformCounters* counters = nullptr;
    const RedisStats* redis = nullptr; // null: a single node without Redis
    std::size_t knownNodes = 0;        // cluster nodes this one counts as live, itself included
};

std::string RenderMetrics(const MetricsSnapshot& m);

} // namespace velanti::platform
