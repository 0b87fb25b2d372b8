#include "peer_certificate.h"

#include <glib.h>

#include <optional>
#include <string_view>

namespace velanti::rtc {

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// RFC 8122 §5 names the hash functions as in the IANA registry ("sha-256").
std::optional<GChecksumType> HashNamed(std::string_view name) {
    struct Named {
        std::string_view name;
        GChecksumType type;
    };
    static constexpr Named kHashes[] = {{"sha-1", G_CHECKSUM_SHA1},
                                        {"sha-256", G_CHECKSUM_SHA256},
                                        {"sha-384", G_CHECKSUM_SHA384},
                                        {"sha-512", G_CHECKSUM_SHA512}};
    for (const Named& hash : kHashes)
        if (hash.name.size() == name.size() &&
            g_ascii_strncasecmp(hash.name.data(), name.data(), name.size()) == 0)
            return hash.type;
    return std::nullopt;
}

// The first certificate of a PEM text as DER bytes; empty when there is none.
std::string DerOf(std::string_view pem) {
    const size_t begin = pem.find(kBegin);
    const size_t end = pem.find(kEnd);
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin)
        return {};
    const std::string body(pem.substr(begin + kBegin.size(), end - begin - kBegin.size()));
    gsize size = 0;
    guchar* bytes = g_base64_decode(body.c_str(), &size); // skips the line breaks
    std::string der(reinterpret_cast<const char*>(bytes), size);
    g_free(bytes);
    return der;
}

// "4E:1A:9c" -> "4e1a9c".
std::string HexDigits(std::string_view fingerprint) {
    std::string digits;
    for (char c : fingerprint)
        if (c != ':')
            digits.push_back(g_ascii_tolower(c));
    return digits;
}

void AddFingerprint(const gchar* value, std::vector<std::string>& out) {
    if (value)
        out.emplace_back(value);
}

} // namespace

std::vector<std::string> DescriptionFingerprints(const GstSDPMessage* description) {
    std::vector<std::string> fingerprints;
    if (!description)
        return fingerprints;
    for (guint i = 0;; ++i) {
        const gchar* value = gst_sdp_message_get_attribute_val_n(description, "fingerprint", i);
        if (!value)
            break;
        AddFingerprint(value, fingerprints);
    }
    for (guint m = 0; m < gst_sdp_message_medias_len(description); ++m) {
        const GstSDPMedia* media = gst_sdp_message_get_media(description, m);
        for (guint i = 0;; ++i) {
            const gchar* value = gst_sdp_media_get_attribute_val_n(media, "fingerprint", i);
            if (!value)
                break;
            AddFingerprint(value, fingerprints);
        }
    }
    return fingerprints;
}

bool CertificateMatches(const char* pem, const std::vector<std::string>& fingerprints) {
    if (!pem)
        return false;
    const std::string der = DerOf(pem);
    if (der.empty())
        return false;
    for (const std::string& fingerprint : fingerprints) {
        // "<hash-func> SP <fingerprint>"
        const size_t space = fingerprint.find(' ');
        if (space == std::string::npos)
            continue;
        const std::optional<GChecksumType> hash =
            HashNamed(std::string_view(fingerprint).substr(0, space));
        if (!hash)
            continue;
        gchar* digest = g_compute_checksum_for_data(
            *hash, reinterpret_cast<const guchar*>(der.data()), der.size());
        const bool equal = HexDigits(std::string_view(fingerprint).substr(space + 1)) == digest;
        g_free(digest);
        if (equal)
            return true;
    }
    return false;
}

} // namespace velanti::rtc
