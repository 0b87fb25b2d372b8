/*
 * Provides the key fixture and the hand-made token helpers for the access-token tests. The
 * constructor makes a temporary directory, writes an HS256 secret there, and has openssl generate
 * five key pairs, reading each PEM back into memory; the destructor deletes the directory.
 * Base64Url and SignHs256 build compact tokens from exactly the JSON they are given, and UnixTime
 * gives epoch seconds for exp and nbf claims.
 */
#include "token_keys.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace velanti::platform::testing {

TokenKeys::TokenKeys() {
    char pattern[] = "/tmp/velanti-token-keys-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return;
    dir = pattern;
    // The process ID makes the secret differ between processes.
    secret = "platform-test-secret-" + std::to_string(getpid()) + "-7f3a9c";
    secretFile = dir + "/secret";
    // The file gets a trailing newline, so its content differs from secret by that newline.
    std::ofstream(secretFile) << secret << "\n";
    // The && stops at the first pair that fails; valid_ is then false and the later pairs stay
    // empty.
    valid_ = MakePair("ec", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", ec) &&
             MakePair("ec-other", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", ecOther) &&
             MakePair("rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", rsa) &&
             MakePair("ec384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384", ecP384) &&
             MakePair("rsa1024", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024", rsa1024);
}

TokenKeys::~TokenKeys() {
    if (!dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}

bool TokenKeys::MakePair(const std::string& stem, const std::string& genpkeyArgs, Pair& pair) {
    pair.privateFile = dir + "/" + stem + ".key";
    pair.publicFile = dir + "/" + stem + ".pub";
    // Both commands' error output is discarded, and the public key is derived only when generation
    // succeeded.
    const std::string make = "openssl genpkey " + genpkeyArgs + " -out " + pair.privateFile +
                             " 2>/dev/null && openssl pkey -in " + pair.privateFile +
                             " -pubout -out " + pair.publicFile + " 2>/dev/null";
    if (std::system(make.c_str()) != 0)
        return false;
    pair.privatePem = ReadWholeFile(pair.privateFile);
    pair.publicPem = ReadWholeFile(pair.publicFile);
    // A pair counts only when both PEM files read back non-empty.
    return !pair.privatePem.empty() && !pair.publicPem.empty();
}

// A file that cannot be opened yields an empty string, which MakePair treats as failure.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Unpadded base64url: every 3 bytes give 4 characters, and a trailing 1 or 2 bytes give 2 or 3
// characters with no '='; 5 bytes give 4 + 3 = 7 characters.
std::string Base64Url(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Writing the bound as i + 2 < size keeps it from wrapping for inputs shorter than 3 bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            out.push_back(kAlphabet[(v >> shift) & 63]);
    }
    if (bytes.size() - i == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
    } else if (bytes.size() - i == 2) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
    }
    return out;
}

std::string SignHs256(const std::string& headerJson, const std::string& claimsJson,
                      std::string_view key) {
    // The signing input encodes the header and claims exactly as given, so a token can hold what
    // no issuer would write.
    const std::string input = Base64Url(headerJson) + "." + Base64Url(claimsJson);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // HMAC-SHA256 writes its 32-byte digest to mac and sets length.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &length);
    return input + "." + Base64Url(std::string_view(reinterpret_cast<const char*>(mac), length));
}

long long UnixTime(long long offset) {
    // A negative offset gives a time in the past.
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() +
           offset;
}

} // namespace velanti::platform::testing
