// The certificate and key of the wss listener.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

namespace velanti::platform {

// A TLS 1.2+ server context with the PEM certificate chain (the server's certificate first) and
// its private key; null with `error` set when either cannot be loaded or they do not match.
std::unique_ptr<boost::asio::ssl::context>
MakeTlsContext(const std::string& chainFile, const std::string& keyFile, std::string& error);

} // namespace velanti::platform
