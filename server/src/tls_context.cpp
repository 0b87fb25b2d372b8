/*
 * Builds the wss listener's server context in a fixed order: protocol options, then the
 * certificate chain, then the private key, then a check that the two pair. The first failure sets
 * `error` naming the file at fault and returns null.
 */
#include "tls_context.h"

#include <openssl/ssl.h>

namespace velanti::platform {

namespace ssl = boost::asio::ssl;

std::unique_ptr<boost::asio::ssl::context>
MakeTlsContext(const std::string& chainFile, const std::string& keyFile, std::string& error) {
    auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
    boost::system::error_code ec;
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                             ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                             ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                         ec);
    if (!ec)
        context->use_certificate_chain_file(chainFile, ec);
    // An error from set_options skips loading the chain and is reported here under the chain's
    // message.
    if (ec) {
        error = "cannot use the certificate chain " + chainFile + ": " + ec.message();
        return nullptr;
    }
    context->use_private_key_file(keyFile, ssl::context::pem, ec);
    if (ec) {
        error = "cannot use the private key " + keyFile + ": " + ec.message();
        return nullptr;
    }
    // Each file can load on its own even when the key belongs to another certificate; this pair
    // check catches that.
    if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
        error =
            "the private key " + keyFile + " does not belong to the certificate in " + chainFile;
        return nullptr;
    }
    return context;
}

} // namespace velanti::platform
