#include "redis_processes.h"

#include <hiredis/hiredis.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace velanti::testing {

RedisProcess::RedisProcess(std::vector<std::string> extra) : port_(FreeTcpPort()) {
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
    // A replica's full sync writes a snapshot even without --save: keep it out of the tree.
    argv.insert(argv.end(), {"--dir", "/tmp", "--dbfilename",
                             "velanti-test-" + std::to_string(port_) + ".rdb"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_ = std::make_unique<ChildProcess>(argv);
    EXPECT_TRUE(process_->WaitForOutput("Ready to accept connections", std::chrono::seconds(10)))
        << process_->Output();
}

SentinelProcess::SentinelProcess(const std::string& name, int primaryPort, int quorum)
    : port_(FreeTcpPort()) {
    // Sentinel rewrites its configuration file, so each one has its own.
    config_ =
        "/tmp/velanti-sentinel-" + std::to_string(getpid()) + "-" + std::to_string(port_) + ".conf";
    std::ofstream out(config_);
    out << "port " << port_ << "\nbind 127.0.0.1\ndaemonize no\n"
        << "sentinel monitor " << name << " 127.0.0.1 " << primaryPort << " " << quorum << "\n"
        << "sentinel down-after-milliseconds " << name << " 1000\n"
        << "sentinel failover-timeout " << name << " 10000\n"
        << "sentinel parallel-syncs " << name << " 1\n";
    out.close();
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/redis-sentinel", config_});
    EXPECT_TRUE(process_->WaitForOutput("+monitor", std::chrono::seconds(10)))
        << process_->Output();
}

SentinelProcess::~SentinelProcess() {
    process_->Stop();
    unlink(config_.c_str());
}

namespace {

std::string Text(const redisReply& r) {
    switch (r.type) {
    case REDIS_REPLY_INTEGER:
        return std::to_string(r.integer);
    case REDIS_REPLY_ARRAY: {
        std::string out;
        for (std::size_t i = 0; i < r.elements; ++i)
            out += (i ? "\n" : "") + Text(*r.element[i]);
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

std::optional<std::string> Run(redisContext* c, const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const auto& a : args) {
        argv.push_back(a.data());
        lengths.push_back(a.size());
    }
    auto* reply = static_cast<redisReply*>(
        redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data()));
    if (!reply)
        return std::nullopt;
    std::string text = Text(*reply);
    freeReplyObject(reply);
    return text;
}

} // namespace

std::optional<std::string> RedisCommand(int port, const std::vector<std::string>& args,
                                        const std::string& user, const std::string& password) {
    redisContext* c = redisConnectWithTimeout("127.0.0.1", port, timeval{5, 0});
    if (!c || c->err) {
        if (c)
            redisFree(c);
        return std::nullopt;
    }
    std::optional<std::string> out;
    if (password.empty() || Run(c, {"AUTH", user, password}) == "OK")
        out = Run(c, args);
    redisFree(c);
    return out;
}

HttpAnswer HttpGet(int port, const std::string& target) {
    namespace net = boost::asio;
    namespace http = boost::beast::http;
    net::io_context io;
    net::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    if (ec)
        return {};
    http::request<http::empty_body> req(http::verb::get, target, 11);
    req.set(http::field::host, "127.0.0.1");
    http::write(socket, req, ec);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res, ec);
    if (ec && ec != http::error::end_of_stream)
        return {};
    return {res.result_int(), res.body()};
}

} // namespace velanti::testing
