#include "dtls_timer.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <mutex>

namespace velanti::rtc {

namespace {

unsigned TimerCallback(SSL*, unsigned previousUs) {
    return NextDtlsTimeoutUs(previousUs);
}

// A DTLS connection that offers SRTP keying is a media transport's, such as GStreamer's DTLS
// elements make; other DTLS users in the process (the application's own) keep OpenSSL's defaults.
bool CarriesMedia(SSL* ssl) {
    const STACK_OF(SRTP_PROTECTION_PROFILE)* profiles = SSL_get_srtp_profiles(ssl);
    return profiles && sk_SRTP_PROTECTION_PROFILE_num(profiles) > 0;
}

// OpenSSL calls this from SSL_new, after the method's own state (the DTLS part) exists.
void OnNewSsl(void* parent, void*, CRYPTO_EX_DATA*, int, long, void*) {
    auto* ssl = static_cast<SSL*>(parent);
    if (!ssl || !SSL_is_dtls(ssl) || !CarriesMedia(ssl))
        return;
    DTLS_set_timer_cb(ssl, TimerCallback);
    // Without the option OpenSSL would ask the BIO again after a few timeouts and fall back.
    SSL_set_options(ssl, SSL_OP_NO_QUERY_MTU);
    SSL_set_mtu(ssl, kDtlsDatagramBytes);
}

} // namespace

unsigned NextDtlsTimeoutUs(unsigned previousUs) {
    if (previousUs == 0)
        return kDtlsInitialTimeoutUs;
    return std::min(kDtlsLongestTimeoutUs, std::max(previousUs, kDtlsInitialTimeoutUs / 2) * 2);
}

bool InstallDtlsTimer() {
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        installed = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL, 0, nullptr, OnNewSsl, nullptr,
                                            nullptr) >= 0;
    });
    return installed;
}

} // namespace velanti::rtc
