// /metrics and /healthz as plain HTTP GETs on the ws (and wss) port, for Prometheus and the
// load balancer's checks. Answered only to loopback and the addresses an operator allows: the
// counts tell an outsider how busy the node is and when it is weak, and a load balancer or a
// scraper has a known address.
#pragma once

#include "web/web_root.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/message.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velanti::platform {

class OpsRoutes {
public:
    enum class Health { Starting, Serving, Stopping };

    struct Sources {
        std::function<std::string()> metrics; // the /metrics text
        std::function<Health()> health;
    };

    // nullopt with `error` set when an allowed address is malformed.
    static std::optional<OpsRoutes> Make(const std::vector<std::string>& allowed, Sources sources,
                                         std::string& error);

    // The answer when `request` names /metrics or /healthz; nullopt for every other target,
    // which the session serves as before.
    std::optional<StaticResponse> Answer(const boost::beast::http::request_header<>& request,
                                         const boost::asio::ip::address& from) const;

private:
    OpsRoutes(std::vector<boost::asio::ip::address> allowed, Sources sources)
        : allowed_(std::move(allowed)), sources_(std::move(sources)) {}
    bool Allowed(const boost::asio::ip::address& from) const;

    std::vector<boost::asio::ip::address> allowed_;
    Sources sources_;
};

} // namespace velanti::platform
