// Reads arbitrary bytes as a WebSocket upgrade request the way the platform does (Beast's
// parser with the platform's size bound) and checks it against a platform with HS256 access
// tokens and one allowed Origin; also checks the bytes themselves as a token. An accepted
// token must carry its grants and verify the same way again; a refusal always names a reason.
#include "auth/token_verifier.h"
#include "auth/upgrade_check.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstdlib>
#include <cstring>
#include <string_view>

using namespace velanti::platform;
namespace http = boost::beast::http;

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

// The seed corpus's tokens were made with this secret and stay valid at this time.
constexpr const char* kSecret = "fuzz-only-secret";
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1800000000));

const AccessPolicy& Policy() {
    static const AccessPolicy policy = [] {
        AccessPolicy p;
        std::string error;
        p.verifier = TokenVerifier::Make({kSecret, "", ""}, error);
        Require(p.verifier != nullptr);
        p.allowedOrigins = {"https://viewer.example"};
        return p;
    }();
    return policy;
}

void CheckToken(std::string_view token) {
    const auto verdict = Policy().verifier->Verify(token, kNow);
    if (!verdict.grants) {
        Require(std::strlen(verdict.refusal) > 0);
        return;
    }
    Require(verdict.grants->fromToken);
    Require(token.size() <= TokenVerifier::kMaxTokenSize);
    const auto again = Policy().verifier->Verify(token, kNow);
    Require(again.grants && again.grants->deviceId == verdict.grants->deviceId &&
            again.grants->calls == verdict.grants->calls &&
            again.grants->callsAll == verdict.grants->callsAll);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckToken(bytes);

    http::request_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(TokenVerifier::kMaxTokenSize + 8 * 1024));
    parser.body_limit(0);
    parser.eager(true);
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(data, size), ec);
    if (ec || !parser.is_header_done())
        return 0;
    const auto verdict = CheckUpgrade(parser.get(), Policy(), kNow);
    switch (verdict.outcome) {
    case UpgradeVerdict::Outcome::Accept:
        // With tokens configured only a token opens a link.
        Require(verdict.grants.fromToken);
        break;
    case UpgradeVerdict::Outcome::Unauthorized:
    case UpgradeVerdict::Outcome::Forbidden:
        Require(std::strlen(verdict.reason) > 0 && !verdict.grants.fromToken);
        break;
    }
    return 0;
}
