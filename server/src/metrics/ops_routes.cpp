/*
 * Serves /metrics and /healthz on the ws port: Make parses the allowed addresses once, and Answer,
 * called per request header, checks the path, the peer and the method before filling a short
 * plain-text response without keep-alive from the Sources callbacks.
 */
#include "metrics/ops_routes.h"

#include <algorithm>

namespace velanti::platform {

namespace net = boost::asio;
namespace http = boost::beast::http;

std::optional<OpsRoutes> OpsRoutes::Make(const std::vector<std::string>& allowed, Sources sources,
                                         std::string& error) {
    std::vector<net::ip::address> addresses;
    for (const auto& text : allowed) {
        boost::system::error_code ec;
        auto a = net::ip::make_address(text, ec);
        if (ec) {
            // The first malformed address stops the parse and is named; no OpsRoutes is built.
            error = "bad --metrics-allow address " + text;
            return std::nullopt;
        }
        addresses.push_back(a);
    }
    return OpsRoutes(std::move(addresses), std::move(sources));
}

bool OpsRoutes::Allowed(const net::ip::address& from) const {
    // An IPv4 peer on a dual-stack socket shows as ::ffff:a.b.c.d.
    const auto plain =
        from.is_v6() && from.to_v6().is_v4_mapped()
            ? net::ip::address(net::ip::make_address_v4(net::ip::v4_mapped, from.to_v6()))
            : from;
    // Loopback peers always pass, so local scrapes need no --metrics-allow entry.
    return plain.is_loopback() ||
           std::find(allowed_.begin(), allowed_.end(), plain) != allowed_.end();
}

std::optional<StaticResponse> OpsRoutes::Answer(const http::request_header<>& request,
                                                const net::ip::address& from) const {
    std::string_view target(request.target().data(), request.target().size());
    // The query string is dropped, so /metrics?x=1 is treated as /metrics.
    target = target.substr(0, target.find('?'));
    const bool metrics = target == "/metrics";
    if (!metrics && target != "/healthz")
        return std::nullopt;
    StaticResponse res;
    res.version(request.version());
    res.keep_alive(false);
    res.set(http::field::server, "velanti-platform");
    res.set(http::field::cache_control, "no-store");
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    // The address check comes first, so a refused peer gets 403 whatever its method and sees no
    // health state.
    if (!Allowed(from)) {
        res.result(http::status::forbidden);
        res.body() = "Forbidden\n";
    } else if (request.method() != http::verb::get && request.method() != http::verb::head) {
        res.result(http::status::method_not_allowed);
        res.set(http::field::allow, "GET, HEAD");
        res.body() = "Method Not Allowed\n";
    } else if (metrics) {
        res.result(http::status::ok);
        res.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
        res.body() = sources_.metrics();
    } else {
        const Health h = sources_.health();
        // Only Serving answers 200; Starting and Stopping answer 503, which fails a load
        // balancer's check.
        res.result(h == Health::Serving ? http::status::ok : http::status::service_unavailable);
        res.body() = h == Health::Serving    ? "serving\n"
                     : h == Health::Starting ? "starting\n"
                                             : "stopping\n";
    }
    // HEAD keeps the length GET would send: Content-Length is set from the body before the body is
    // cleared, and prepare_payload is not called.
    if (request.method() == http::verb::head) {
        res.content_length(res.body().size());
        res.body().clear(); // the length of what GET would send, and no body
    } else {
        res.prepare_payload();
    }
    return res;
}

} // namespace velanti::platform
