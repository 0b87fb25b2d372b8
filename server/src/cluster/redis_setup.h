// How a Redis connection is set up once its socket is open, and where it goes: the ACL user
// and password it authenticates with, TLS to the server, and Sentinel to find the primary.
// Shared by the node's connections; all of it is used on the I/O thread only.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

namespace velanti::platform {

class SentinelLocator;

struct RedisSetup {
    std::string user;     // empty: the default user
    std::string password; // empty: no AUTH
    // rediss://: the connection runs over TLS with this context (peer verification on) and the
    // server's certificate must name `tlsHost`.
    std::shared_ptr<boost::asio::ssl::context> tls;
    std::string tlsHost;
    // Set: the address is asked of the sentinels before every connection, the server must say
    // it is the primary, and a failover they announce moves the connection.
    std::shared_ptr<SentinelLocator> sentinel;
};

} // namespace velanti::platform
