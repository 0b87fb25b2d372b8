// Keeping a browser's WebRTC traffic on 127.0.0.1, for tests and benchmarks on one machine.
// Chromium offers no 127.0.0.1 candidate (it names its host addresses with mDNS names, or, with
// --force-webrtc-ip-handling-policy=default_public_interface_only and
// --disable-features=WebRtcHideLocalIpsWithMdns, announces the machine's default address while
// listening on the any-address), so an answer announced unchanged sends the device to an
// address it may not reach. The rewrite is off in the viewer unless a test turns it on.

// Set to true only by a test, through the DevTools protocol before the page's own scripts run
// (Page.addScriptToEvaluateOnNewDocument). No address, link or text of the page turns it on, and
// the page's Content-Security-Policy lets no inline script set it.
export const kLoopbackSwitch = '__velantiLoopbackCandidates';

export function loopbackRequested(scope = globalThis) {
  return scope[kLoopbackSwitch] === true;
}

// The SDP with its IPv4 UDP host candidates announced on 127.0.0.1 and its other host candidates
// (IPv6, TCP, mDNS names) left out; relayed and reflexive candidates stay as they are.
export function loopbackCandidates(sdp) {
  const udpHost = /^(a=candidate:\S+ \d+ udp \d+ )[0-9.]+( \d+ typ host)/i;
  return sdp
    .split('\r\n')
    .filter((line) => !line.startsWith('a=candidate:') || !/ typ host/i.test(line) ||
      udpHost.test(line))
    .map((line) => line.replace(udpHost, '$1127.0.0.1$2'))
    .join('\r\n');
}
