#include "chaos_processes.h"

#include <hiredis/hiredis.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace velanti::platform::chaos {

using namespace std::chrono_literals;
using velanti::testing::FreeTcpPort;

namespace {

std::string Local(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

std::string TempPath(const std::string& what, int port) {
    return "/tmp/velanti-chaos-" + std::to_string(getpid()) + "-" + what + "-" +
           std::to_string(port);
}

std::string ReplyText(const redisReply& r) {
    switch (r.type) {
    case REDIS_REPLY_INTEGER:
        return std::to_string(r.integer);
    case REDIS_REPLY_ARRAY: {
        std::string out;
        for (std::size_t i = 0; i < r.elements; ++i)
            out += (i ? "\n" : "") + ReplyText(*r.element[i]);
        return out;
    }
    case REDIS_REPLY_NIL:
        return "(nil)";
    case REDIS_REPLY_ERROR:
        return "ERR " + std::string(r.str, r.len);
    default:
        return std::string(r.str, r.len);
    }
}

} // namespace

std::optional<std::string> RedisCommand(int port, const std::vector<std::string>& args) {
    redisContext* c = redisConnectWithTimeout("127.0.0.1", port, timeval{2, 0});
    if (!c || c->err) {
        if (c)
            redisFree(c);
        return std::nullopt;
    }
    redisSetTimeout(c, timeval{2, 0});
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const auto& a : args) {
        argv.push_back(a.data());
        lengths.push_back(a.size());
    }
    std::optional<std::string> text;
    if (auto* reply = static_cast<redisReply*>(
            redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data()))) {
        text = ReplyText(*reply);
        freeReplyObject(reply);
    }
    redisFree(c);
    return text;
}

RedisServer::RedisServer(std::optional<int> primaryPort)
    : port_(FreeTcpPort()), primaryPort_(primaryPort),
      snapshot_("velanti-chaos-" + std::to_string(port_) + ".rdb") {
    Start();
}

RedisServer::~RedisServer() {
    process_->Stop();
    unlink(("/tmp/" + snapshot_).c_str());
}

void RedisServer::Start() {
    std::vector<std::string> argv{"/usr/bin/redis-server",
                                  "--port",
                                  std::to_string(port_),
                                  "--bind",
                                  "127.0.0.1",
                                  "--save",
                                  "",
                                  "--appendonly",
                                  "no",
                                  "--daemonize",
                                  "no"};
    // A replica's full sync writes a snapshot even without --save: keep it in /tmp.
    argv.insert(argv.end(), {"--dir", "/tmp", "--dbfilename", snapshot_});
    if (primaryPort_)
        argv.insert(argv.end(), {"--replicaof", "127.0.0.1", std::to_string(*primaryPort_)});
    process_ = std::make_unique<ChildProcess>(argv);
    if (!process_->WaitForOutput("Ready to accept connections", 10s))
        throw std::runtime_error("redis-server did not start: " + process_->Output());
}

Sentinels::Sentinels(const std::string& master, int primaryPort) : master_(master) {
    for (int i = 0; i < 3; ++i) {
        const int port = FreeTcpPort();
        // Sentinel rewrites its configuration file, so each one has its own.
        const std::string config = TempPath("sentinel", port) + ".conf";
        std::ofstream out(config);
        out << "port " << port << "\nbind 127.0.0.1\ndaemonize no\n"
            << "sentinel monitor " << master << " 127.0.0.1 " << primaryPort << " 2\n"
            << "sentinel down-after-milliseconds " << master << " 8000\n"
            << "sentinel failover-timeout " << master << " 10000\n"
            << "sentinel parallel-syncs " << master << " 1\n";
        out.close();
        ports_.push_back(port);
        configs_.push_back(config);
        processes_.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/redis-sentinel", config}));
        if (!processes_.back()->WaitForOutput("+monitor", 10s))
            throw std::runtime_error("redis-sentinel did not start: " +
                                     processes_.back()->Output());
    }
}

Sentinels::~Sentinels() {
    for (auto& p : processes_)
        p->Stop();
    for (const auto& c : configs_)
        unlink(c.c_str());
}

std::string Sentinels::List() const {
    std::string list;
    for (const int port : ports_)
        list += (list.empty() ? "" : ",") + Local(port);
    return list;
}

std::optional<int> Sentinels::PrimaryPort() const {
    const auto reply =
        RedisCommand(ports_.front(), {"SENTINEL", "get-master-addr-by-name", master_});
    const auto newline = reply ? reply->find('\n') : std::string::npos;
    if (newline == std::string::npos)
        return std::nullopt;
    return std::stoi(reply->substr(newline + 1));
}

bool Sentinels::Failover(std::chrono::seconds within) const {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
        if (RedisCommand(ports_.front(), {"SENTINEL", "FAILOVER", master_}) == "OK")
            return true;
        std::this_thread::sleep_for(500ms);
    }
    return false;
}

PlatformNode::PlatformNode(std::string program, std::string name,
                           std::vector<std::string> clusterArgs)
    : program_(std::move(program)), name_(std::move(name)), clusterArgs_(std::move(clusterArgs)),
      port_(FreeTcpPort()) {}

PlatformNode::~PlatformNode() {
    if (process_)
        process_->Stop();
}

void PlatformNode::Kill() {
    if (process_)
        process_->Stop(SIGKILL);
}

bool PlatformNode::Start() {
    std::vector<std::string> argv{
        program_, "--listen", "127.0.0.1", "--port", std::to_string(port_), "--node-id", name_};
    argv.insert(argv.end(), clusterArgs_.begin(), clusterArgs_.end());
    process_ = std::make_unique<ChildProcess>(argv);
    return process_->WaitForOutput("listening", 15s) &&
           process_->WaitForOutput("cluster: publishing", 15s);
}

Haproxy::Haproxy(const std::vector<std::unique_ptr<PlatformNode>>& nodes) : port_(FreeTcpPort()) {
    config_ = TempPath("haproxy", port_) + ".cfg";
    std::ofstream out(config_);
    // As packaging/haproxy.cfg, on loopback and without the daemon's user and log settings; two
    // descriptors per link must fit the descriptor limit a user may have (often 20,000).
    out << "global\n  maxconn 9000\n"
           "defaults\n  mode tcp\n  timeout connect 3s\n  timeout client 2m\n"
           "  timeout server 2m\n  retries 3\n  option redispatch\n"
           "frontend signalling\n  bind 127.0.0.1:"
        << port_
        << "\n  default_backend platform\n"
           "backend platform\n  balance leastconn\n  option httpchk\n"
           "  http-check send meth GET uri /healthz ver HTTP/1.1 hdr Host velanti-platform\n"
           "  http-check expect status 200\n"
           "  default-server check inter 1s fall 2 rise 2 maxconn 9000\n";
    for (const auto& node : nodes)
        out << "  server " << node->Name() << " " << Local(node->Port()) << "\n";
    out.close();
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/sbin/haproxy", "-db", "-f", config_});
    // Up once its first health checks have passed (rise 2, one a second).
    std::this_thread::sleep_for(2500ms);
    if (!process_->Running())
        throw std::runtime_error("haproxy did not start: " + process_->Output());
}

Haproxy::~Haproxy() {
    process_->Stop();
    unlink(config_.c_str());
}

} // namespace velanti::platform::chaos
