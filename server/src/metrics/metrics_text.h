// /metrics in the Prometheus text exposition format (version 0.0.4): one HELP and TYPE line per
// family, then its samples.
#pragma once

#include "cluster/cluster_counters.h"
#include "metrics/platform_counters.h"
#include "metrics/redis_stats.h"

#include <cstddef>
#include <string>

namespace velanti::platform {

struct MetricsSnapshot {
    std::size_t devicesOnline = 0; // devices logged in on this node
    std::size_t links = 0;         // open WebSocket connections
    const PlatformCounters* counters = nullptr;
    // Refusals of the node's limits and of its cluster (rate limits, caps, seals, deadlines).
    const ClusterCounters* limits = nullptr;
    const RedisStats* redis = nullptr; // null: a single node without Redis
    std::size_t knownNodes = 0;        // cluster nodes this one counts as live, itself included
};

std::string RenderMetrics(const MetricsSnapshot& m);

} // namespace velanti::platform
