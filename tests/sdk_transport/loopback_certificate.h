// A self-signed certificate for IP 127.0.0.1 made at test time, its key, and the PEM file a
// link trusts through VELANTI_CA_FILE.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>

namespace velanti::test {

class LoopbackCertificate {
public:
    LoopbackCertificate() {
        key_ = EVP_EC_gen("P-256");
        cert_ = X509_new();
        // When allocation fails, ok_ stays false and path_ stays empty, so the destructor frees
        // what was made and unlinks no file.
        if (key_ == nullptr || cert_ == nullptr)
            return;
        // The value 2 selects X.509 v3, which the extensions added below require.
        X509_set_version(cert_, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
        // notBefore is one minute in the past and notAfter one day ahead.
        X509_gmtime_adj(X509_getm_notBefore(cert_), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert_), 86400);
        X509_NAME* name = X509_get_subject_name(cert_);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // The issuer is the subject itself, which makes the certificate self-signed.
        X509_set_issuer_name(cert_, name);
        X509_set_pubkey(cert_, key_);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        // The certificate is passed as both issuer and subject, so the extensions are built
        // against itself.
        X509V3_set_ctx(&context, cert_, cert_, nullptr, nullptr, 0);
        for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                         std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
            X509_add_ext(cert_, extension, -1);
            X509_EXTENSION_free(extension);
        }
        if (X509_sign(cert_, key_, EVP_sha256()) == 0)
            return;
        // mkstemp replaces the six X's in place, so the buffer holds the real file name
        // afterwards.
        char path[] = "/tmp/velanti-secure-link-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0)
            return;
        FILE* file = fdopen(fd, "w");
        ok_ = file != nullptr && PEM_write_X509(file, cert_) == 1;
        if (file != nullptr)
            std::fclose(file);
        // path_ is set even when the write failed, so the destructor still removes the file; only
        // ok_ tells whether the file holds the certificate.
        path_ = path;
    }
    ~LoopbackCertificate() {
        if (!path_.empty())
            unlink(path_.c_str());
        X509_free(cert_);
        EVP_PKEY_free(key_);
    }
    bool Valid() const { return ok_; }
    const std::string& Path() const { return path_; }
    X509* Cert() const { return cert_; }
    EVP_PKEY* Key() const { return key_; }

private:
    // key_ and cert_ are owned here and freed in the destructor.
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    std::string path_;
    bool ok_ = false;
};

} // namespace velanti::test
