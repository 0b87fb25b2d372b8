// Certificates for wss tests, made at run time with the openssl program in a temporary
// directory: a test authority the SDK is told to trust, and server certificates signed by it
// or by an authority nobody trusts.
#pragma once

#include <string>

namespace velanti::testing {

class TestPki {
public:
    // Makes the directory and the trusted authority; Valid() says whether that worked.
    TestPki();
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    bool Valid() const { return valid_; }
    // The trusted authority's certificate (PEM), for VELANTI_CA_FILE.
    std::string CaFile() const { return dir_ + "/ca.pem"; }

    struct Server {
        std::string chain; // certificate (PEM)
        std::string key;   // private key (PEM)
    };
    // A server certificate named `name` carrying the subject alternative names `altNames`
    // ("DNS:localhost,IP:127.0.0.1"), signed by the trusted authority or by a fresh authority
    // that nobody trusts. Empty paths when openssl failed.
    Server Issue(const std::string& name, const std::string& altNames, bool trusted = true);

private:
    bool Run(const std::string& command);
    bool MakeAuthority(const std::string& stem, const std::string& subject);

    std::string dir_;
    bool valid_ = false;
};

} // namespace velanti::testing
