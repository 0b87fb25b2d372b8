/*
 * Loads a PEM key with OpenSSL from an in-memory BIO and maps its type to a JWS algorithm name. An
 * RSA key of at least 2048 bits gives RS256 and an EC key on prime256v1 gives ES256. Anything else
 * sets `error` and returns an empty string.
 */
#include "auth/key_type.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>

namespace velanti::platform {

std::string KeyAlgorithm(const std::string& pem, bool isPrivate, std::string& error) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    if (!bio) {
        error = "out of memory";
        return {};
    }
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                  : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
        &EVP_PKEY_free);
    if (!key) {
        error = isPrivate ? "not a PEM private key" : "not a PEM public key";
        return {};
    }
    switch (EVP_PKEY_get_base_id(key.get())) {
    case EVP_PKEY_RSA:
        if (EVP_PKEY_get_bits(key.get()) < 2048) {
            error = "RSA key shorter than 2048 bits";
            return {};
        }
        return "RS256";
    case EVP_PKEY_EC: {
        // prime256v1 is OpenSSL's name for P-256. group starts zeroed, so strcmp reads a
        // terminated string even if the lookup fails. A failed lookup and any other curve name
        // both count as the wrong curve.
        char group[64] = {};
        std::size_t length = 0;
        if (EVP_PKEY_get_group_name(key.get(), group, sizeof group, &length) != 1 ||
            std::strcmp(group, "prime256v1") != 0) {
            error = "EC key not on the P-256 curve (ES256)";
            return {};
        }
        return "ES256";
    }
    default:
        error = "key is neither RSA (RS256) nor P-256 (ES256)";
        return {};
    }
}

} // namespace velanti::platform
