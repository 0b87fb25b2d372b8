// Whether an upgrade comes from a page this platform served itself: its Origin header is the
// request's own scheme and Host, as a browser sends them for a same-origin WebSocket.
#pragma once

#include <boost/beast/http/message.hpp>

#include <string_view>

namespace velanti::platform {

// Without access tokens a name in Host is not enough: a page elsewhere could have its own name
// resolve to this platform (DNS rebinding) and so send a matching Origin. Only an address or
// "localhost" is taken then; with tokens such a page still has no token to present.
bool IsPageOrigin(std::string_view origin, const boost::beast::http::request_header<>& request,
                  bool secure, bool tokensChecked);

} // namespace velanti::platform
