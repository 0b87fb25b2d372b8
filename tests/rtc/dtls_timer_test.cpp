// The DTLS handshake settings reach connections that OpenSSL creates after they are installed, as
// GStreamer's DTLS elements create theirs: a client's first flight waits the shorter time, its
// datagram size stays put, and the wait doubles on every retransmission. TLS connections keep
// OpenSSL's own behaviour, and so do DTLS connections that carry no media (no SRTP keying).
#include "dtls_timer.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <sys/time.h>

#include <memory>

namespace velanti::rtc::testing {
namespace {

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using Ssl = std::unique_ptr<SSL, SslFree>;
using SslContext = std::unique_ptr<SSL_CTX, SslFree>;

// A client that has sent its ClientHello into a memory BIO nobody reads.
Ssl ClientAfterFirstFlight(SSL_CTX* context) {
    Ssl ssl(SSL_new(context));
    if (!ssl)
        return ssl;
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), in, out);
    SSL_set_connect_state(ssl.get());
    SSL_do_handshake(ssl.get());
    return ssl;
}

long long WaitUs(SSL* ssl) {
    timeval left{};
    if (!DTLSv1_get_timeout(ssl, &left))
        return -1;
    return (long long)left.tv_sec * 1'000'000 + left.tv_usec;
}

// A DTLS context set up as GStreamer's DTLS agent sets up its own.
SslContext MediaDtlsContext() {
    SslContext context(SSL_CTX_new(DTLS_method()));
    if (context && SSL_CTX_set_tlsext_use_srtp(context.get(), "SRTP_AES128_CM_SHA1_80") != 0)
        context.reset();
    return context;
}

TEST(DtlsTimer, FirstFlightWaitsTheShortTimeout) {
    ASSERT_TRUE(InstallDtlsTimer());
    ASSERT_TRUE(InstallDtlsTimer()) << "a second call changes nothing";
    SslContext context = MediaDtlsContext();
    ASSERT_TRUE(context);
    Ssl client = ClientAfterFirstFlight(context.get());
    ASSERT_TRUE(client);
    const long long wait = WaitUs(client.get());
    EXPECT_GT(wait, 0);
    EXPECT_LE(wait, kDtlsInitialTimeoutUs) << "OpenSSL's own timer waits 1 s";
    EXPECT_TRUE(SSL_get_options(client.get()) & SSL_OP_NO_QUERY_MTU)
        << "asked again, GStreamer's BIO would bring back the 256-byte datagrams";
}

TEST(DtlsTimer, ConnectionsWithoutMediaKeepOpenSslsDefaults) {
    ASSERT_TRUE(InstallDtlsTimer());
    SslContext tls(SSL_CTX_new(TLS_method()));
    ASSERT_TRUE(tls);
    Ssl tlsClient = ClientAfterFirstFlight(tls.get());
    ASSERT_TRUE(tlsClient);
    EXPECT_EQ(WaitUs(tlsClient.get()), -1);

    SslContext plainDtls(SSL_CTX_new(DTLS_method()));
    ASSERT_TRUE(plainDtls);
    Ssl dtlsClient = ClientAfterFirstFlight(plainDtls.get());
    ASSERT_TRUE(dtlsClient);
    EXPECT_GT(WaitUs(dtlsClient.get()), kDtlsInitialTimeoutUs) << "OpenSSL's own 1 s";
    EXPECT_FALSE(SSL_get_options(dtlsClient.get()) & SSL_OP_NO_QUERY_MTU);
}

TEST(DtlsTimer, WaitDoublesUpToTheCeiling) {
    struct Step {
        unsigned previousUs;
        unsigned nextUs;
    };
    const Step steps[] = {
        {0, kDtlsInitialTimeoutUs},
        {kDtlsInitialTimeoutUs, 2 * kDtlsInitialTimeoutUs},
        {4 * kDtlsInitialTimeoutUs, 8 * kDtlsInitialTimeoutUs},
        {1, kDtlsInitialTimeoutUs}, // never below the first wait
        {kDtlsLongestTimeoutUs / 2 + 1, kDtlsLongestTimeoutUs},
        {kDtlsLongestTimeoutUs, kDtlsLongestTimeoutUs},
    };
    for (const Step& step : steps)
        EXPECT_EQ(NextDtlsTimeoutUs(step.previousUs), step.nextUs) << step.previousUs;
}

} // namespace
} // namespace velanti::rtc::testing
