// The timing and datagram size of DTLS handshakes. GStreamer 1.22's DTLS elements keep their
// OpenSSL connection private and leave it at OpenSSL's defaults, which cost a lossy path dearly:
// - the first retransmission of a lost flight waits 1 s;
// - their BIO answers OpenSSL's MTU query with 0, so OpenSSL falls back to its smallest MTU and
//   cuts the handshake into some 15 datagrams of at most 256 bytes: at 5 % loss per packet half
//   of all handshakes lose one, and each such loss costs that second.
// RFC 9147 §5.8.2 asks for the 1 s start only when nothing is known about the round trip; the
// handshake runs right after ICE has checked the path it uses, and the timer still doubles on
// every retransmission. Datagrams of up to kDtlsDatagramBytes carry the handshake in about six
// (1200 bytes fit any path that carries ICE's checks and media, TURN's overhead included).
//
// OpenSSL calls a hook registered for new SSL objects' extra data (CRYPTO_get_ex_new_index) for
// every connection any library in the process creates; the hook gives the DTLS connections that
// offer SRTP keying (media transports, as GStreamer's DTLS agent sets up) the timer below
// (DTLS_set_timer_cb) and the datagram size. TLS connections and DTLS without SRTP are left alone.
#pragma once

namespace velanti::rtc {

// The first wait of a flight: a loopback or LAN round trip plus the peer's handshake work on a
// loaded 2-core device (measured at most ~60 ms), with room to spare.
inline constexpr unsigned kDtlsInitialTimeoutUs = 150'000;
// The largest handshake datagram.
inline constexpr long kDtlsDatagramBytes = 1200;
// The ceiling OpenSSL's own timer doubles up to.
inline constexpr unsigned kDtlsLongestTimeoutUs = 60'000'000;

// OpenSSL's timer callback contract: previousUs is 0 when a flight is first sent, else the wait
// that just expired.
unsigned NextDtlsTimeoutUs(unsigned previousUs);

// Registers the hook once per process; later calls do nothing. False when OpenSSL refused it
// (DTLS then keeps OpenSSL's own timer, which still works).
bool InstallDtlsTimer();

} // namespace velanti::rtc
