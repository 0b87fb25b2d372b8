#include "tls_context.h"

#include <openssl/ssl.h>

namespace velanti::platform {

namespace ssl = boost::asio::ssl;

std::unique_ptr<boost::asio::ssl::context>
make_tls_context(const std::string& chain_file, const std::string& key_file, std::string& error) {
    auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
    boost::system::error_code ec;
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                             ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                             ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                         ec);
    if (!ec)
        context->use_certificate_chain_file(chain_file, ec);
    if (ec) {
        error = "cannot use the certificate chain " + chain_file + ": " + ec.message();
        return nullptr;
    }
    context->use_private_key_file(key_file, ssl::context::pem, ec);
    if (ec) {
        error = "cannot use the private key " + key_file + ": " + ec.message();
        return nullptr;
    }
    if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
        error =
            "the private key " + key_file + " does not belong to the certificate in " + chain_file;
        return nullptr;
    }
    return context;
}

} // namespace velanti::platform
