/*
 * Renders a MetricsSnapshot as Prometheus text: Family writes the HELP and TYPE header of a
 * metric, Sample writes one value line, and RenderMetrics calls them in a fixed order. The two
 * node gauges always appear; login and call counters only when counters is set, limit refusals
 * only when limits is set, and the Redis families, the node-message rejections and the cluster
 * node count only when redis is set.
 */
#include "metrics/metrics_text.h"

#include <atomic>
#include <cstdio>
#include <initializer_list>

namespace velanti::platform {

namespace {

// The reply records' status names in lower case, as label values.
constexpr const char* kStatusNames[PlatformCounters::kStatuses] = {
    "ok", "invalid_id", "not_allowed", "target_offline", "id_in_use", "too_many_calls"};

// A family's two header lines must come before its samples; the help text is written as given,
// with no escaping.
void Family(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

void Sample(std::string& out, const char* name, const std::string& labels, double value) {
    char number[64];
    // %.17g prints enough digits to round-trip any double, so counts up to 2^53 come out exact,
    // and 42 prints as "42".
    std::snprintf(number, sizeof number, "%.17g", value);
    out += name;
    if (!labels.empty())
        out += "{" + labels + "}";
    out += ' ';
    out += number;
    out += '\n';
}

// Only the statuses an answer of the kind can carry: a login is never "target offline".
void ByStatus(std::string& out, const char* name, const char* help,
              const std::array<std::uint64_t, PlatformCounters::kStatuses>& by,
              std::initializer_list<Status> statuses) {
    // One counter family with a sample per listed status, zero counts included.
    Family(out, name, "counter", help);
    // A status beyond kStatusNames' range is skipped instead of indexing past the names.
    for (const Status status : statuses)
        if (const auto i = static_cast<std::size_t>(status); i < by.size())
            Sample(out, name, std::string("status=\"") + kStatusNames[i] + "\"",
                   static_cast<double>(by[i]));
}

} // namespace

std::string RenderMetrics(const MetricsSnapshot& m) {
    std::string out;
    Family(out, "velanti_devices_online", "gauge", "Devices logged in on this node.");
    Sample(out, "velanti_devices_online", "", static_cast<double>(m.devicesOnline));
    Family(out, "velanti_links_open", "gauge", "Open WebSocket connections on this node.");
    Sample(out, "velanti_links_open", "", static_cast<double>(m.links));
    if (m.counters) {
        ByStatus(out, "velanti_logins_total",
                 "Device logins answered, by status (ok: logged in; others: refused).",
                 m.counters->logins,
                 {Status::Ok, Status::InvalidId, Status::NotAllowed, Status::IdInUse});
        ByStatus(out, "velanti_calls_total",
                 "Calls answered, by status (ok: set up; others: refused).", m.counters->calls,
                 {Status::Ok, Status::InvalidId, Status::NotAllowed, Status::TargetOffline,
                  Status::TooManyCalls});
    }
    const auto count = [&out](const char* name, const char* help,
                              const std::atomic<std::uint64_t>& value) {
        Family(out, name, "counter", help);
        // The shared counters are atomics read with relaxed order: each value is read on its own,
        // so values in one scrape need not agree with one another.
        Sample(out, name, "", static_cast<double>(value.load(std::memory_order_relaxed)));
    };
    if (m.limits) {
        count("velanti_logins_rate_limited_total",
              "Logins left unanswered because the link logged in faster than its budget.",
              m.limits->loginsRefused.rateLimited);
        count("velanti_device_lists_dropped_total",
              "Device-list queries dropped because the link asked faster than its budget.",
              m.limits->listsRefused);
        count("velanti_connections_refused_total",
              "Connections refused because their address already held its share.",
              m.limits->connectionsRefused);
    }
    // Without Redis the node runs alone, so the seal, Redis and cluster families are left out; the
    // limit counters above are still written.
    if (!m.redis)
        return out;
    if (m.limits) {
        count("velanti_node_messages_rejected_total",
              "Node messages dropped because their seal did not verify (forged, replayed, stale).",
              m.limits->nodeMessagesRejected);
        count("velanti_redis_timeouts_total", "Redis commands that passed their deadline.",
              m.limits->redisTimeouts);
    }
    const RedisStats& r = *m.redis;
    Family(out, "velanti_redis_up", "gauge", "1 while this node's Redis connection is up.");
    Sample(out, "velanti_redis_up", "", r.connected ? 1 : 0);
    Family(out, "velanti_redis_connects_total", "counter",
           "Times the Redis connection came up (back after an absence, or the first time).");
    Sample(out, "velanti_redis_connects_total", "", static_cast<double>(r.connects));
    Family(out, "velanti_redis_losses_total", "counter", "Times Redis went away.");
    Sample(out, "velanti_redis_losses_total", "", static_cast<double>(r.losses));
    Family(out, "velanti_redis_command_seconds", "histogram",
           "Time from sending a Redis command to its answer.");
    std::uint64_t cumulative = 0;
    // Prometheus buckets are cumulative while buckets holds per-range counts, so each le line
    // carries the running sum: counts {3, 1, 0, ...} give le="0.0005" 3, le="0.001" 4, and so on.
    for (std::size_t i = 0; i < RedisStats::kBounds.size(); ++i) {
        cumulative += r.buckets[i];
        char le[32];
        std::snprintf(le, sizeof le, "%g", RedisStats::kBounds[i]);
        Sample(out, "velanti_redis_command_seconds_bucket", std::string("le=\"") + le + "\"",
               static_cast<double>(cumulative));
    }
    // The +Inf bucket is count, which includes commands slower than the last bound that Observe
    // put in no bucket: with 5 answered and 4 within 2.5 s, +Inf reads 5.
    Sample(out, "velanti_redis_command_seconds_bucket", "le=\"+Inf\"",
           static_cast<double>(r.count));
    Sample(out, "velanti_redis_command_seconds_sum", "", r.sumSeconds);
    Sample(out, "velanti_redis_command_seconds_count", "", static_cast<double>(r.count));
    Family(out, "velanti_cluster_nodes", "gauge",
           "Cluster nodes this node counts as live, itself included.");
    Sample(out, "velanti_cluster_nodes", "", static_cast<double>(m.knownNodes));
    return out;
}

} // namespace velanti::platform
