/*
 * Decides whether an upgrade's Origin is exactly the request's scheme and Host, compared
 * case-insensitively; without access-token checks, Host must also be an IP address or localhost.
 */
#include "web/page_origin.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/field.hpp>

#include <algorithm>
#include <string>

namespace velanti::platform {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // OR-ing 0x20 folds ASCII upper case to lower: 'A' (0x41) and 'a' (0x61) compare
               // equal.
               return (x | 0x20) == (y | 0x20);
           });
}

// The host part of a Host value: an IPv6 literal in brackets, or what precedes the port.
bool NamesAddressOrLocalhost(std::string_view host) {
    // A bracketed IPv6 literal counts once its closing bracket is present; its contents are not
    // parsed.
    if (host.starts_with('['))
        return host.find(']') != std::string_view::npos;
    const auto name = host.substr(0, host.rfind(':'));
    if (EqualsIgnoringCase(name, "localhost"))
        return true;
    boost::system::error_code ec;
    boost::asio::ip::make_address_v4(std::string(name), ec);
    return !ec;
}

} // namespace

bool IsPageOrigin(std::string_view origin, const boost::beast::http::request_header<>& request,
                  bool secure, bool tokensChecked) {
    const auto raw = request[boost::beast::http::field::host];
    const std::string_view host(raw.data(), raw.size());
    if (host.empty())
        return false;
    const std::string_view scheme = secure ? "https://" : "http://";
    if (!origin.starts_with(scheme) || !EqualsIgnoringCase(origin.substr(scheme.size()), host))
        return false;
    return tokensChecked || NamesAddressOrLocalhost(host);
}

} // namespace velanti::platform
