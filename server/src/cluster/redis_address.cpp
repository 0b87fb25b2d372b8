#include "cluster/redis_address.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <charconv>

namespace velanti::platform {

std::optional<RedisAddress> resolve_redis_address(const std::string& host_port,
                                                  std::string& error) {
    const auto colon = host_port.rfind(':');
    std::string host = colon == std::string::npos ? "" : host_port.substr(0, colon);
    const std::string port_text = colon == std::string::npos ? "" : host_port.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    unsigned port = 0;
    const auto [end, ec] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (host.empty() || ec != std::errc{} || end != port_text.data() + port_text.size() ||
        port == 0 || port > 65535) {
        error = "bad Redis address " + host_port + " (expected HOST:PORT)";
        return std::nullopt;
    }
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver(io);
    boost::system::error_code rec;
    const auto results = resolver.resolve(host, port_text, rec);
    if (rec || results.empty()) {
        error = "cannot resolve Redis host " + host + ": " + rec.message();
        return std::nullopt;
    }
    return RedisAddress{results.begin()->endpoint().address().to_string(),
                        static_cast<std::uint16_t>(port)};
}

} // namespace velanti::platform
