/*
 * Splits HOST:PORT at the last colon, strips the brackets of an IPv6 host, checks the port, then
 * resolves the host once, synchronously, on a private io_context, returning the first result as
 * numeric text.
 */
#include "cluster/redis_address.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <charconv>

namespace velanti::platform {

std::optional<RedisAddress> ResolveRedisAddress(const std::string& hostPort, std::string& error) {
    // The last colon, so "[::1]:6379" splits into "[::1]" and "6379".
    const auto colon = hostPort.rfind(':');
    std::string host = colon == std::string::npos ? "" : hostPort.substr(0, colon);
    const std::string portText = colon == std::string::npos ? "" : hostPort.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    unsigned port = 0;
    const auto [end, ec] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The port must be all digits and 1..65535: "6379x", "0", "70000" and an empty port are all
    // refused.
    if (host.empty() || ec != std::errc{} || end != portText.data() + portText.size() ||
        port == 0 || port > 65535) {
        error = "bad Redis address " + hostPort + " (expected HOST:PORT)";
        return std::nullopt;
    }
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver(io);
    boost::system::error_code rec;
    const auto results = resolver.resolve(host, portText, rec);
    if (rec || results.empty()) {
        error = "cannot resolve Redis host " + host + ": " + rec.message();
        return std::nullopt;
    }
    // Only the first resolved address is kept; any others are ignored.
    return RedisAddress{results.begin()->endpoint().address().to_string(),
                        static_cast<std::uint16_t>(port)};
}

} // namespace velanti::platform
